#include "installer/start_up.h"

#include <optional>

#include "installer/folder_proposal.h"
#include "installer/installation_run.h"
#include "installer/installer_controls.h"
#include "installer/page_flow.h"
#include "installer/rights.h"
#include "installer/run_arguments.h"
#include "package/package_reader.h"

namespace setup {

namespace {

constexpr int kErrorIconFlags = 16;  // MB_ICONERROR

// Tells the user why the package is refused, in the check's own words, and ends the program:
// the error box and exit code 0, or with /S the line on standard error and the exit code of a
// refused package. A host that comes back from ExitProgram (the simulated one) must still
// never see the window shown.
void RefusePackage(Installer& installer, const PackageCheck& check) {
    Host& host = installer.host;
    InstallerState& state = installer.state;
    state.Refusal = check.message;
    if (state.Silent) {
        host.WriteErrorLine(check.message);
    } else {
        host.ShowMessageBox(check.message, kErrorIconFlags, check.title);
    }
    host.ExitProgram(state.Silent ? kExitRefused : kExitSuccess);
    installer.leaving = true;
    installer.window.Close();
}

}  // namespace

void InitialiseInstaller(Installer& installer) {
    Host& host = installer.host;
    Window& window = installer.window;
    InstallerState& state = installer.state;

    state.OwnProcessId = window.Handle() != nullptr ? host.GetOwnProcessIdFromWindow(window.Handle())
                                                    : host.GetOwnProcessId();
    const PackageCheck check = ReadSetupPackage(host, state.Fields);
    if (!check.Accepted()) {
        RefusePackage(installer, check);
        return;
    }
    installer.written.Record(state.Fields.Options.Uninstall.Enabled);
    // A copy started with administrator rights installs into the folder it was given; /D=
    // names the folder instead of the proposal.
    const RunArguments arguments = ParseRunArguments(host.GetArguments(), host.GetArgumentsText());
    state.ElevatedCopy = arguments.elevatedFolder.has_value();
    const Text folder = arguments.elevatedFolder ? *arguments.elevatedFolder
                        : arguments.folder        ? *arguments.folder
                                                  : ProposeInstallFolder(host, state.Fields.SoftwareName,
                                                                         state.Fields.Options.Scope);
    window.SetText(controls::kPathBox, folder);
    window.SetText(window.Description().window.name, state.Fields.LicenseTitle);
    window.SetText(controls::kDisplayBox, state.Fields.LicenseText);
    // An empty or unreadable icon or cover leaves the window without it.
    window.SetIcon(state.Fields.IconImage);
    window.SetPicture(controls::kCoverCanvas, state.Fields.CoverImage);
}

void BindInstallerHandlers(Installer& installer) {
    Window& window = installer.window;
    Installer* self = &installer;
    window.BindHandler(handlers::kInitialiseInstaller,
                       [self](const Event&) { InitialiseInstaller(*self); });
    window.BindHandler(handlers::kHandleAcceptInstall,
                       [self](const Event&) { HandleAcceptInstall(*self); });
    window.BindHandler(handlers::kHandleRejectCancel,
                       [self](const Event&) { HandleRejectCancel(*self); });
    window.BindHandler(handlers::kHandleBrowse, [self](const Event&) { HandleBrowse(*self); });
    window.BindHandler(handlers::kHandleCoverRelease,
                       [self](const Event&) { HandleCoverRelease(*self); });
    window.BindHandler(handlers::kHandleExtractProgress,
                       [self](const Event& event) { HandleExtractProgress(*self, event.value); });
}

int RunInstaller(Installer& installer, const std::function<void()>& runMessageLoop) {
    Installer* self = &installer;
    // However the program ends, a run it left half-way is taken back first.
    installer.host.SetShutdownRoutine([self] {
        AbandonRun(*self);
        ReleaseInstallerState(self->state);
    });
    BindInstallerHandlers(installer);
    installer.window.Open();
    // The copy with the rights goes on where the first one stopped: the licence was
    // accepted and the folder chosen there.
    if (StillRunning(installer) && installer.state.ElevatedCopy) {
        HandleAcceptInstall(installer);
        if (StillRunning(installer)) HandleAcceptInstall(installer);
    }
    if (StillRunning(installer)) runMessageLoop();
    // Closing the window ends the loop and comes here; every other way out has run the
    // routine already through ExitProgram, and it runs only once.
    installer.host.RunShutdownRoutine();
    return 0;
}

int RunInstaller(Host& host, Window& window, const std::function<void()>& runMessageLoop) {
    Installer installer(host, window);
    return RunInstaller(installer, runMessageLoop);
}

}  // namespace setup
