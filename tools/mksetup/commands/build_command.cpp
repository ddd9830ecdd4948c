#include "commands/build_command.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/zip_component.h"
#include "zip/zip_writer.h"
#include "platform/code_page.h"
#include "commands/failure_report.h"
#include "building/build_failure.h"
#include "building/folder_payload.h"
#include "host/stdio_file.h"
#include "building/installer_signing.h"
#include "platform/mapped_file.h"
#include "package/overlay.h"
#include "package/package_fields.h"
#include "package/package_format.h"
#include "package/package_options.h"
#include "package/package_writer.h"
#include "building/pe_signature.h"
#include "building/settings.h"
#include "building/solid_payload.h"
#include "building/stub_location.h"
#include "platform/tool_files.h"
#include "platform/tool_host.h"
#include "building/uninstaller_place.h"
#include "building/uninstaller_signing.h"
#include "building/version_resource.h"

namespace setup::mksetup {

namespace {

namespace fs = std::filesystem;
namespace format = package_format;

struct BuildOptions {
    std::string settingsPath;
    std::string outputPath;
    std::string stubPath;
    std::string payloadPath;                     // replaces the settings' payload when given
    int level = ZipWriteOptions::kDefaultLevel;  // for a folder payload
    SigningOptions signing;
};

// The settings key that fills each field, in stored order.
constexpr std::array<const char*, format::kFieldCount> kFieldKeys = {
    "payload",       "licence_title", "licence_text",      "install_title",    "install_text",
    "icon",          "cover",         "run_after_install", "processes_to_end", "desktop_shortcut",
    "software_name", "error_page"};

// Turns settings into package fields; the first problem stops it, kept in `failure`.
class FieldBuilder {
  public:
    explicit FieldBuilder(int level) : level_(level) {}
    bool Build(const Settings& settings, PackageFields& fields) {
        return PackageText(settings.softwareName, "software_name", false, fields.SoftwareName) &&
               PackageText(settings.licenceTitle, "licence_title", false, fields.LicenseTitle) &&
               PackageText(settings.licenceText, "licence_text", true, fields.LicenseText) &&
               PackageText(settings.installTitle, "install_title", false, fields.InstallTitle) &&
               PackageText(settings.installText, "install_text", true, fields.InstallText) &&
               PackageText(settings.runAfterInstall, "run_after_install", false,
                           fields.RunAfterInstall) &&
               PackageText(JoinedProcesses(settings), "processes_to_end", false,
                           fields.ProcessesToEnd) &&
               PackageText(JoinedShortcut(settings), "desktop_shortcut", false,
                           fields.DesktopShortcut) &&
               PackageText(settings.errorPage, "error_page", false, fields.ErrorPageAddress) &&
               UninstallTexts(settings.uninstall, fields.Options.Uninstall) &&
               PackageText(settings.startMenu.folder, "start_menu.folder", false,
                           fields.Options.StartMenu.Folder) &&
               PackageText(settings.startMenu.name, "start_menu.name", false,
                           fields.Options.StartMenu.Name) &&
               UninstallerPlaceFree(settings) && Payload(settings, fields) &&
               Picture(settings.iconPath, "icon", fields.IconImage) &&
               Picture(settings.coverPath, "cover", fields.CoverImage) && Options(settings, fields);
    }

    BuildProblem failure;

  private:
    int level_;
    bool Fail(BuildFailureKind kind, const std::string& message) {
        if (!failure) failure = BuildFailure{kind, message};
        return false;
    }
    bool Fail(const std::string& message) { return Fail(BuildFailureKind::Settings, message); }
    bool Fail(BuildFailure problem) {
        if (!failure) failure = std::move(problem);
        return false;
    }

