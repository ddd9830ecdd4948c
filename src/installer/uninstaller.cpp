#include "installer/uninstaller.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "archive/held_files.h"
#include "host/double_byte_path.h"
#include "installer/folder_proposal.h"
#include "installer/install_transaction.h"
#include "installer/installation_run.h"
#include "installer/launch_command.h"
#include "installer/own_installation.h"
#include "installer/registry_view.h"
#include "installer/uninstall_entry.h"
#include "package/overlay.h"
#include "package/uninstaller_image.h"
#include "text/user_texts.h"

namespace setup {
namespace {

constexpr int kYesNoQuestionFlags = 0x04 | 0x20;  // MB_YESNO | MB_ICONQUESTION
constexpr int kInformationFlags = 0x40;           // MB_ICONINFORMATION
constexpr int kWarningFlags = 0x30;               // MB_ICONWARNING
constexpr int kErrorFlags = 0x10;                 // MB_ICONERROR
constexpr int kAnswerYes = 6;                     // IDYES
constexpr uint32_t kNormalAttributes = 0x80;
constexpr int kEndedGoneMs = 1000;  // at most, for ended programs to be gone
constexpr int kShownLeftovers = 10;
constexpr int kRemoveRetryMs = 200;
constexpr int kRemoveRetries = 150;  // 30 s: an unelevated parent may still hold the file

// Windows' paths are case-blind: the uninstaller may be started as UNINSTALL.EXE.
bool SamePath(Host& host, const Text& a, const Text& b) {
    return SameNameIgnoringCase(a.view(), b.view(), HostLeadBytes(host));
}

// Talks to the user: boxes, or standard error for an unattended run.
class Voice {
  public:
    Voice(Host& host, bool silent, Text title)
        : host_(host), silent_(silent), title_(std::move(title)) {}
    bool Confirm(const Text& question) {
        return silent_ || host_.ShowMessageBox(question, kYesNoQuestionFlags, title_) == kAnswerYes;
    }
    void Tell(const Text& text, int flags) {
        if (silent_) {
            if (flags != kInformationFlags) host_.WriteErrorLine(text);
            return;
        }
        host_.ShowMessageBox(text, flags, title_);
    }

