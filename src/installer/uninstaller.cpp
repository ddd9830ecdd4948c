#include "installer/uninstaller.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "archive/held_files.h"
#include "host/ansi_path.h"
#include "installer/folder_proposal.h"
#include "installer/installation_run.h"
#include "installer/launch_command.h"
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
        const bool ours = std::any_of(made.begin(), made.end(),
                                      [&](const Text& item) { return SamePath(host, item, folder); });
        if (!ours) break;
        ++levels;
    }
    return levels;
}

Text Shown(Host& host, const Text& path) { return host.PathForMessages(path); }

// The removal itself; the paths that stay.
std::vector<Text> RemoveInstallation(Host& host, const UninstallRecord& record) {
    std::vector<Text> stays;
    if (EndProcessesNamed(host, record.ProcessesToEnd, host.GetOwnProcessId()) > 0) {
        host.DelayWithEvents(kSettleMs);  // ended programs let go of their files
    }
    const Text self = host.GetExecutablePath();
    for (auto file = record.Files.rbegin(); file != record.Files.rend(); ++file) {
        if (SamePath(host, *file, self)) continue;  // the copy in the temporary folder removes it
        if (!RemoveInstalledFile(host, *file)) stays.push_back(Shown(host, *file));
    }
    if (!record.Shortcut.empty() && !RemoveInstalledFile(host, record.Shortcut)) {
        stays.push_back(Shown(host, record.Shortcut));
    }
    // The deepest first; one that still holds something (a file the user added, the running
    // uninstaller) stays without complaint.
    std::vector<Text> folders = record.Folders;
    std::stable_sort(folders.begin(), folders.end(),
                     [](const Text& a, const Text& b) { return a.size() > b.size(); });
    for (const Text& folder : folders) host.RemoveFolder(folder);

    if (!DeleteRegistryKey(host.Registry(), UninstallRootOf(record.Scope),
                           UninstallKeyOf(record.SoftwareName))) {
        stays.push_back(JoinTexts(record.Scope == InstallScope::User ? "HKEY_CURRENT_USER\\"
                                                                     : "HKEY_LOCAL_MACHINE\\",
                                  UninstallKeyOf(record.SoftwareName)));
    }

    const bool selfRecorded = std::any_of(record.Files.begin(), record.Files.end(),
                                          [&](const Text& file) { return SamePath(host, file, self); });
    if (selfRecorded) {
        const int32_t levels = FoldersMadeAbove(host, self, record.Folders);
        const bool started = host.StartCopyFromTemporaryFolder(
            {Text(kRemoveUninstallerSwitch), IntegerToText(static_cast<int32_t>(host.GetOwnProcessId())),
             IntegerToText(levels), self});
        if (!started && !host.RemoveFileAtRestart(self)) stays.push_back(Shown(host, self));
    }
    return stays;
}

Text Outcome(const Text& name, const std::vector<Text>& stays) {
    if (stays.empty()) return JoinTexts(name, kUninstallDoneTail);
    Text text = JoinTexts(name, kUninstallPartlyTail);
    for (size_t i = 0; i < stays.size() && i < kShownLeftovers; ++i) {
        text = JoinTexts(text, "\r\n", stays[i]);
    }
    if (stays.size() > kShownLeftovers) text = JoinTexts(text, "\r\n", kUninstallMore);
    return text;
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
    if (!record) {
        Voice(host, arguments.silent, JoinTexts(host.GetExecutableName(), kUninstallTitleTail))
            .Tell(kUninstallDamaged, kErrorFlags);
        return kExitRefused;
    }
    const Text& name = record->DisplayName.empty() ? record->SoftwareName : record->DisplayName;
    Voice voice(host, arguments.silent, JoinTexts(name, kUninstallTitleTail));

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
    const std::vector<Text> stays = RemoveInstallation(host, *record);
    voice.Tell(Outcome(name, stays), stays.empty() ? kInformationFlags : kWarningFlags);
    return stays.empty() ? kExitSuccess : kExitFailed;
}

int RunRemovalHelper(Host& host, const RemovalRequest& request) {
    host.WaitForProcessEnd(request.processId, kUninstallerEndWaitMs);
    // Whoever starts this copy can name any path: only an uninstaller of ours is removed.
    if (!ReadUninstallerAt(host, request.path)) return kExitRefused;
    bool removed = false;
    for (int attempt = 0; attempt < kRemoveRetries && !removed; ++attempt) {
        if (attempt > 0) host.DelayWithEvents(kRemoveRetryMs);
        removed = host.RemoveFile(request.path) || host.LastFailure().kind == FailureKind::NotFound;
    }
    if (!removed) return kExitFailed;
    Text folder = request.path;
    for (int32_t level = 0; level < request.levels; ++level) {
        folder = FolderOfFile(host, folder);
        if (folder.empty() || !host.RemoveFolder(folder)) break;
    }
    return kExitSuccess;
}

}  // namespace setup
