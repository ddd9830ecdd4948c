#include "installer/page_flow.h"

#include "installer/installation_run.h"
#include "installer/installer_controls.h"
#include "installer/rights.h"
#include "installer/shortcut_and_launch.h"
#include "installer/web_pages.h"
#include "text/user_texts.h"

namespace setup {
namespace {

constexpr int32_t kInstallPageDisplayHeight = 216;

}  // namespace

void HandleAcceptInstall(Installer& installer) {
    Window& window = installer.window;
    const Text caption = window.GetText(controls::kAcceptButton);
    if (CompareTexts(caption, kCaptionAccept) == 0) {
        ShowInstallPage(installer);
        return;
    }
    if (CompareTexts(caption, kCaptionInstall) != 0) return;

    const Text pathBoxText = window.GetText(controls::kPathBox);
    // A folder that needs administrator rights gets them first, or nothing happens here.
    if (!EnsureRightsFor(installer, pathBoxText)) return;
    // Disabled first and never enabled again: a run happens at most once.
    window.SetEnabled(controls::kAcceptButton, false);
    window.SetText(controls::kDisplayBox, Text());
    RunInstallation(installer, pathBoxText);
    if (!StillRunning(installer)) return;
    if (installer.state.InstallSucceeded == 1) CreateShortcutAndLaunch(installer);
}

void ShowInstallPage(Installer& installer) {
    Window& window = installer.window;
    window.SetMeasure(controls::kDisplayBox, Measure::Height, kInstallPageDisplayHeight);
    const int32_t top = window.GetMeasure(controls::kDisplayBox, Measure::Top);
    const int32_t height = window.GetMeasure(controls::kDisplayBox, Measure::Height);
    const int32_t left = window.GetMeasure(controls::kDisplayBox, Measure::Left);
    window.SetMeasure(controls::kFolderPanel, Measure::Left, left);
    window.SetMeasure(controls::kFolderPanel, Measure::Top, top + height);
    window.SetVisible(controls::kFolderPanel, true);
    window.SetText(controls::kAcceptButton, kCaptionInstall);
    window.SetText(controls::kRejectButton, kCaptionCancel);
    window.SetText(window.Description().window.name, installer.state.Fields.InstallTitle);
    window.SetText(controls::kDisplayBox, installer.state.Fields.InstallText);
}

void HandleRejectCancel(Installer& installer) { LeaveProgram(installer); }

void HandleBrowse(Installer& installer) {
    const Text folder = installer.host.BrowseForFolder(kBrowsePrompt);
    if (folder.empty()) return;
    installer.window.SetText(controls::kPathBox, folder);
}

void HandleCoverRelease(Installer& installer) { OpenWebPage(installer.window, HomePageAddress()); }

void HandleExtractProgress(Installer& installer, int32_t percent) {
    installer.window.SetPosition(controls::kProgressBar, percent);
}

}  // namespace setup
