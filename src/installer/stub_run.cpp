#include "installer/stub_run.h"

#include "host/forwarding_host.h"
#include "installer/folder_proposal.h"
#include "installer/installer_controls.h"
#include "installer/start_up.h"
#include "installer/uninstaller.h"
#include "text/user_texts.h"
#include "window/headless/headless_window.h"
#include "window/window_description.h"

namespace setup {
namespace {

// The host of an unattended run: what would be a message box goes to standard error, and
// the end of an installation that fell short gets its own exit code.
class UnattendedHost final : public ForwardingHost {
  public:
    using ForwardingHost::ForwardingHost;
    void Watch(const InstallerState* state) { state_ = state; }

    int ShowMessageBox(const Text& text, int, const Text&) override {
        Inner().WriteErrorLine(text);
        return 1;  // IDOK
    }
    Text BrowseForFolder(const Text&) override { return Text(); }
    bool ShellOpen(const Text&) override { return false; }
    void ExitProgram(int code) override {
        if (code == kExitSuccess && state_ != nullptr && state_->InstallSucceeded == 1 &&
                   !state_->Shortfalls.empty()) {
            code = kExitIncomplete;
        }
        Inner().ExitProgram(code);
    }

  private:
    const InstallerState* state_ = nullptr;
};

int ExitCodeOf(const InstallerState& state) {
    if (!state.Refusal.empty()) return kExitRefused;
    if (state.FolderRefused) return kExitFolderNeedsRights;
    if (state.RightsDeclined) return kExitCancelled;
    if (state.InstallSucceeded != 1) return kExitFailed;
    return state.Shortfalls.empty() ? kExitSuccess : kExitIncomplete;
}

}  // namespace

int RunSilentInstallation(Host& host, const RunArguments& arguments) {
    UnattendedHost unattended(host);
    if (arguments.folder && !IsAbsoluteFolder(host, *arguments.folder)) {
        host.WriteErrorLine(kBadFolderArgument);
        return kExitBadCommandLine;
    }
    HeadlessWindow window(InstallerWindowDescription());
    Installer installer(unattended, window);
    installer.state.Silent = true;
    unattended.Watch(&installer.state);
    RunInstaller(installer, [&] {
        // Start-up has put /D= or the proposal into the path box.
        window.Click(controls::kAcceptButton);  // the licence page
        window.Click(controls::kAcceptButton);  // the install page: installs
        // A run that failed leaves the window open for the user, whom there is none.
        if (window.IsOpen()) window.Close();
    });
    return ExitCodeOf(installer.state);
}

int RunStub(Host& host, const std::function<int()>& runWithWindow) {
    const RunArguments arguments = ParseRunArguments(host.GetArguments(), host.GetArgumentsText());
    if (arguments.removal) return RunRemovalHelper(host, *arguments.removal);
    if (IsUninstaller(host)) return RunUninstaller(host, arguments);
    if (arguments.silent) return RunSilentInstallation(host, arguments);
    return runWithWindow();
}

}  // namespace setup