    // UTF-8 as written -> code page 936. Display-box texts get Windows line ends, which a
    // multi-line edit box needs to break lines.
    bool PackageText(std::string utf8, const std::string& key, bool multiLine, Text& out) {
        if (failure) return false;
        if (utf8.find('\0') != std::string::npos) {
            return Fail(key + ": holds a zero character, which would end the text there");
        }
        if (multiLine) utf8 = WindowsLineEnds(utf8);
        std::string problem;
        const auto converted = Utf8ToCodePage936(utf8, problem);
        if (!converted) return Fail(key + ": " + problem);
        out = Text(*converted);
        return true;
    }

    static std::string WindowsLineEnds(const std::string& text) {
        std::string result;
        result.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) result.push_back('\r');
            result.push_back(text[i]);
        }
        return result;
    }

    std::string JoinedProcesses(const Settings& settings) {
        std::string joined;
        for (size_t i = 0; i < settings.processesToEnd.size(); ++i) {
            const std::string& name = settings.processesToEnd[i];
            const std::string which = "processes_to_end item " + std::to_string(i + 1);
            if (name.empty()) Fail(which + " is empty");
            if (name.find(format::kProcessSeparator) != std::string::npos) {
                Fail(which + " holds \",\", which separates the names");
            }
            if (i > 0) joined += format::kProcessSeparator;
            joined += name;
        }
        return joined;
    }

    // "target|name|description" without trailing empty parts; the installer fills each
    // missing or empty part with its default.
    std::string JoinedShortcut(const Settings& settings) {
        if (!settings.desktopShortcut) return {};
        const ShortcutSettings& shortcut = *settings.desktopShortcut;
        const std::pair<const char*, const std::string*> parts[] = {
            {"target", &shortcut.target},
            {"name", &shortcut.name},
            {"description", &shortcut.description}};
        std::string joined;
        for (const auto& [name, value] : parts) {
            if (value->find(format::kShortcutSeparator) != std::string::npos) {
                Fail(std::string("desktop_shortcut.") + name +
                     ": holds \"|\", which separates the parts");
            }
            if (name != parts[0].first) joined += format::kShortcutSeparator;
            joined += *value;
        }
        while (!joined.empty() && joined.back() == format::kShortcutSeparator[0]) joined.pop_back();
        return joined;
    }

    std::optional<ByteBlock> Map(const std::string& path, const std::string& key) {
        std::string problem;
        auto block = MapFile(path, problem);
        if (!block) Fail(key + ": " + problem);
        return block;
    }

    bool PayloadFail(const std::string& message) {
        return Fail(BuildFailureKind::Payload, message);
    }

    static bool StartsWith(const ByteBlock& block, std::string_view prefix) {
        return block.view().substr(0, prefix.size()) == prefix;
    }

    bool Payload(const Settings& settings, PackageFields& fields) {
        if (failure) return false;
        const std::string& path = settings.payloadPath;
        ImageBytes& out = fields.PayloadZip;
        std::error_code folderError;
        if (settings.solidPayload && fs::is_directory(PathFromUtf8(path), folderError)) {
            return SolidPayloadOf(path, fields);
        }
        if (fs::is_directory(PathFromUtf8(path), folderError)) {
            const auto zip = ZipFolderPayload(path, level_);
            if (!zip) return Fail(zip.failure());
            out = *zip;
            return true;
        }
        // Read in views as it is packed: a payload of many gigabytes never sits in memory.
        const std::shared_ptr<FileImage> file = OpenFileImage(path);
        if (file == nullptr) return PayloadFail("payload: cannot open " + path);
        if (file->Size() == 0) return PayloadFail("payload: " + path + " is empty");
        const ByteBlock head =
            file->View(0, static_cast<int32_t>(std::min<int64_t>(4, file->Size())));
        // A local file header, or the end record of an archive without members.
        if (!StartsWith(head, "PK\x03\x04") && !StartsWith(head, "PK\x05\x06")) {
            return PayloadFail("payload: " + path + " is not a ZIP file");
        }
        // The installer checks every member before it writes one: what it would refuse is
        // refused here, before a user downloads it.
        ToolHost host;
        std::string problem;
        const std::optional<Text> archive = host.OnDriveZ(path, problem);
        if (!archive) return PayloadFail("payload: " + problem);
        problem = FindExtractionProblem(host, *archive);
        if (!problem.empty()) {
            return PayloadFail("payload: " + path +
                               ": the installer would refuse it: " + CodePage936ToUtf8(problem));
        }
        out = ImageBytes(file, 0, file->Size());
        return true;
    }

