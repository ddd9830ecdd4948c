#include "installer/installation_run.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "archive/folder_levels.h"
#include "archive/held_files.h"
#include "host/ansi_path.h"
#include "installer/installer_controls.h"
#include "installer/web_pages.h"
#include "text/user_texts.h"

namespace setup {
namespace {

constexpr int kSettleMs = 3000;
constexpr int kStatusPauseMs = 10;

// The failure line, the file another program held when that was the cause, the hints,
// then the error page. False when the caller must stop.
bool ReportFailure(Installer& installer, const Text& firstLine, const Text& heldFile) {
    const Text& errorPage = installer.state.Fields.ErrorPageAddress;
    if (!AppendStatus(installer, firstLine)) return false;
    if (!heldFile.empty() && !AppendStatus(installer, JoinTexts(kStatusFileHeld, heldFile))) {
        return false;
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

}  // namespace

void RunInstallation(Installer& installer, const Text& pathBoxText) {
    if (!AppendStatus(installer, kStatusPreparing)) return;
    EndListedProcesses(installer, installer.state.Fields.ProcessesToEnd);
    // Ended programs need a moment to let go of their files; waiting also when nothing
    // was ended keeps every run alike.
    if (!WaitWithEvents(installer, kSettleMs)) return;
    InstallPayload(installer, pathBoxText);
}

bool AppendStatus(Installer& installer, const Text& line) {
    Text current = installer.window.GetText(controls::kDisplayBox);
    installer.window.SetText(controls::kDisplayBox, JoinTexts(current, line, "\r\n\r\n"));
    return WaitWithEvents(installer, kStatusPauseMs);
}

void EndListedProcesses(Installer& installer, const Text& list) {
    EndProcessesNamed(installer.host, list, installer.state.OwnProcessId);
}

int32_t EndProcessesNamed(Host& host, const Text& list, uint32_t ownProcessId) {
    // One snapshot, taken before the list is looked at and not refreshed.
    const std::vector<ProcessEntry> snapshot = host.ListProcesses();
    const TextList names = SplitText(list, ",");
    int32_t ended = 0;
    for (int32_t n = 1; n <= names.Count(); ++n) {
        const Text name = names.Item(n);
        for (const ProcessEntry& entry : snapshot) {
            if (CompareTexts(entry.exeName, name) != 0) continue;
            if (entry.processId == ownProcessId) continue;
            if (host.EndProcess(entry.processId)) ++ended;
        }
    }
    return ended;
}

Text TargetFolderOf(Host& host, const Text& pathBoxText) {
    if (EndsWithBackslash(pathBoxText.view(), HostLeadBytes(host))) return pathBoxText;
    return JoinTexts(pathBoxText, "\\");
}

namespace {

// The payload as the temporary archive, a view of the executable at a time: it may be many
// gigabytes. Between views the window's messages are dispatched, so that a long write does
// not leave it unanswering. A file of that name another program holds is waited for a
// while; held tells whether that is why it failed. 1 when every byte was written, else 0.
int WritePayloadFile(Host& host, const Text& path, const ImageBytes& payload, bool& held) {
    held = false;
    if (path.empty()) return 0;
    constexpr uint32_t kNormalAttributes = 0x80;
    std::unique_ptr<HostFile> file = CreateFileRetrying(host, path, kNormalAttributes);
    if (file == nullptr) {
        held = host.LastFailure().kind == FailureKind::Held;
        return 0;
    }
    int64_t done = 0;
    const bool written = payload.ForEachPiece([&](std::span<const uint8_t> piece) {
        if (done > 0) host.DelayWithEvents(1);
        const auto size = static_cast<int64_t>(piece.size());
        done += size;
        return file->Write(piece.data(), size) == size;
    });
    return written && file->Finish() ? 1 : 0;
}

// Removes the temporary archive. One that stays held, or can't be removed for another
// reason, is left for Windows to remove at the next start, and the status says where it
// is. False when the caller must stop.
bool RemoveTemporaryArchive(Installer& installer, const Text& path) {
    Host& host = installer.host;
    if (RemoveFileRetrying(host, path) || host.LastFailure().kind == FailureKind::NotFound) {
        return true;
    }
    if (host.RemoveFileAtRestart(path)) {
        return AppendStatus(installer, JoinTexts(kStatusArchiveRemovedAtRestart, path));
    }
    // Arranging that needs administrator rights.
    return AppendStatus(installer, JoinTexts(kStatusArchiveNotRemoved, path));
}

}  // namespace

void InstallPayload(Installer& installer, const Text& pathBoxText) {
    InstallerState& state = installer.state;
    state.TargetFolder = TargetFolderOf(installer.host, pathBoxText);
    const Text archivePath =
        JoinTexts(state.TargetFolder, state.Fields.SoftwareName, kTemporaryArchiveName);

    // Unattended, the folder comes from /D= and nobody could have made it first: it is made
    // here, through the recorder, so that the uninstaller takes it away again when empty. (The
    // folder picker gives folders that exist.)
    if (state.Silent) CreateFolderLevels(installer.written, state.TargetFolder);

    state.InstallSucceeded = 0;
    bool archiveHeld = false;
    state.InstallSucceeded =
        WritePayloadFile(installer.host, archivePath, state.Fields.PayloadZip, archiveHeld);
    if (state.InstallSucceeded != 1) {
        // Whatever the failed write left behind stays: it may not be ours to remove.
        ReportFailure(installer, kStatusWriteFailed, archiveHeld ? archivePath : Text());
        return;
    }

    if (!AppendStatus(installer, kStatusExtracting)) return;
    if (!AppendStatus(installer, kStatusUnpacking)) return;

    state.InstallSucceeded = 0;
    const int result = ExtractZipToFolder(installer.zip, archivePath, state.TargetFolder);
    state.InstallSucceeded = result == 1 ? 1 : 0;

    const bool goOn =
        result == 1
            ? AppendStatus(installer, kStatusUnpacked)
            : ReportFailure(installer, JoinTexts(kStatusUnpackFailed, IntegerToText(result)),
                            installer.zip.HeldFile());
    if (!goOn) return;
    RemoveTemporaryArchive(installer, archivePath);
}

}  // namespace setup
