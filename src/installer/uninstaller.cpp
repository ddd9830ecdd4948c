#include "installer/uninstaller.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "archive/held_files.h"
#include "host/ansi_path.h"
#include "installer/folder_proposal.h"
#include "installer/installation_run.h"
#include "installer/launch_command.h"
#include "installer/install_transaction.h"
#include "installer/own_installation.h"
#include "installer/registry_view.h"
#include "installer/uninstall_entry.h"
#include "package/overlay.h"
#include "text/user_texts.h"

namespace setup {
namespace {

constexpr int kYesNoQuestionFlags = 0x04 | 0x20;  // MB_YESNO | MB_ICONQUESTION
constexpr int kInformationFlags = 0x40;           // MB_ICONINFORMATION
constexpr int kWarningFlags = 0x30;               // MB_ICONWARNING
constexpr int kErrorFlags = 0x10;                 // MB_ICONERROR
constexpr int kAnswerYes = 6;                     // IDYES
constexpr uint32_t kNormalAttributes = 0x80;
constexpr int kSettleMs = 1000;
constexpr int kShownLeftovers = 10;
constexpr int kUninstallerEndWaitMs = 60 * 1000;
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

// Removes a file of the installation; true when it is gone (or goes at the next start of
// Windows). A read-only file loses the attribute first.
bool RemoveInstalledFile(Host& host, const Text& path) {
    if (RemoveFileRetrying(host, path)) return true;
    FailureKind kind = host.LastFailure().kind;
    if (kind == FailureKind::NotFound) return true;
    if (kind == FailureKind::Denied && host.SetFileAttributesOf(path, kNormalAttributes)) {
        if (RemoveFileRetrying(host, path)) return true;
        kind = host.LastFailure().kind;
        if (kind == FailureKind::NotFound) return true;
    }
    return host.RemoveFileAtRestart(path);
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

// What a removal left: what could not be removed, and what the record named outside the
// installation, which was not touched.
struct Leftovers {
    std::vector<Text> stays;
    std::vector<Text> notOurs;
};

// Ends the listed programs that run from the software folder. A program of a listed name
// that runs from elsewhere is someone else's (or the name was planted in the record): it
// runs on, and is named.
int32_t EndOwnProcesses(Host& host, const UninstallRecord& record, const OwnInstallation& own,
                        Leftovers& left) {
    const std::vector<ProcessEntry> snapshot = host.ListProcesses();
    const TextList names = SplitText(record.ProcessesToEnd, ",");
    const uint32_t self = host.GetOwnProcessId();
    int32_t ended = 0;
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
        if (host.EndProcessOfImage(entry.processId, entry.imagePath)) ++ended;
    }
    return ended;
}

// The desktop link goes only when it lies on the desktop the installation put it on and
// still leads into the software folder.
void RemoveOwnShortcut(Host& host, const UninstallRecord& record, const OwnInstallation& own,
                       Leftovers& left) {
    if (record.Shortcut.empty()) return;
    const Text desktop =
        host.GetDesktopFolder(record.Scope == InstallScope::User ? Host::DesktopOf::CurrentUser
                                                                 : Host::DesktopOf::AllUsers);
    if (!LiesDirectlyIn(host, record.Shortcut, desktop)) {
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
    if (!RemoveInstalledFile(host, record.Shortcut))
        left.stays.push_back(Shown(host, record.Shortcut));
}

// The removal itself, of what the record names inside the installation at `own`.
Leftovers RemoveInstallation(Host& host, const UninstallRecord& record,
                             const OwnInstallation& own) {
    Leftovers left;
    if (EndOwnProcesses(host, record, own, left) > 0) {
        host.DelayWithEvents(kSettleMs);  // ended programs let go of their files
    }
    const Text self = host.GetExecutablePath();
    // Every removal below the software folder goes through its handle: a level another
    // user swapped for a link since the installation can't lead the removal elsewhere.
    const bool guarded = host.RefuseLinksBelow(own.Folder());
    for (auto file = record.Files.rbegin(); file != record.Files.rend(); ++file) {
        if (SamePath(host, *file, self)) continue;  // the copy in the temporary folder removes it
        if (!own.Holds(*file)) {
            left.notOurs.push_back(Shown(host, *file));
        } else if (guarded ? !RemoveInstalledFile(host, *file) : host.FileExists(*file)) {
            left.stays.push_back(Shown(host, *file));
        }
    }
    RemoveOwnShortcut(host, record, own, left);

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

    if (!DeleteRegistryKey(host.Registry(), UninstallRootOf(record.Scope),
                           UninstallKeyOf(record.SoftwareName))) {
        left.stays.push_back(JoinTexts(
            record.Scope == InstallScope::User ? "HKEY_CURRENT_USER\\" : "HKEY_LOCAL_MACHINE\\",
            UninstallKeyOf(record.SoftwareName)));
    }

    const bool selfRecorded =
        std::any_of(record.Files.begin(), record.Files.end(),
                    [&](const Text& file) { return SamePath(host, file, self); });
    if (selfRecorded) {
        const bool started = host.StartCopyFromTemporaryFolder(
            {Text(kRemoveUninstallerSwitch),
             IntegerToText(static_cast<int32_t>(host.GetOwnProcessId())), IntegerToText(levels),
             self});
        if (!started && !host.RemoveFileAtRestart(self)) left.stays.push_back(Shown(host, self));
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

Text Outcome(const Text& name, const Leftovers& left) {
    Text text = left.stays.empty() ? JoinTexts(name, kUninstallDoneTail)
                                   : WithLines(JoinTexts(name, kUninstallPartlyTail), left.stays);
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
    return image != nullptr && FindOverlay(*image, kRecordFormatWord).has_value();
}

int RunUninstaller(Host& host, const RunArguments& arguments) {
    const std::shared_ptr<FileImage> image = host.OpenExecutableImage();
    const std::optional<UninstallRecord> record =
        image != nullptr ? ReadUninstallRecord(*image) : std::nullopt;
    if (!record && ImageReadFailed(image.get())) {
        // Not a damaged record: the file it lies in failed a read (its drive went away).
        const HostFailure failure = image->ReadFailure();
        const Text words(failure.reason.empty() ? DescribeWindowsError(failure.code)
                                                : failure.reason);
        Voice(host, arguments.silent, JoinTexts(host.GetExecutableName(), kUninstallTitleTail))
            .Tell(JoinTexts(kUninstallUnreadable, words), kErrorFlags);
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
    const Leftovers left = RemoveInstallation(host, *record, *own);
    const bool clean = left.stays.empty() && left.notOurs.empty() && recovery.complete;
    Text outcome = Outcome(name, left);
    if (recovery.found) {
        outcome = JoinTexts(recovery.complete ? (recovery.hadSucceeded ? kStatusRecoveredDone
                                                                       : kStatusRecovered)
                                              : kStatusRecoveryFailed,
                            "\r\n", outcome);
    }
    voice.Tell(outcome, clean ? kInformationFlags : kWarningFlags);
    return clean ? kExitSuccess : kExitFailed;
}

int RunRemovalHelper(Host& host, const RemovalRequest& request) {
    host.WaitForProcessEnd(request.processId, kUninstallerEndWaitMs);
    // Whoever starts this copy can name any path: only an uninstaller of ours in the folder
    // its record names is removed, and above it only folders that record says were made.
    const Text folder = FolderOfFile(host, request.path);
    if (!SamePath(host, Text(FileNamePart(request.path.view(), HostLeadBytes(host))),
                  kUninstallerName)) {
        return kExitRefused;
    }
    const std::optional<UninstallRecord> record = ReadUninstallerAt(host, request.path);
    if (!record) return kExitRefused;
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
    if (!removed) return kExitFailed;
    Text level = request.path;
    for (int32_t n = 0; n < request.levels; ++n) {
        level = FolderOfFile(host, level);
        if (level.empty() || !host.RemoveFolder(level)) break;
    }
    return kExitSuccess;
}

}  // namespace setup