    bool SolidPayloadOf(const std::string& path, PackageFields& fields) {
        std::string problem;
        auto solid = SolidFolderPayload(path, problem);
        if (!solid) return Fail(problem);
        // The installer holds the index in memory, read as one view of its file.
        if (solid->facts.index.size() > static_cast<size_t>(FileImage::kMaxView)) {
            return Fail("payload: " + std::to_string(solid->facts.entries) +
                        " files and folders make an index of " +
                        std::to_string(solid->facts.index.size()) +
                        " bytes; the installer reads at most " +
                        std::to_string(FileImage::kMaxView) + ": use compression = \"zip\"");
        }
        fields.PayloadZip = solid->bytes;
        fields.FileList = ByteBlock(std::string_view(solid->facts.index));
        return true;
    }

    // Before the payload is packed: a folder is named at once, not after minutes of
    // compressing.
    bool UninstallerPlaceFree(const Settings& settings) {
        if (failure) return false;
        if (!settings.uninstall.enabled) return true;
        auto member = FindMemberAtUninstaller(settings.payloadPath, settings.softwareName);
        return !member || Fail(*std::move(member));
    }

    static bool Options(const Settings& settings, PackageFields& fields) {
        fields.Options.Scope = settings.perUserInstall ? InstallScope::User : InstallScope::Machine;
        fields.Options.Uninstall.Enabled = settings.uninstall.enabled;
        fields.Options.StartMenu.Enabled = settings.startMenu.enabled;
        return true;
    }

    // Converted with the other texts, before the payload is packed: a text without a code
    // page 936 form is reported at once, not after minutes of compressing.
    bool UninstallTexts(const UninstallSettings& settings, UninstallOptions& out) {
        return PackageText(settings.displayName, "uninstall.display_name", false,
                           out.DisplayName) &&
               PackageText(settings.publisher, "uninstall.publisher", false, out.Publisher) &&
               PackageText(settings.version, "uninstall.version", false, out.Version) &&
               PackageText(settings.icon, "uninstall.icon", false, out.Icon);
    }

    // The window decodes an .ico icon and a BMP, JPEG or PNG cover; anything else would
    // show nothing.
    bool Picture(const std::string& path, const std::string& key, ByteBlock& out) {
        if (failure) return false;
        if (path.empty()) return true;
        const auto block = Map(path, key);
        if (!block) return false;
        const bool known = key == "icon"
                               ? StartsWith(*block, std::string_view("\0\0\1\0", 4))
                               : StartsWith(*block, "BM") || StartsWith(*block, "\xFF\xD8\xFF") ||
                                     StartsWith(*block, "\x89PNG\r\n\x1A\n");
        if (!known) {
            return Fail(
                key + ": " + path +
                (key == "icon" ? " is not an .ico file" : " is not a BMP, JPEG or PNG file"));
        }
        out = *block;
        return true;
    }
};

// The setting whose value holds byte `offset` of the options section's content, and where in
// that value the byte lies.
std::pair<std::string, int64_t> OptionSettingAt(const PackageOptions& options, int64_t offset) {
    const Text content = OptionsContent(options);
    const std::string_view before = content.view().substr(0, static_cast<size_t>(offset));
    const size_t separator = before.rfind(format::kOptionLineSeparator);
    const size_t lineStart =
        separator == std::string_view::npos ? 0 : separator + format::kOptionLineSeparator.size();
    const std::string_view line = before.substr(lineStart);
    const size_t assignment = line.find(format::kOptionAssignment);
    if (assignment == std::string_view::npos) return {"the options", offset};
    const std::string_view name = line.substr(0, assignment);
    const int64_t inValue =
        offset - static_cast<int64_t>(lineStart + assignment + format::kOptionAssignment.size());
    const std::pair<std::string_view, const char*> keys[] = {
        {"scope", "install_scope"},
        {"uninstall", "uninstall.enabled"},
        {"uninstall_display_name", "uninstall.display_name"},
        {"uninstall_publisher", "uninstall.publisher"},
        {"uninstall_version", "uninstall.version"},
        {"uninstall_icon", "uninstall.icon"},
        {"start_menu", "start_menu.enabled"},
        {"start_menu_folder", "start_menu.folder"},
        {"start_menu_name", "start_menu.name"}};
    for (const auto& [option, key] : keys) {
        if (name == option) return {key, inValue};
    }
    return {"the options", offset};
}

