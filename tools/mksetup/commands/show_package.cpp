#include "commands/show_package.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <span>
#include <string_view>
#include <utility>

#include "platform/code_page.h"
#include "commands/failure_report.h"
#include "host/stdio_file.h"
#include "package/overlay.h"
#include "package/package_fields.h"
#include "package/package_reader.h"
#include "building/pe_signature.h"
#include "building/solid_payload.h"
#include "package/package_format.h"
#include "platform/tool_host.h"

namespace setup::mksetup {

namespace {

namespace fs = std::filesystem;

// A package text for the terminal: UTF-8, in quotes, control characters escaped.
std::string Quoted(const Text& text) {
    std::string quoted = "\"";
    for (char c : CodePage936ToUtf8(text.view())) {
        switch (c) {
            case '\r':
                quoted += "\\r";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\t':
                quoted += "\\t";
                break;
            case '"':
                quoted += "\\\"";
                break;
            default:
                quoted += c;
        }
    }
    return quoted + "\"";
}

std::string Size(const ByteBlock& block) { return std::to_string(block.size()) + " bytes"; }
std::string Size(const ImageBytes& bytes) { return std::to_string(bytes.size()) + " bytes"; }

void PrintField(const char* name, const std::string& value) {
    std::printf("  %-17s %s\n", name, value.c_str());
}

void PrintFields(const PackageFields& fields) {
    std::printf("fields:\n");
    PrintField("PayloadZip", Size(fields.PayloadZip));
    PrintField("LicenseTitle", Quoted(fields.LicenseTitle));
    PrintField("LicenseText", Quoted(fields.LicenseText));
    PrintField("InstallTitle", Quoted(fields.InstallTitle));
    PrintField("InstallText", Quoted(fields.InstallText));
    PrintField("IconImage", Size(fields.IconImage));
    PrintField("CoverImage", Size(fields.CoverImage));
    PrintField("RunAfterInstall", Quoted(fields.RunAfterInstall));
    PrintField("ProcessesToEnd", Quoted(fields.ProcessesToEnd));
    PrintField("DesktopShortcut", Quoted(fields.DesktopShortcut));
    PrintField("SoftwareName", Quoted(fields.SoftwareName));
    PrintField("ErrorPageAddress", Quoted(fields.ErrorPageAddress));
    PrintField("InstallScope", fields.Options.Scope == InstallScope::User
                                   ? "user (the user's own programs folder and desktop)"
                                   : "machine (every user: Program Files, the common desktop)");
    // The uninstall entry's texts under the names of the registry values they become.
    const UninstallOptions& uninstall = fields.Options.Uninstall;
    PrintField("Uninstall", uninstall.Enabled
                                ? "on (an entry in the installed programs, and uninstall.exe)"
                                : "off");
    const std::pair<const char*, const Text*> texts[] = {{"DisplayName", &uninstall.DisplayName},
                                                         {"Publisher", &uninstall.Publisher},
                                                         {"DisplayVersion", &uninstall.Version},
                                                         {"DisplayIcon", &uninstall.Icon}};
    for (const auto& [name, text] : texts) {
        if (!text->empty()) PrintField(name, Quoted(*text));
    }
    if (!fields.Uninstaller.empty()) {
        PrintField("Uninstaller", std::to_string(fields.Uninstaller.size()) + " bytes, " +
                                      (FindSignature(fields.Uninstaller) ? "signed" : "unsigned") +
                                      " (placed as uninstall.exe as it is)");
    }

    // Told only when asked for: the packages without it look as they did.
    const StartMenuOptions& startMenu = fields.Options.StartMenu;
    if (startMenu.Enabled) {
        PrintField("StartMenu", "on (a link in the Start menu's programs folder)");
        if (!startMenu.Folder.empty()) PrintField("StartMenuFolder", Quoted(startMenu.Folder));
        if (!startMenu.Name.empty()) PrintField("StartMenuName", Quoted(startMenu.Name));
    }
}

bool IsXz(const ImageBytes& payload) {
    if (payload.size() < 6) return false;
    const ByteBlock head = payload.image()->View(payload.offset(), 6);
    return head.view() == std::string_view("\xFD" "7zXZ\0", 6);
}

// Which of the two forms the payload has, and what a publisher would check of it.
void PrintPayloadForm(const PackageFields& fields) {
    if (!IsXz(fields.PayloadZip)) {
        std::printf("payload:   zip (each file deflated on its own)\n");
        return;
    }
    std::printf("payload:   solid: a pax tar in %s\n", DescribeSolidStream(fields.PayloadZip).c_str());
    if (!fields.FileList.empty()) {
        const std::string_view index = fields.FileList.view();
        size_t lines = 1;
        for (size_t at = index.find(package_format::kFileListLineSeparator);
             at != std::string_view::npos;
             at = index.find(package_format::kFileListLineSeparator, at + 1)) {
            ++lines;
        }
        std::printf("           %zu entries in the file list\n", lines);
    }
}

// The payload's bytes as they are, for tar or unzip.
bool WritePayload(const ImageBytes& payload, const std::string& path) {
    std::FILE* out = OpenStdioFile(PathFromUtf8(path), "wb");
    if (out == nullptr) return false;
    const bool written = payload.ForEachPiece([out](std::span<const uint8_t> piece) {
        return std::fwrite(piece.data(), 1, piece.size(), out) == piece.size();
    });
    return std::fclose(out) == 0 && written;
}

// Where the overlay is, from a second look at the image.
void PrintPackagePlace(FileImage& image) {
    const auto imageEnd = PeImageEnd(image);
    const auto package = FindOverlayPackage(image);
    if (!imageEnd) {
        std::printf("package:   none (not a PE image)\n");
    } else if (!package) {
        std::printf("package:   none after the image's %lld bytes\n",
                    static_cast<long long>(*imageEnd));
    } else {
        const long long packageEnd = package->offset + package->size;
        const long long trailing = image.Size() - packageEnd;
        std::printf("package:   %lld bytes after the image's %lld bytes",
                    static_cast<long long>(package->size), static_cast<long long>(*imageEnd));
        const auto signature = FindSignature(image);
        if (trailing > 0 && signature && signature->offset >= packageEnd) {
            std::printf(", then %lld bytes the installer ignores (the signature)", trailing);
        } else if (trailing > 0) {
            std::printf(", then %lld bytes the installer ignores", trailing);
        }
        std::printf("\n");
    }
}

// Whether the file carries an Authenticode signature; checking it is osslsigncode's job.
void PrintSignature(FileImage& image) {
    const auto signature = FindSignature(image);
    if (!signature) {
        std::printf("signature: none\n");
        return;
    }
    const char* kind = signature->type == 2 ? "Authenticode (PKCS #7)" : "of an unknown kind";
    std::printf(
        "signature: present, %s, %lld bytes at offset %lld (not verified here: "
        "osslsigncode verify checks it)\n",
        kind, static_cast<long long>(signature->size), static_cast<long long>(signature->offset));
}

int RunInspect(const std::string& file, const std::string& payloadOut) {
    std::error_code statusError;
    if (!fs::is_regular_file(PathFromUtf8(file), statusError)) {
        return ReportFailure("cannot open " + file + ": no such file");
    }
    // The reader runs exactly as in the stub, on a host whose running executable is the file.
    ToolHost host;
    host.SetExecutable(file);

    PackageFields fields;
    const PackageCheck check = ReadSetupPackage(host, fields);

    std::printf("installer: %s\n", file.c_str());
    if (const std::shared_ptr<FileImage> image = host.OpenExecutableImage()) {
        PrintPackagePlace(*image);
        PrintSignature(*image);
    } else {
        std::printf("package:   none (the file can't be read)\n");
    }
    if (!check.Accepted()) {
        std::printf("integrity: refused; the installer shows this and exits:\n%s\n",
                    CodePage936ToUtf8(check.message.view()).c_str());
        return ReportFailure(file + ": the installer refuses its package");
    }
    std::printf("integrity: ok (%s)\n", check.verifiedCode.c_str());
    PrintPayloadForm(fields);
    PrintFields(fields);
    if (!payloadOut.empty()) {
        if (!WritePayload(fields.PayloadZip, payloadOut)) {
            return ReportFailure("cannot write " + payloadOut);
        }
        std::printf("wrote the payload to %s (%s)\n", payloadOut.c_str(),
                    IsXz(fields.PayloadZip) ? "tar -tJvf lists it" : "unzip -l lists it");
    }
    return 0;
}

}  // namespace

void AddInspectCommand(CLI::App& app, int& exitCode) {
    auto file = std::make_shared<std::string>();
    auto payloadOut = std::make_shared<std::string>();
    CLI::App* inspect =
        app.add_subcommand("inspect", "Verify an installer and print its package's fields");
    inspect->add_option("installer", *file, "The installer (.exe) to inspect")->required();
    inspect->add_option("--payload", *payloadOut,
                        "Also write the payload's bytes to this file as they are (a .zip, or a "
                        ".tar.xz that tar -tJvf lists)");
    inspect->callback([file, payloadOut, &exitCode] { exitCode = RunInspect(*file, *payloadOut); });
}

}  // namespace setup::mksetup
