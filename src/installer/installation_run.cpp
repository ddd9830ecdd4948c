#include "installer/installation_run.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "archive/folder_levels.h"
#include "archive/solid_payload_reader.h"
#include "host/double_byte_path.h"
#include "installer/installer_controls.h"
#include "installer/own_installation.h"
#include "installer/web_pages.h"
#include "text/user_texts.h"
#include "text/wide_text.h"

namespace setup {
namespace {

// At most this long for ended programs to be gone and let go of their files.
constexpr int kEndedGoneMs = 3000;
// How often the wait looks again.
constexpr int kGoneCheckMs = 15;
constexpr int kStatusPauseMs = 10;

}  // namespace

void RunInstallation(Installer& installer, const Text& pathBoxText) {
    if (!AppendStatus(installer, kStatusPreparing)) return;
    const std::vector<uint32_t> ended =
        EndListedProcesses(installer, installer.state.Fields.ProcessesToEnd);
    // An ended program lets go of its files once it is gone: that, and no longer, is waited
    // for (a file one still holds when the time is up is retried when it is written).
    const auto wait = [&installer](int ms) { return WaitWithEvents(installer, ms); };
    if (!WaitUntilProcessesGone(installer.host, ended, kEndedGoneMs, wait)) return;
    InstallPayload(installer, pathBoxText);
}

bool AppendStatus(Installer& installer, const Text& line) {
    Text current = installer.window.GetText(controls::kDisplayBox);
    installer.window.SetText(controls::kDisplayBox, JoinTexts(current, line, "\r\n\r\n"));
    return WaitWithEvents(installer, kStatusPauseMs);
}

std::vector<uint32_t> EndListedProcesses(Installer& installer, const Text& list) {
    return EndProcessesNamed(installer.host, list, installer.state.OwnProcessId);
}

std::vector<uint32_t> EndProcessesNamed(Host& host, const Text& list, uint32_t ownProcessId) {
    // One snapshot, taken before the list is looked at and not refreshed.
    const std::vector<ProcessEntry> snapshot = host.ListProcesses();
    const TextList names = SplitText(list, ",");
    std::vector<uint32_t> ended;
    for (int32_t n = 1; n <= names.Count(); ++n) {
        const Text name = names.Item(n);
        for (const ProcessEntry& entry : snapshot) {
            if (CompareTexts(entry.exeName, name) != 0) continue;
            if (entry.processId == ownProcessId) continue;
            if (host.EndProcess(entry.processId)) ended.push_back(entry.processId);
        }
    }
    return ended;
}

bool WaitUntilProcessesGone(Host& host, std::vector<uint32_t> ended, int budgetMs,
                            const std::function<bool(int)>& wait) {
    for (int waited = 0;;) {
        ended.erase(std::remove_if(ended.begin(), ended.end(),
                                   [&host](uint32_t id) { return host.WaitForProcessEnd(id, 0); }),
                    ended.end());
        if (ended.empty() || waited >= budgetMs) return true;
        const int step = std::min(kGoneCheckMs, budgetMs - waited);
        if (!wait(step)) return false;
        waited += step;
    }
}

bool FailIfImageUnreadable(Installer& installer, const FileImage* image) {
    if (!ImageReadFailed(image)) return false;
    const HostFailure failure = image->ReadFailure();
    FailInstallation(installer, JoinTexts(kImageUnreadable, Text(FailureWords(failure))), Text(),
                     "the installer file can no longer be read: " + DescribeFailure(failure));
    return true;
}

Text SpaceShortfallLine(const SpaceShortfall& shortfall) {
    // In megabytes, rounded up for what is needed and down for what is free, so that the
    // two never read alike.
    constexpr uint64_t kMegabyte = 1024 * 1024;
    const uint64_t needed = (shortfall.needed + kMegabyte - 1) / kMegabyte;
    const uint64_t free = shortfall.free / kMegabyte;
    return JoinTexts(kStatusNoSpaceHead, Text(std::to_string(needed)), kStatusNoSpaceMiddle,
                     Text(std::to_string(free)), kStatusNoSpaceTail);
}

Text LogPathOf(Host& host, const Text& softwareName) {
    const Text folder = host.GetTemporaryFolder();
    if (folder.empty()) return {};
    const Text name = IsPlainSoftwareName(host, softwareName) ? softwareName : Text("setup");
    return JoinTexts(folder, name, "-setup.log");
}

namespace {

// Where this run's log goes: nowhere for a copy started with the rights (see
// FailInstallation).
Text LogPathFor(Installer& installer) {
    if (installer.state.ElevatedCopy) return {};
    return LogPathOf(installer.host, installer.state.Fields.SoftwareName);
}

bool WriteLog(Installer& installer, const Text& logPath, const std::vector<Text>& lines) {
    std::string log = "\xEF\xBB\xBF";  // UTF-8, marked so for editors that guess otherwise
    const auto add = [&log](const Text& line) { log += TextToUtf8(line) + "\r\n"; };
    add(JoinTexts(installer.state.Fields.SoftwareName, ": ",
                  installer.host.PathForMessages(installer.state.TargetFolder)));
    for (const Text& line : lines) add(line);
    return installer.host.WriteBytesToFile(logPath, ByteBlock(std::string_view(log)));
}

}  // namespace

bool FailInstallation(Installer& installer, const Text& firstLine, const Text& heldFile,
                      const std::string& problem, std::vector<UnrestoredFile> unrestored) {
    Host& host = installer.host;
    installer.state.InstallSucceeded = 0;
    // Taken back before a word is said, so that what the user reads is the state they see.
    const RollbackOutcome outcome =
        installer.transaction != nullptr ? installer.transaction->RollBack() : RollbackOutcome{};
    for (const UnrestoredFile& file : outcome.unrestored) unrestored.push_back(file);

    std::vector<Text> lines{firstLine};
    if (!heldFile.empty()) lines.push_back(JoinTexts(kStatusFileHeld, heldFile));
    std::vector<Text> outcomeLines;
    if (unrestored.empty()) {
        outcomeLines.emplace_back(kStatusRestored);
    } else {
        outcomeLines.emplace_back(kStatusNotRestoredHead);
        for (const UnrestoredFile& file : unrestored) {
            outcomeLines.push_back(file.backup.empty()
                                       ? host.PathForMessages(file.path)
                                       : JoinTexts(host.PathForMessages(file.path), kStatusBackupAt,
                                                   host.PathForMessages(file.backup)));
        }
    }
    // The log and standard error also get the cause in plain words: the member, the file and
    // the system's reason.
    std::vector<Text> told = lines;
    if (!problem.empty()) told.push_back(JoinTexts(kStatusCause, Text(problem)));
    told.insert(told.end(), outcomeLines.begin(), outcomeLines.end());
    lines.insert(lines.end(), outcomeLines.begin(), outcomeLines.end());
    // A copy started with the rights writes no log: its %TEMP% may lie in another account's
    // profile (an administrator's password typed in by a standard user), where the user could
    // not read it and where a per-machine installation writes nothing. Its window shows the
    // cause instead, and the first process hands on its exit code.
    const Text logPath = LogPathFor(installer);
    if (logPath.empty() && !problem.empty()) {
        lines.insert(lines.end() - static_cast<std::ptrdiff_t>(outcomeLines.size()),
                     JoinTexts(kStatusCause, Text(problem)));
    }
    if (!logPath.empty() && WriteLog(installer, logPath, told)) {
        lines.push_back(JoinTexts(kStatusLogAt, host.PathForMessages(logPath)));
        told.push_back(lines.back());
    }
    installer.state.FailureReport = told;
    // Unattended, nobody reads the window: standard error is where the cause goes.
    if (installer.state.Silent) {
        for (const Text& line : told) host.WriteErrorLine(line);
    }

    const Text& errorPage = installer.state.Fields.ErrorPageAddress;
    for (const Text& line : lines) {
        if (!AppendStatus(installer, line)) return false;
    }
    const Text hints[] = {
        kHintNoRights,
        JoinTexts(kHintRunAsAdministrator, errorPage),
        kHintCancel,
    };
    for (const Text& line : hints) {
        if (!AppendStatus(installer, line)) return false;
    }
    OpenWebPage(installer.window, errorPage);
    return true;
}

RollbackOutcome AbandonRun(Installer& installer) {
    if (installer.transaction == nullptr || !installer.transaction->Active()) return {};
    const RollbackOutcome outcome = installer.transaction->RollBack();
    std::vector<Text> lines{Text(kStatusAbandoned)};
    lines.emplace_back(outcome.complete ? kStatusRestored : kStatusNotRestoredHead);
    for (const UnrestoredFile& file : outcome.unrestored) {
        lines.push_back(file.backup.empty() ? file.path
                                            : JoinTexts(file.path, kStatusBackupAt, file.backup));
    }
    const Text logPath = LogPathFor(installer);
    if (!logPath.empty()) WriteLog(installer, logPath, lines);
    return outcome;
}

Text TargetFolderOf(Host& host, const Text& pathBoxText) {
    if (EndsWithBackslash(pathBoxText.view(), HostLeadBytes(host))) return pathBoxText;
    return JoinTexts(pathBoxText, "\\");
}

namespace {

// The folder (ending in "\\") as FindFirstFile finds it, by its path without the last
// backslash. A root ("D:\\", "\\", "\\\\server\\share\\"), which FindFirstFile never
// matches, is taken as there: RefuseLinksBelow and the extraction say when it is not.
bool FolderIsThere(Host& host, const Text& folder) {
    const std::string_view path = folder.view();
    const bool driveRoot = path.size() == 3 && path[1] == ':';
    const bool shareRoot =
        path.starts_with("\\\\") && std::count(path.begin(), path.end(), '\\') <= 4;
    if (path.size() <= 1 || driveRoot || shareRoot) return true;
    return host.FileExists(Text(path.substr(0, path.size() - 1)));
}

}  // namespace

void InstallPayload(Installer& installer, const Text& pathBoxText) {
    InstallerState& state = installer.state;
    Host& host = installer.host;
    state.TargetFolder = TargetFolderOf(host, pathBoxText);
    state.InstallSucceeded = 0;
    const InstallScope scope = state.Fields.Options.Scope;
    const std::optional<OwnInstallation> own =
        OwnInstallation::At(host, state.TargetFolder, state.Fields.SoftwareName);
    // From here every folder made and file written belongs to the run, and goes again unless
    // the run succeeds.
    installer.transaction = std::make_unique<InstallTransaction>(installer.written, host, own,
                                                                 scope, state.Fields.SoftwareName);

    // Unattended, the folder comes from /D= and nobody could have made it first: it is made
    // here, through the recorder, so that the uninstaller takes it away again when empty. (The
    // folder picker gives folders that exist; one gone since is not made again.)
    if (state.Silent) CreateFolderLevels(installer.written, state.TargetFolder);

    // The payload is extracted straight from the verified image the installer holds open:
    // no copy of it is written, so no other user can change one between its check and its
    // extraction. Below the folder, every level is opened from the folder's own handle,
    // so a level swapped for a link can't send a member elsewhere.
    if (!FolderIsThere(installer.written, state.TargetFolder) ||
        !installer.written.RefuseLinksBelow(state.TargetFolder)) {
        const HostFailure failure = host.LastFailure();
        FailInstallation(installer, kStatusWriteFailed, Text(),
                         "the folder " + host.PathForMessages(state.TargetFolder).str() +
                             " can't be opened: " + DescribeFailure(failure));
        return;
    }

    // An earlier run of this software into this folder that was cut off (the process ended,
    // the machine stopped) is taken back before anything else is done here.
    if (own) {
        const Recovery recovery =
            RecoverInterruptedRun(host, *own, scope, state.Fields.SoftwareName);
        if (recovery.found && !recovery.complete) {
            FailInstallation(installer, kStatusRecoveryFailed, Text(),
                             "an interrupted earlier run left files that could not be put back",
                             recovery.unrestored);
            return;
        }
        if (recovery.found) {
            const Text line(recovery.hadSucceeded ? kStatusRecoveredDone : kStatusRecovered);
            if (state.Silent) host.WriteErrorLine(line);
            if (!AppendStatus(installer, line)) return;
        }
    }

    if (!AppendStatus(installer, kStatusExtracting)) return;
    if (!AppendStatus(installer, kStatusUnpacking)) return;

    std::string problem;
    if (!installer.transaction->Begin(problem)) {
        // The journal is the extraction's first write: its failure is the extraction's.
        FailInstallation(installer, JoinTexts(kStatusUnpackFailed, IntegerToText(0)), Text(),
                         problem);
        return;
    }
    // The payload's first bytes tell its form: a ZIP archive, or a solid tar.xz stream.
    const int result =
        LooksLikeSolidPayload(state.Fields.PayloadZip)
            ? ExtractSolidImageToFolder(installer.zip, state.Fields.PayloadZip,
                                        state.Fields.FileList, state.TargetFolder,
                                        installer.transaction.get())
            : ExtractZipImageToFolder(installer.zip, state.Fields.PayloadZip, state.TargetFolder,
                                      installer.transaction.get());
    // A read of the installer's own file that the system failed is the cause, whatever the
    // extraction made of the bytes it did not get.
    if (result != 1 && FailIfImageUnreadable(installer, state.Fields.PayloadZip.image().get())) {
        return;
    }
    if (result != 1) {
        const std::optional<SpaceShortfall>& shortfall = installer.zip.LastShortfall();
        FailInstallation(installer,
                         shortfall ? SpaceShortfallLine(*shortfall)
                                   : JoinTexts(kStatusUnpackFailed, IntegerToText(result)),
                         installer.zip.HeldFile(), installer.zip.LastProblem());
        return;
    }
    state.InstallSucceeded = 1;
    AppendStatus(installer, kStatusUnpacked);
}

}  // namespace setup