std::string DescribeCollision(const PackageOptions& options, const TagCollision& collision) {
    std::string tag = CodePage936ToUtf8(collision.tag);
    for (int field = 0; field < format::kFieldCount; ++field) {
        const std::string key = kFieldKeys[field];
        if (collision.tag == format::kFields[field].startTag) tag += ", the start tag of " + key;
        if (collision.tag == format::kFields[field].endTag) tag += ", the end tag of " + key;
    }
    if (collision.tag == format::kOptionsStart) tag += ", the start tag of the options";
    if (collision.tag == format::kOptionsEnd) tag += ", the end tag of the options";
    auto [holder, offset] =
        collision.field == format::kOptionsSection ? OptionSettingAt(options, collision.offset)
        : collision.field == format::kFileListSection
            ? std::pair<std::string, int64_t>("the payload's file list", collision.offset)
            : std::pair<std::string, int64_t>(kFieldKeys[collision.field], collision.offset);
    return holder + ": byte " + std::to_string(offset) +
           " begins " + tag +
           "; no tag may occur before its own place, or the installer would cut a wrong field";
}

// The installer holds every field but the payload in memory, and reads none larger than one
// view of its file: a larger one would be refused on the user's machine as damaged.
BuildProblem FieldTooLarge(const PackageFields& fields) {
    const std::pair<int, size_t> sizes[] = {
        {format::kLicenseTitle, fields.LicenseTitle.view().size()},
        {format::kLicenseText, fields.LicenseText.view().size()},
        {format::kInstallTitle, fields.InstallTitle.view().size()},
        {format::kInstallText, fields.InstallText.view().size()},
        {format::kIconImage, static_cast<size_t>(fields.IconImage.size())},
        {format::kCoverImage, static_cast<size_t>(fields.CoverImage.size())},
        {format::kRunAfterInstall, fields.RunAfterInstall.view().size()},
        {format::kProcessesToEnd, fields.ProcessesToEnd.view().size()},
        {format::kDesktopShortcut, fields.DesktopShortcut.view().size()},
        {format::kSoftwareName, fields.SoftwareName.view().size()},
        {format::kErrorPageAddress, fields.ErrorPageAddress.view().size()}};
    for (const auto& [field, size] : sizes) {
        if (size > static_cast<size_t>(FileImage::kMaxView)) {
            return BuildFailure{BuildFailureKind::Package,
                                std::string(kFieldKeys[field]) + ": " + std::to_string(size) +
                                    " bytes; the installer reads at most " +
                                    std::to_string(FileImage::kMaxView) +
                                    " for anything but the payload"};
        }
    }
    return std::nullopt;
}

// --stub, else the settings' stub, else setup-stub.exe beside mksetup, else the one an
// installation put in ../share/mksetup. A failure naming the places when none of those holds
// one.
BuildResult<std::string> ChooseStub(const BuildOptions& options, const Settings& settings) {
    if (!options.stubPath.empty()) return options.stubPath;
    if (!settings.stubPath.empty()) return settings.stubPath;
    if (const auto found = FindDefaultStub(kStubName)) return *found;
    const std::vector<std::string> places = StubCandidates(kStubName);
    return BuildFailure{BuildFailureKind::StubNotFound, std::string("no ") + kStubName + " at " +
                                                            places[0] + " nor at " + places[1]};
}

