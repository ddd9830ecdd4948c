#include "installer/installation_run.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "archive/folder_levels.h"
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
    state.TargetFolder = TargetFolderOf(installer.host, pathBoxText);

    // Unattended, the folder comes from /D= and nobody could have made it first: it is made
    // here, through the recorder, so that the uninstaller takes it away again when empty. (The
    // folder picker gives folders that exist; one gone since is not made again.)
    if (state.Silent) CreateFolderLevels(installer.written, state.TargetFolder);

    // The payload is extracted straight from the verified image the installer holds open:
    // no copy of it is written, so no other user can change one between its check and its
    // extraction. Below the folder, every level is opened from the folder's own handle,
    // so a level swapped for a link can't send a member elsewhere.
    state.InstallSucceeded = 0;
    if (!FolderIsThere(installer.written, state.TargetFolder) ||
        !installer.written.RefuseLinksBelow(state.TargetFolder)) {
        ReportFailure(installer, kStatusWriteFailed, Text());
        return;
    }

    if (!AppendStatus(installer, kStatusExtracting)) return;
    if (!AppendStatus(installer, kStatusUnpacking)) return;

    const int result =
        ExtractZipImageToFolder(installer.zip, state.Fields.PayloadZip, state.TargetFolder);
    state.InstallSucceeded = result == 1 ? 1 : 0;

    if (result == 1) {
        AppendStatus(installer, kStatusUnpacked);
    } else {
        ReportFailure(installer, JoinTexts(kStatusUnpackFailed, IntegerToText(result)),
                      installer.zip.HeldFile());
    }
}

}  // namespace setup
