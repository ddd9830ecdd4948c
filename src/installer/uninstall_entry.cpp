#include "installer/uninstall_entry.h"

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive/folder_levels.h"
#include "archive/held_files.h"
#include "host/double_byte_path.h"
#include "installer/folder_proposal.h"
#include "installer/installation_run.h"
#include "installer/launch_command.h"
#include "installer/own_installation.h"
#include "installer/registry_view.h"
#include "installer/rights.h"
#include "installer/run_arguments.h"
#include "installer/shortcut_and_launch.h"
#include "package/uninstaller_image.h"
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
// below it or on the way to it, the link on the desktop of the installation's scope and the
// one in a folder of its Start menu. The uninstaller removes nothing else; naming nothing
// else keeps its outcome true.
void KeepOwn(Host& host, const InstallerState& state, const OwnInstallation& own,
             UninstallRecord& record) {
    std::erase_if(record.Files, [&](const Text& file) { return !own.Holds(file); });
    std::erase_if(record.Folders, [&](const Text& folder) {
        return !own.Holds(folder) && !own.IsFolderOrAbove(folder);
    });
    const Text desktop = host.GetDesktopFolder(LinkDesktopOf(state));
    if (!record.Shortcut.empty() && !LiesDirectlyIn(host, record.Shortcut, desktop)) {
        record.Shortcut = Text();
    }
    if (!record.StartMenuShortcut.empty() &&
        StartMenuLinkFolder(host, state.Fields.Options.Scope, record.StartMenuShortcut).empty()) {
        record.StartMenuShortcut = Text();
    }
}

UninstallRecord RecordOf(Installer& installer, const Text& linkPath, const Text& uninstallerPath,
                         const Text& recordPath) {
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
    record.StartMenuShortcut = state.StartMenuLink;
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
        if (record.StartMenuShortcut.empty()) record.StartMenuShortcut = earlier->StartMenuShortcut;
    }
    AddMissing(record.Folders, installer.written.Folders());
    AddMissing(record.Files, installer.written.Files());
    AddMissing(record.Files, {uninstallerPath, recordPath});
    if (const auto own = OwnInstallation::At(host, state.TargetFolder, state.Fields.SoftwareName)) {
        KeepOwn(host, state, *own, record);
    } else {
        record.Folders.clear();
        record.Files.clear();
        record.Shortcut = Text();
        record.StartMenuShortcut = Text();
    }
    return record;
}

// The uninstaller's bytes: the signed one the package carries, else this installer's image
// with the uninstaller's mark. Either is the same for every installation.
ByteBlock UninstallerBytesFor(const InstallerState& state, FileImage* image) {
    if (!state.Fields.Uninstaller.empty()) {
        MemoryImage carried{state.Fields.Uninstaller};
        return HasUninstallerMark(carried) ? state.Fields.Uninstaller : ByteBlock();
    }
    if (image == nullptr) return {};
    return MarkedUninstallerImage(*image);
}

// The whole file's bytes, when it is no larger than an uninstaller may be.
std::optional<ByteBlock> ReadSmallFile(Host& host, const Text& path) {
    std::unique_ptr<HostFile> file = host.OpenFileForReading(path);
    if (file == nullptr) return std::nullopt;
    const int64_t size = file->Seek(0, HostFile::Origin::End);
    if (size <= 0 || size > kLargestUninstaller || file->Seek(0, HostFile::Origin::Begin) != 0) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (file->Read(bytes.data(), size) != size) return std::nullopt;
    return ByteBlock(std::move(bytes));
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
    const RegKey root = UninstallRootOf(state.Fields.Options.Scope);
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

Text RecordFileBeside(Host& host, const Text& uninstallerPath) {
    return JoinTexts(FolderOfFile(host, uninstallerPath), "\\", kRecordFileName);
}

std::optional<UninstallRecord> ReadRecordFile(Host& host, const Text& recordFile) {
    const std::optional<ByteBlock> bytes = ReadSmallFile(host, recordFile);
    if (!bytes) return std::nullopt;
    return ParseUninstallRecord(bytes->view());
}

std::optional<PlacedUninstaller> ReadPlacedUninstaller(Host& host, const Text& path) {
    const std::optional<ByteBlock> bytes = ReadSmallFile(host, path);
    if (!bytes) return std::nullopt;
    MemoryImage image{*bytes};
    if (std::optional<UninstallRecord> record = ReadUninstallRecord(image)) {
        return PlacedUninstaller{std::move(*record), Text()};
    }
    if (!HasUninstallerMark(image)) return std::nullopt;
    const Text recordFile = RecordFileBeside(host, path);
    std::optional<UninstallRecord> record = ReadRecordFile(host, recordFile);
    if (!record) return std::nullopt;
    return PlacedUninstaller{std::move(*record), recordFile};
}

std::optional<UninstallRecord> ReadUninstallerAt(Host& host, const Text& path) {
    std::optional<PlacedUninstaller> placed = ReadPlacedUninstaller(host, path);
    if (!placed) return std::nullopt;
    return std::move(placed->record);
}

bool PlaceUninstaller(Installer& installer, const Text& linkPath) {
    Host& host = installer.host;
    const InstallerState& state = installer.state;
    const Text folder = SoftwareFolderOf(state);
    const Text uninstallerPath = JoinTexts(folder, "\\", kUninstallerName);
    // Created through the recorder: a folder made only for the uninstaller goes with it.
    if (!host.FileExists(folder)) CreateFolderLevels(installer.written, folder);

    const Text recordPath = RecordFileBeside(host, uninstallerPath);
    const UninstallRecord record = RecordOf(installer, linkPath, uninstallerPath, recordPath);
    const int64_t payloadBytes = installer.written.BytesWritten();
    const std::shared_ptr<FileImage> image =
        state.Fields.Uninstaller.empty() ? host.OpenExecutableImage() : nullptr;
    const ByteBlock bytes = UninstallerBytesFor(state, image.get());
    if (bytes.empty() && FailIfImageUnreadable(installer, image.get())) return false;
    const ByteBlock recordBytes = UninstallRecordBytes(record);
    std::string problem = "the uninstaller can't be made from this installer's own file";
    Text heldFile;
    // The record first: an uninstaller never stands without its record.
    const auto place = [&](const Text& path, const ByteBlock& content) {
        if (!installer.transaction->PlaceFile(path, content, problem, heldFile)) {
            FailInstallation(installer, JoinTexts(kStatusUninstallerFailed, path), heldFile,
                             problem);
            return false;
        }
        return true;
    };
    if (bytes.empty() || installer.transaction == nullptr) {
        FailInstallation(installer, JoinTexts(kStatusUninstallerFailed, uninstallerPath), heldFile,
                         problem);
        return false;
    }
    if (!place(recordPath, recordBytes) || !place(uninstallerPath, bytes)) return false;
    installer.transaction->BeforeEntry(kEntryTextNames, kEntryNumberNames);
    if (!WriteEntry(host, state, uninstallerPath,
                    int64_t{bytes.size()} + int64_t{recordBytes.size()}, payloadBytes)) {
        FailInstallation(installer, kStatusUninstallEntryFailed, Text(),
                         "the entry in the list of installed programs can't be written");
        return false;
    }
    return true;
}

}  // namespace setup
