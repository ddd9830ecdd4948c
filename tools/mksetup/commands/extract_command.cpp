#include "commands/extract_command.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "archive/solid_payload_reader.h"
#include "archive/zip_component.h"
#include "platform/code_page.h"
#include "commands/failure_report.h"
#include "platform/console.h"
#include "package/package_fields.h"
#include "package/package_reader.h"
#include "platform/tool_files.h"
#include "platform/tool_host.h"

namespace setup::mksetup {

namespace {

struct ExtractOptions {
    std::string source;
    std::string target;
};

// The payload of a verified installer, and the file list of a solid one, as the stub itself
// would take them.
bool ReadInstallerPayload(const std::string& file, ImageBytes& payload, ByteBlock& fileList,
                          std::string& error) {
    ToolHost host;
    host.SetExecutable(file);
    PackageFields fields;
    if (!ReadSetupPackage(host, fields).Accepted()) {
        error = file + ": the installer refuses its package (see mksetup inspect)";
        return false;
    }
    payload = fields.PayloadZip;
    fileList = fields.FileList;
    return true;
}

// A progress bar on the terminal, redrawn in place; nothing when stderr is no terminal.
class ProgressBar {
  public:
    ProgressBar() : shown_(StderrIsTerminal()) {}
    void Show(int percent) {
        if (!shown_) return;
        constexpr int kWidth = 40;
        const int filled = percent * kWidth / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                     std::string(kWidth - filled, ' ').c_str(), percent);
        std::fflush(stderr);
        drawn_ = true;
    }
    ~ProgressBar() {
        if (drawn_) std::fprintf(stderr, "\n");
    }

  private:
    bool shown_;
    bool drawn_ = false;
};

int RunExtract(const ExtractOptions& options) {
    std::string error;
    const std::shared_ptr<FileImage> source = OpenFileImage(options.source);
    if (source == nullptr) {
        return ReportFailure("cannot open " + options.source + ": not a readable file");
    }

    // An installer's payload is extracted straight from the installer, as the stub does it.
    ImageBytes payload;
    ByteBlock fileList;
    const ByteBlock headBytes =
        source->View(0, static_cast<int32_t>(std::min<int64_t>(4, source->Size())));
    const std::string_view head = headBytes.view();
    const bool installer = head.substr(0, 2) == "MZ";
    if (installer) {
        if (!ReadInstallerPayload(options.source, payload, fileList, error)) {
            return ReportFailure(error);
        }
    } else if (head != "PK\x03\x04" && head != "PK\x05\x06") {
        return ReportFailure(options.source + " is neither an installer nor a ZIP file");
    }

    ToolHost host;
    if (!host.RefuseLinksBelowLocal(options.target)) {
        return ReportFailure("cannot open " + options.target);
    }
    // On drive Z:, so that the extraction sees every level of a target such as out/a/b and
    // creates the missing ones.
    const auto target = host.OnDriveZ(options.target, error);
    const auto archive =
        installer ? std::optional<Text>(Text()) : host.OnDriveZ(options.source, error);
    if (!archive || !target) return ReportFailure("path: " + error);

    ZipComponent component(host);
    int result = 0;
    {
        ProgressBar bar;
        component.BindExtractProgress([&bar](int percent) -> std::optional<bool> {
            bar.Show(percent);
            return std::nullopt;
        });
        // The payload's own first bytes tell its form, as in the installer.
        if (!installer) {
            result = ExtractZipToFolder(component, *archive, *target);
        } else if (LooksLikeSolidPayload(payload)) {
            result = ExtractSolidImageToFolder(component, payload, fileList, *target);
        } else {
            result = ExtractZipImageToFolder(component, payload, *target);
        }
    }
    std::printf("result: %d\n", result);
    if (result == 1) return 0;
    return ReportFailure("extraction failed: " + CodePage936ToUtf8(component.LastProblem()));
}

}  // namespace

void AddExtractCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<ExtractOptions>();
    CLI::App* extract = app.add_subcommand(
        "extract", "Unpack an installer's payload (or a ZIP file) as the installer would");
    extract->add_option("source", options->source, "The installer (.exe) or ZIP file")->required();
    extract->add_option("dir", options->target, "The folder to fill (created when missing)")
        ->required();
    extract->callback([options, &exitCode] { exitCode = RunExtract(*options); });
}

}  // namespace setup::mksetup
