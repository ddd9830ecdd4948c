#include "installer/uninstall_entry.h"

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive/folder_levels.h"
#include "archive/held_files.h"
#include "host/ansi_path.h"
#include "installer/folder_proposal.h"
#include "installer/installation_run.h"
#include "installer/own_installation.h"
#include "installer/registry_view.h"
#include "installer/run_arguments.h"
#include "installer/shortcut_and_launch.h"
#include "text/user_texts.h"

namespace setup {
namespace {

constexpr uint32_t kNormalAttributes = 0x80;
// An uninstaller is the stub and a record: far below this.
constexpr int64_t kLargestUninstaller = 64 << 20;

// Adds the texts of `more` not yet in `list`, in their order.
void AddMissing(std::vector<Text>& list, const std::vector<Text>& more) {
    std::set<std::string> seen;
    for (const Text& item : list) seen.insert(item.str());
    for (const Text& item : more) {
        if (seen.insert(item.str()).second) list.push_back(item);
    }
}

// What the record may name of the installation at `own`: files below its folder, folders
// below it or on the way to it, the link on the desktop of the installation's scope. The
// uninstaller removes nothing else; naming nothing else keeps its outcome true.
void KeepOwn(Host& host, const InstallerState& state, const OwnInstallation& own,
             UninstallRecord& record) {
    std::erase_if(record.Files, [&](const Text& file) { return !own.Holds(file); });
    std::erase_if(record.Folders, [&](const Text& folder) {
        return !own.Holds(folder) && !own.IsFolderOrAbove(folder);
    });
    const Text desktop = host.GetDesktopFolder(state.Fields.Options.Scope == InstallScope::User
                                                   ? Host::DesktopOf::CurrentUser
                                                   : Host::DesktopOf::AllUsers);
    if (!record.Shortcut.empty() && !LiesDirectlyIn(host, record.Shortcut, desktop)) {
        record.Shortcut = Text();
    }
}

UninstallRecord RecordOf(Installer& installer, const Text& linkPath, const Text& uninstallerPath) {
    Host& host = installer.host;
    const InstallerState& state = installer.state;
    UninstallRecord record;
    record.SoftwareName = state.Fields.SoftwareName;
    record.DisplayName = state.Fields.Options.Uninstall.DisplayName.empty()
                             ? state.Fields.SoftwareName
                             : state.Fields.Options.Uninstall.DisplayName;
    record.Scope = state.Fields.Options.Scope;
    record.TargetFolder = state.TargetFolder;
    record.ProcessesToEnd = state.Fields.ProcessesToEnd;
    record.Shortcut = linkPath;
    // An earlier installation into the same folder: what its uninstaller named is ours too,
    // though this run found it there. Only the uninstaller the software's entry names is
    // believed: any user may have put a file of that name into a folder every user may write
    // (or a payload may carry one), and its record is theirs.
    if (const auto earlier = ReadUninstallerAt(host, uninstallerPath);
        earlier && EntryNamesUninstaller(host, state.Fields.Options.Scope,
                                         state.Fields.SoftwareName, uninstallerPath)) {
        record.Folders = earlier->Folders;
        record.Files = earlier->Files;
        if (record.Shortcut.empty()) record.Shortcut = earlier->Shortcut;
    }
    AddMissing(record.Folders, installer.written.Folders());
    AddMissing(record.Files, installer.written.Files());
    AddMissing(record.Files, {uninstallerPath});
    if (const auto own = OwnInstallation::At(host, state.TargetFolder, state.Fields.SoftwareName)) {
        KeepOwn(host, state, *own, record);
    } else {
        record.Folders.clear();
        record.Files.clear();
        record.Shortcut = Text();
    }
    return record;
}

// The icon the list shows: the package's choice, else the desktop link's program when it is
// there, else the uninstaller (the stub's own icon).
Text DisplayIconOf(Host& host, const InstallerState& state, const Text& uninstallerPath) {
    const Text& icon = state.Fields.Options.Uninstall.Icon;
    if (!icon.empty()) return JoinTexts(state.TargetFolder, icon);
    const Text program =
        JoinTexts(state.TargetFolder,
                  ShortcutItemsOf(state.Fields.DesktopShortcut, state.Fields.SoftwareName).target);
    return host.FileExists(program) ? program : uninstallerPath;
}

bool WriteEntry(Host& host, const InstallerState& state, const Text& uninstallerPath,
                int64_t uninstallerSize, int64_t payloadBytes) {
    RegistryApi& registry = host.Registry();
    const UninstallOptions& options = state.Fields.Options.Uninstall;
    const int32_t root = UninstallRootOf(state.Fields.Options.Scope);
    const Text key = UninstallKeyOf(state.Fields.SoftwareName);
    const auto text = [&](const char* name, const Text& value) {
        return WriteRegistryText(registry, root, JoinTexts(key, name), value);
    };
    const auto number = [&](const char* name, uint32_t value) {
        return WriteRegistryNumber(registry, root, JoinTexts(key, name), value);
    };
    const Text quoted = JoinTexts("\"", uninstallerPath, "\"");
    const int64_t kib = (payloadBytes + uninstallerSize + 1023) / 1024;
    bool written = text("DisplayName", options.DisplayName.empty() ? state.Fields.SoftwareName
                                                                   : options.DisplayName);
    written = text("UninstallString", quoted) && written;
    written = text("QuietUninstallString", JoinTexts(quoted, " ", kSilentSwitch)) && written;
    written = text("InstallLocation", SoftwareFolderOf(state)) && written;
    written = text("DisplayIcon", DisplayIconOf(host, state, uninstallerPath)) && written;
    if (!options.Version.empty()) written = text("DisplayVersion", options.Version) && written;
    if (!options.Publisher.empty()) written = text("Publisher", options.Publisher) && written;
    written = number("EstimatedSize", static_cast<uint32_t>(std::min<int64_t>(kib, UINT32_MAX))) &&
              written;
    written = number("NoModify", 1) && written;
    written = number("NoRepair", 1) && written;
    return written;
}

}  // namespace

Text SoftwareFolderOf(const InstallerState& state) {
    return JoinTexts(state.TargetFolder, state.Fields.SoftwareName);
}

std::optional<UninstallRecord> ReadUninstallerAt(Host& host, const Text& path) {
    std::unique_ptr<HostFile> file = host.OpenFileForReading(path);
    if (file == nullptr) return std::nullopt;
    const int64_t size = file->Seek(0, HostFile::Origin::End);
    if (size <= 0 || size > kLargestUninstaller || file->Seek(0, HostFile::Origin::Begin) != 0) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (file->Read(bytes.data(), size) != size) return std::nullopt;
    MemoryImage image{ByteBlock(std::move(bytes))};
    return ReadUninstallRecord(image);
}

bool PlaceUninstaller(Installer& installer, const Text& linkPath) {
    Host& host = installer.host;
    const InstallerState& state = installer.state;
    const Text folder = SoftwareFolderOf(state);
    const Text uninstallerPath = JoinTexts(folder, "\\", kUninstallerName);
    // Created through the recorder: a folder made only for the uninstaller goes with it.
    if (!host.FileExists(folder)) CreateFolderLevels(installer.written, folder);

    const UninstallRecord record = RecordOf(installer, linkPath, uninstallerPath);
    const int64_t payloadBytes = installer.written.BytesWritten();
    const std::shared_ptr<FileImage> image = host.OpenExecutableImage();
    const ByteBlock bytes = image != nullptr ? UninstallerBytes(*image, record) : ByteBlock();
    if (bytes.empty() && FailIfImageUnreadable(installer, image.get())) return false;
    std::string problem = "the uninstaller can't be made from this installer's own file";
    Text heldFile;
    if (bytes.empty() || installer.transaction == nullptr ||
        !installer.transaction->PlaceFile(uninstallerPath, bytes, problem, heldFile)) {
        FailInstallation(installer, JoinTexts(kStatusUninstallerFailed, uninstallerPath), heldFile,
                         problem);
        return false;
    }
    installer.transaction->BeforeEntry(kEntryTextNames, kEntryNumberNames);
    if (!WriteEntry(host, state, uninstallerPath, bytes.size(), payloadBytes)) {
        FailInstallation(installer, kStatusUninstallEntryFailed, Text(),
                         "the entry in the list of installed programs can't be written");
        return false;
    }
    return true;
}

}  // namespace setup