// A file that is removed again unless kept.
class ScratchFile {
  public:
    explicit ScratchFile(std::string path) : path_(std::move(path)) {}
    ~ScratchFile() {
        std::error_code ignored;
        if (!kept_) fs::remove(PathFromUtf8(path_), ignored);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string& path() const { return path_; }
    void Keep() { kept_ = true; }

  private:
    std::string path_;
    bool kept_ = false;
};

// The signed file must still carry the very package bytes the unsigned one did, and the
// signature after them: the installer reads only the package's counted bytes.
bool PackageSurvivedSigning(const std::string& unsignedPath, const std::string& signedPath) {
    const std::shared_ptr<FileImage> before = OpenFileImage(unsignedPath);
    const std::shared_ptr<FileImage> after = OpenFileImage(signedPath);
    if (before == nullptr || after == nullptr) return false;
    const auto packageBefore = FindOverlayPackage(*before);
    const auto packageAfter = FindOverlayPackage(*after);
    if (!packageBefore || !packageAfter || packageBefore->size != packageAfter->size ||
        !FindSignature(*after)) {
        return false;
    }
    const ImageBytes other(after, packageAfter->offset, packageAfter->size);
    int64_t at = 0;
    const bool same = ImageBytes(before, packageBefore->offset, packageBefore->size)
                          .ForEachPiece([&](std::span<const uint8_t> piece) {
                              const ByteBlock view = other.image()->View(
                                  other.offset() + at, static_cast<int32_t>(piece.size()));
                              at += static_cast<int64_t>(piece.size());
                              return view.view() ==
                                     std::string_view(reinterpret_cast<const char*>(piece.data()),
                                                      piece.size());
                          });
    return same;
}

// What a failure of WriteInstallerFile is, to the build.
BuildFailureKind KindOf(InstallerWriteFault fault) {
    switch (fault) {
        case InstallerWriteFault::Fields:
            return BuildFailureKind::Package;
        case InstallerWriteFault::Stub:
            return BuildFailureKind::Stub;
        case InstallerWriteFault::PayloadRead:
            return BuildFailureKind::Payload;
        case InstallerWriteFault::File:
            return BuildFailureKind::Output;
    }
    return BuildFailureKind::Output;
}

BuildProblem WriteUnsignedInstaller(const ByteBlock& stub, const PackageFields& fields,
                                    const std::string& output) {
    auto failure = WriteInstallerFile(stub, fields, output, true);
    if (!failure) return std::nullopt;
    return BuildFailure{KindOf(failure->fault), std::move(failure->message)};
}

// The installer written unsigned beside the output, signed into <output>.partial, checked
// and renamed into place: a failure at any step leaves no output. The fields were checked
// for tag collisions already.
BuildProblem WriteSignedInstaller(const ByteBlock& stub, const PackageFields& fields,
                                  const Signer& signer, const std::string& output) {
    const ScratchFile unsignedInstaller(output + ".unsigned");
    ScratchFile signedInstaller(output + ".partial");
    if (auto failure = WriteUnsignedInstaller(stub, fields, unsignedInstaller.path())) {
        return failure;
    }
    if (auto failure = SignInstaller(signer, unsignedInstaller.path(), signedInstaller.path())) {
        return failure;
    }
    if (!PackageSurvivedSigning(unsignedInstaller.path(), signedInstaller.path())) {
        return BuildFailure{BuildFailureKind::Signing,
                            "signing failed: osslsigncode changed the package or left no "
                            "signature"};
    }
    std::error_code renameError;
    fs::rename(PathFromUtf8(signedInstaller.path()), PathFromUtf8(output), renameError);
    if (renameError) {
        return BuildFailure{BuildFailureKind::Output,
                            "cannot write " + output + ": " + renameError.message()};
    }
    signedInstaller.Keep();
    return std::nullopt;
}

// One line on standard error, the kind's hint added; the exit code of a failed build.
int Report(const BuildFailure& failure, const std::string& stubPath = {}) {
    return ReportFailure(FailureLine(failure, stubPath));
}

int RunBuild(const BuildOptions& options) {
    // Signing problems show before anything is built.
    auto prepared = PrepareSigner(options.signing);
    if (!prepared) return Report(prepared.failure());
    std::optional<Signer> signer = std::move(*prepared);
    auto settings = LoadSettings(options.settingsPath);
    if (!settings) return Report(settings.failure());
    // A build script packs what it has just built, wherever that lies, with the settings
    // file left as written.
    if (!options.payloadPath.empty()) settings->payloadPath = options.payloadPath;

    std::string output = options.outputPath;
    if (output.empty()) {
        if (settings->softwareName.empty() ||
            settings->softwareName.find('/') != std::string::npos) {
            return Report({BuildFailureKind::Usage, "give the output file with -o"});
        }
        output = settings->softwareName + "-setup.exe";
    }

    // Before the payload is packed: a text that cannot be written is named at once.
    const auto versionTexts = VersionTextsFor(*settings, output);
    if (!versionTexts) return Report(versionTexts.failure());
    if (signer) signer->programName = versionTexts->description;

    PackageFields fields;
    FieldBuilder builder(options.level);
    if (!builder.Build(*settings, fields)) return Report(*builder.failure);
    if (const BuildProblem tooLarge = FieldTooLarge(fields)) return Report(*tooLarge);
    // Checked once, here, where the message can name the setting; the writer is told so.
    if (const auto collision = FindTagCollision(fields)) {
        return Report({BuildFailureKind::Package, DescribeCollision(fields.Options, *collision)});
    }

    const auto stubPath = ChooseStub(options, *settings);
    if (!stubPath) return Report(stubPath.failure());
    std::string cause;
    const auto mappedStub = MapFile(*stubPath, cause);
    if (!mappedStub) return Report({BuildFailureKind::StubNotFound, cause});
    const auto stub = StampVersionResource(*mappedStub, *versionTexts);
    if (!stub) return Report(stub.failure(), *stubPath);

    // The uninstaller the installation places is signed too, and travels in the package.
    if (signer && fields.Options.Uninstall.Enabled) {
        auto uninstaller = SignedUninstaller(*signer, *stub, output + ".uninstall");
        if (!uninstaller) return Report(uninstaller.failure(), *stubPath);
        fields.Uninstaller = std::move(*uninstaller);
    }
    const BuildProblem notWritten = signer ? WriteSignedInstaller(*stub, fields, *signer, output)
                                           : WriteUnsignedInstaller(*stub, fields, output);
    if (notWritten) return Report(*notWritten, *stubPath);
    std::error_code sizeError;
    const auto size = fs::file_size(PathFromUtf8(output), sizeError);
    std::printf("mksetup: wrote %s (%llu bytes%s)\n", output.c_str(),
                static_cast<unsigned long long>(sizeError ? 0 : size), signer ? ", signed" : "");
    return 0;
}

}  // namespace

void AddBuildCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<BuildOptions>();
    CLI::App* build = app.add_subcommand(
        "build", "Write an installer: the stub with a package made from a settings file");
    build->add_option("settings", options->settingsPath, "The settings file (TOML)")->required();
    build->add_option("-o,--output", options->outputPath,
                      "The installer to write (default: <software_name>-setup.exe)");
    build->add_option("--stub", options->stubPath,
                      "The installer stub (default: the settings' stub, else setup-stub.exe "
                      "beside mksetup, else in ../share/mksetup beside its folder)");
    build->add_option("--payload", options->payloadPath,
                      "The folder or ZIP file to install, instead of the settings' payload");
    build
        ->add_option("--level", options->level,
                     "Deflate level of a folder payload, 1 (fastest) to 9 (smallest)")
        ->check(CLI::Range(1, 9))
        ->default_val(ZipWriteOptions::kDefaultLevel);
    AddSigningOptions(*build, options->signing);
    build->callback([options, &exitCode] { exitCode = RunBuild(*options); });
}

}  // namespace setup::mksetup