  private:
    Host& host_;
    bool silent_;
    Text title_;
};

enum class Removal { Gone, AtRestart, Stays };

// Removes a file of the installation: gone now, or at the next start of Windows (a file a
// running program holds), or not at all. A read-only file loses the attribute first.
Removal RemoveInstalledFile(Host& host, const Text& path) {
    if (RemoveFileRetrying(host, path)) return Removal::Gone;
    FailureKind kind = host.LastFailure().kind;
    if (kind == FailureKind::NotFound) return Removal::Gone;
    if (kind == FailureKind::Denied && host.SetFileAttributesOf(path, kNormalAttributes)) {
        if (RemoveFileRetrying(host, path)) return Removal::Gone;
        kind = host.LastFailure().kind;
        if (kind == FailureKind::NotFound) return Removal::Gone;
    }
    return host.RemoveFileAtRestart(path) ? Removal::AtRestart : Removal::Stays;
}

// Whether path lies somewhere below folder.
bool LiesBelow(Host& host, const Text& path, const Text& folder) {
    const std::string_view p = path.view();
    const std::string_view f = folder.view();
    return p.size() > f.size() + 1 && p[f.size()] == '\\' &&
           SameNameIgnoringCase(p.substr(0, f.size()), f, HostLeadBytes(host));
}

// The folders, the deepest first, each that still holds something the restart removes (and
// so can't go now) listed for removal at the restart after it: Windows takes the files first,
// then their emptied folders. The restart removes a folder only when it is empty by then, so
// one that also holds a file of the user's stays as it would have stayed now.
std::vector<Text> FoldersAtRestart(Host& host, const std::vector<Text>& deepestFirst,
                                   std::vector<Text>& atRestart) {
    std::vector<Text> failed;
    for (const Text& folder : deepestFirst) {
        if (!host.FileExists(folder)) continue;
        const bool holdsOne =
            std::any_of(atRestart.begin(), atRestart.end(),
                        [&](const Text& item) { return LiesBelow(host, item, folder); });
        if (!holdsOne) continue;
        if (host.RemoveFolderAtRestart(folder)) {
            atRestart.push_back(folder);
        } else {
            failed.push_back(folder);
        }
    }
    return failed;
}

// How many of the folders right above path (its own folder, the one above it...) the
// installation made: they go with the uninstaller once it is gone.
int32_t FoldersMadeAbove(Host& host, const Text& path, const std::vector<Text>& made) {
    int32_t levels = 0;
    Text above = path;
    for (Text folder = FolderOfFile(host, path); !folder.empty() && !(folder == above);
         above = folder, folder = FolderOfFile(host, folder)) {
        const bool ours = std::any_of(made.begin(), made.end(), [&](const Text& item) {
            return SamePath(host, item, folder);
        });
        if (!ours) break;
        ++levels;
    }
    return levels;
}

Text Shown(Host& host, const Text& path) { return host.PathForMessages(path); }

// What a removal left: what could not be removed, what goes only at the next start of
// Windows (full paths, in the order listed), and what the record named outside the
// installation, which was not touched.
struct Leftovers {
    std::vector<Text> stays;
    std::vector<Text> atRestart;
    std::vector<Text> notOurs;
    // Notes what became of path.
    void Note(Host& host, Removal removal, const Text& path) {
        if (removal == Removal::AtRestart) atRestart.push_back(path);
        if (removal == Removal::Stays) stays.push_back(host.PathForMessages(path));
    }
};

// Ends the listed programs that run from the software folder. A program of a listed name
// that runs from elsewhere is someone else's (or the name was planted in the record): it
// runs on, and is named.
std::vector<uint32_t> EndOwnProcesses(Host& host, const UninstallRecord& record,
                                      const OwnInstallation& own, Leftovers& left) {
    const std::vector<ProcessEntry> snapshot = host.ListProcesses();
    const TextList names = SplitText(record.ProcessesToEnd, ",");
    const uint32_t self = host.GetOwnProcessId();
    std::vector<uint32_t> ended;
    for (const ProcessEntry& entry : snapshot) {
        if (entry.processId == self) continue;
        bool listed = false;
        for (int32_t n = 1; n <= names.Count() && !listed; ++n) {
            listed = !names.Item(n).empty() && SamePath(host, entry.exeName, names.Item(n));
        }
        if (!listed) continue;
        if (!own.Holds(entry.imagePath)) {
            left.notOurs.push_back(entry.imagePath.empty() ? entry.exeName
                                                           : Shown(host, entry.imagePath));
            continue;
        }
        if (host.EndProcessOfImage(entry.processId, entry.imagePath)) {
            ended.push_back(entry.processId);
        }
    }
    return ended;
}

// The desktop link goes only when it lies on the desktop the installation put it on and
// still leads into the software folder.
void RemoveOwnShortcut(Host& host, const UninstallRecord& record, const OwnInstallation& own,
                       Leftovers& left) {
    if (record.Shortcut.empty()) return;
    const Text desktop = LinkDesktopHolding(host, record.Shortcut, record.Scope);
    if (desktop.empty()) {
        left.notOurs.push_back(Shown(host, record.Shortcut));
        return;
    }
    if (!host.FileExists(record.Shortcut)) return;  // the user removed it already
    if (!host.RefuseLinksBelow(desktop)) {
        left.stays.push_back(Shown(host, record.Shortcut));
        return;
    }
    if (!own.Holds(host.ShortcutTarget(record.Shortcut))) {
        left.notOurs.push_back(Shown(host, record.Shortcut));
        return;
    }
    left.Note(host, RemoveInstalledFile(host, record.Shortcut), record.Shortcut);
}

// The Start menu link goes under the same rules as the desktop link: only in a folder of
// the Start menu of the installation's scope, and only while it leads into the software
// folder. Its folder goes with it when that leaves it empty.
void RemoveOwnStartMenuLink(Host& host, const UninstallRecord& record, const OwnInstallation& own,
                            Leftovers& left) {
    const Text& link = record.StartMenuShortcut;
    if (link.empty()) return;
    const Text folder = StartMenuLinkFolder(host, record.Scope, link);
    if (folder.empty()) {
        left.notOurs.push_back(Shown(host, link));
        return;
    }
    // Through the programs folder's handle: a folder of the menu swapped for a junction
    // can't lead a removal elsewhere.
    if (!host.RefuseLinksBelow(StartMenuOfScope(host, record.Scope))) {
        if (host.FileExists(link)) left.stays.push_back(Shown(host, link));
        return;
    }
    if (!host.FileExists(link)) {
        host.RemoveFolder(folder);  // the user removed the link already
        return;
    }
    if (!own.Holds(host.ShortcutTarget(link))) {
        left.notOurs.push_back(Shown(host, link));
        return;
    }
    const Removal removal = RemoveInstalledFile(host, link);
    left.Note(host, removal, link);
    if (removal == Removal::Gone) {
        host.RemoveFolder(folder);  // an empty one only: other links of the publisher stay
    } else if (removal == Removal::AtRestart && host.RemoveFolderAtRestart(folder)) {
        left.atRestart.push_back(folder);
    }
}

// The removal itself, of what the record names inside the installation at `own`. recordFile:
// the uninstaller's record beside it (empty when its image carries the record), which goes
// with the uninstaller through its copy.
Leftovers RemoveInstallation(Host& host, const UninstallRecord& record, const OwnInstallation& own,
                             const Text& recordFile) {
    Leftovers left;
    // Ended programs let go of their files once they are gone.
    WaitUntilProcessesGone(host, EndOwnProcesses(host, record, own, left), kEndedGoneMs,
                           [&host](int ms) {
                               host.DelayWithEvents(ms);
                               return true;
                           });
    const Text self = host.GetExecutablePath();
    // Every removal below the software folder goes through its handle: a level another
    // user swapped for a link since the installation can't lead the removal elsewhere.
    const bool guarded = host.RefuseLinksBelow(own.Folder());
    for (auto file = record.Files.rbegin(); file != record.Files.rend(); ++file) {
        // The copy in the temporary folder removes these: it finds the record beside the
        // uninstaller as long as the uninstaller is there.
        if (SamePath(host, *file, self)) continue;
        if (!recordFile.empty() && SamePath(host, *file, recordFile)) continue;
        if (!own.Holds(*file)) {
            left.notOurs.push_back(Shown(host, *file));
        } else if (guarded) {
            left.Note(host, RemoveInstalledFile(host, *file), *file);
        } else if (host.FileExists(*file)) {
            left.stays.push_back(Shown(host, *file));
        }
    }
    RemoveOwnShortcut(host, record, own, left);
    RemoveOwnStartMenuLink(host, record, own, left);

    // The software folder and those above it that the installation made go with the
    // uninstaller, through its copy; the folders below, the deepest first. One that still
    // holds something (a file the user added) stays without complaint.
    const int32_t levels = FoldersMadeAbove(host, self, record.Folders);
    std::vector<Text> folders;
    for (const Text& folder : record.Folders) {
        if (own.Holds(folder)) {
            folders.push_back(folder);
            continue;
        }
        Text made = FolderOfFile(host, self);
        bool withCopy = false;
        for (int32_t level = 0; level < levels && !withCopy; ++level) {
            withCopy = SamePath(host, made, folder);
            made = FolderOfFile(host, made);
        }
        if (!withCopy || !own.IsFolderOrAbove(folder)) left.notOurs.push_back(Shown(host, folder));
    }
    std::stable_sort(folders.begin(), folders.end(),
                     [](const Text& a, const Text& b) { return a.size() > b.size(); });
    if (guarded) {
        for (const Text& folder : folders) host.RemoveFolder(folder);
    }
    std::vector<Text> restartFolders = folders;

    const RegKey entryRoot = UninstallRootOf(record.Scope);
    if (!DeleteRegistryKey(host.Registry(), entryRoot, UninstallKeyOf(record.SoftwareName))) {
        left.stays.push_back(
            JoinTexts(RootKeyName(entryRoot), "\\", UninstallKeyOf(record.SoftwareName)));
    }

    const bool selfRecorded =
        std::any_of(record.Files.begin(), record.Files.end(),
                    [&](const Text& file) { return SamePath(host, file, self); });
    if (selfRecorded) {
        const bool started = host.StartCopyFromTemporaryFolder(
            {Text(kRemoveUninstallerSwitch),
             IntegerToText(static_cast<int32_t>(host.GetOwnProcessId())), IntegerToText(levels),
             self});
        if (!started) {
            // Without the copy, the uninstaller goes at the restart. Where the host has moved
            // it out of its folder for that, the folders made above it may go now.
            left.Note(host, host.RemoveFileAtRestart(self) ? Removal::AtRestart : Removal::Stays,
                      self);
            if (!recordFile.empty()) {
                left.Note(
                    host,
                    host.RemoveFileAtRestart(recordFile) ? Removal::AtRestart : Removal::Stays,
                    recordFile);
            }
            Text emptied = self;
            for (int32_t level = 0; guarded && level < levels; ++level) {
                emptied = FolderOfFile(host, emptied);
                if (!host.RemoveFolder(emptied)) break;
            }
        }
    }
    // The folders made above the uninstaller go at the restart too when they hold anything
    // that goes only then (the copy can't take them while it is there), after the folders
    // below.
    Text made = self;
    for (int32_t level = 0; level < levels; ++level) {
        made = FolderOfFile(host, made);
        restartFolders.push_back(made);
    }
    for (const Text& folder : FoldersAtRestart(host, restartFolders, left.atRestart)) {
        left.stays.push_back(Shown(host, folder));
    }
    return left;
}

// The lines of a list, at most kShownLeftovers of them.
Text WithLines(Text text, const std::vector<Text>& lines) {
    for (size_t i = 0; i < lines.size() && i < kShownLeftovers; ++i) {
        text = JoinTexts(text, "\r\n", lines[i]);
    }
    if (lines.size() > kShownLeftovers) text = JoinTexts(text, "\r\n", kUninstallMore);
    return text;
}

Text Outcome(Host& host, const Text& name, const Leftovers& left) {
    std::vector<Text> atRestart;
    for (const Text& path : left.atRestart) atRestart.push_back(Shown(host, path));
    Text text;
    if (!left.stays.empty()) {
        text = WithLines(JoinTexts(name, kUninstallPartlyTail), left.stays);
        if (!atRestart.empty()) {
            text = WithLines(JoinTexts(text, "\r\n\r\n", kUninstallAtRestartHead), atRestart);
        }
    } else if (!atRestart.empty()) {
        text = WithLines(JoinTexts(name, kUninstallAtRestartTail), atRestart);
    } else {
        text = JoinTexts(name, kUninstallDoneTail);
    }
    if (!left.notOurs.empty()) {
        text = WithLines(JoinTexts(text, "\r\n\r\n", kUninstallNotOursHead), left.notOurs);
    }
    return text;
}

// The installation the record describes, when it is the one the uninstaller lies in: a
// record copied, or written, elsewhere describes nothing this file may remove.
std::optional<OwnInstallation> OwnInstallationOf(Host& host, const UninstallRecord& record) {
    std::optional<OwnInstallation> own =
        OwnInstallation::At(host, record.TargetFolder, record.SoftwareName);
    if (!own || !own->IsFolder(FolderOfFile(host, host.GetExecutablePath()))) return std::nullopt;
    return own;
}

}  // namespace

bool IsUninstaller(Host& host) {
    const std::shared_ptr<FileImage> image = host.OpenExecutableImage();
    return image != nullptr &&
           (HasUninstallerMark(*image) || FindOverlay(*image, kRecordFormatWord).has_value());
}

int RunUninstaller(Host& host, const RunArguments& arguments) {
    // The marked uninstaller's record lies beside it; an earlier one carries its own. Its own
    // image is read through the handle it holds, never reopened by path.
    const std::shared_ptr<FileImage> image = host.OpenExecutableImage();
    const bool marked = image != nullptr && HasUninstallerMark(*image);
    const Text recordFile = marked ? RecordFileBeside(host, host.GetExecutablePath()) : Text();
    const std::optional<UninstallRecord> record = marked ? ReadRecordFile(host, recordFile)
                                                  : image != nullptr ? ReadUninstallRecord(*image)
                                                                     : std::nullopt;
    if (!record && ImageReadFailed(image.get())) {
        // Not a damaged record: the file it lies in failed a read (its drive went away).
        const HostFailure failure = image->ReadFailure();
        Voice(host, arguments.silent, JoinTexts(host.GetExecutableName(), kUninstallTitleTail))
            .Tell(JoinTexts(kUninstallUnreadable, Text(FailureWords(failure))), kErrorFlags);
        return kExitFailed;
    }
    if (!record) {
        Voice(host, arguments.silent, JoinTexts(host.GetExecutableName(), kUninstallTitleTail))
            .Tell(kUninstallDamaged, kErrorFlags);
        return kExitRefused;
    }
    const Text& name = record->DisplayName.empty() ? record->SoftwareName : record->DisplayName;
    Voice voice(host, arguments.silent, JoinTexts(name, kUninstallTitleTail));
    const std::optional<OwnInstallation> own = OwnInstallationOf(host, *record);
    if (!own) {
        voice.Tell(JoinTexts(kUninstallElsewhere, "\r\n",
                             Shown(host, JoinTexts(record->TargetFolder, record->SoftwareName))),
                   kErrorFlags);
        return kExitRefused;
    }

    // The copy with the rights was asked for by one that had the answer already.
    if (!arguments.elevatedUninstall) {
        if (!voice.Confirm(JoinTexts(kUninstallQuestionHead, name, kUninstallQuestionTail))) {
            return kExitCancelled;
        }
        // An installation for every user lies in Program Files and the machine's registry.
        if (record->Scope == InstallScope::Machine && !host.IsElevated()) {
            std::vector<Text> copyArguments;
            if (arguments.silent) copyArguments.emplace_back(kSilentSwitch);
            copyArguments.emplace_back(kElevatedUninstallSwitch);
            switch (host.StartElevatedCopy(copyArguments)) {
                case Host::ElevatedStart::Started:
                    return host.WaitForElevatedCopy();
                case Host::ElevatedStart::Declined:
                    voice.Tell(kUninstallRightsDeclined, kWarningFlags);
                    return kExitCancelled;
                case Host::ElevatedStart::Failed:
                    break;  // no way to the rights: remove what this process may
            }
        }
    }
    // An installation of this software into this folder that was cut off half-way is taken
    // back first, so that what is removed is the installation as it stood before it.
    Recovery recovery;
    if (host.RefuseLinksBelow(own->Folder())) {
        recovery = RecoverInterruptedRun(host, *own, record->Scope, record->SoftwareName);
    }
    const Leftovers left = RemoveInstallation(host, *record, *own, recordFile);
    // What goes only at the restart is removed as far as the uninstaller can tell (the exit
    // code says so), but the box warns of it, and an unattended run names it on standard
    // error.
    const bool clean = left.stays.empty() && left.notOurs.empty() && recovery.complete;
    Text outcome = Outcome(host, name, left);
    if (recovery.found) {
        outcome = JoinTexts(recovery.complete
                                ? (recovery.hadSucceeded ? kStatusRecoveredDone : kStatusRecovered)
                                : kStatusRecoveryFailed,
                            "\r\n", outcome);
    }
    voice.Tell(outcome, clean && left.atRestart.empty() ? kInformationFlags : kWarningFlags);
    return clean ? kExitSuccess : kExitFailed;
}

int RunRemovalHelper(Host& host, const RemovalRequest& request) {
    // The uninstaller ends when the user closes its outcome box, however long that stays
    // open: the wait has no limit. Only for a process of the uninstaller's name, though: an
    // unattended one may have ended before this copy got here, and its id gone to another
    // program since, which this copy must not wait for.
    const Text fileName(FileNamePart(request.path.view(), HostLeadBytes(host)));
    const std::vector<ProcessEntry> processes = host.ListProcesses();
    const bool running =
        std::any_of(processes.begin(), processes.end(), [&](const ProcessEntry& entry) {
            return entry.processId == request.processId && SamePath(host, entry.exeName, fileName);
        });
    if (running) host.WaitForProcessEnd(request.processId, Host::kWaitWithoutLimit);
    // Whoever starts this copy can name any path: only an uninstaller of ours in the folder
    // its record names is removed, and above it only folders that record says were made.
    const Text folder = FolderOfFile(host, request.path);
    if (!SamePath(host, Text(FileNamePart(request.path.view(), HostLeadBytes(host))),
                  kUninstallerName)) {
        return kExitRefused;
    }
    const std::optional<PlacedUninstaller> placed = ReadPlacedUninstaller(host, request.path);
    if (!placed) return kExitRefused;
    const UninstallRecord* const record = &placed->record;
    const std::optional<OwnInstallation> own =
        OwnInstallation::At(host, record->TargetFolder, record->SoftwareName);
    if (!own || !own->IsFolder(folder) || !own->Holds(request.path) ||
        request.levels > FoldersMadeAbove(host, request.path, record->Folders)) {
        return kExitRefused;
    }
    // Every removal below the highest folder to go, through the handle of the one above it.
    Text top = folder;
    for (int32_t level = 1; level < request.levels; ++level) top = FolderOfFile(host, top);
    if (!host.RefuseLinksBelow(request.levels > 0 ? FolderOfFile(host, top) : folder)) {
        return kExitFailed;
    }
    bool removed = false;
    for (int attempt = 0; attempt < kRemoveRetries && !removed; ++attempt) {
        if (attempt > 0) host.DelayWithEvents(kRemoveRetryMs);
        removed = host.RemoveFile(request.path) || host.LastFailure().kind == FailureKind::NotFound;
    }
    // Held by someone else for good (a scanner, a window of the shell): the next start of
    // Windows takes it. The Windows host moves such a file out of its folder first (to a
    // place of its own on the volume), so the folders may go now all the same; those that
    // can't are listed for the restart after it.
    if (!removed && !host.RemoveFileAtRestart(request.path)) return kExitFailed;
    std::vector<Text> atRestart;
    if (!removed) atRestart.push_back(request.path);
    // The record beside it, which named its folder, goes with it: at the restart, should
    // someone hold it.
    if (!placed->recordFile.empty() && !host.RemoveFile(placed->recordFile) &&
        host.LastFailure().kind != FailureKind::NotFound) {
        if (!host.RemoveFileAtRestart(placed->recordFile)) return kExitFailed;
        atRestart.push_back(placed->recordFile);
    }
    std::vector<Text> levels;
    Text level = request.path;
    for (int32_t n = 0; n < request.levels; ++n) {
        level = FolderOfFile(host, level);
        if (level.empty()) break;
        levels.push_back(level);
    }
    size_t gone = 0;
    while (gone < levels.size() && host.RemoveFolder(levels[gone])) ++gone;
    if (atRestart.empty()) return kExitSuccess;
    const std::vector<Text> left(levels.begin() + static_cast<std::ptrdiff_t>(gone), levels.end());
    return FoldersAtRestart(host, left, atRestart).empty() ? kExitSuccess : kExitFailed;
}

}  // namespace setup
