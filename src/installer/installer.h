// What every installer procedure works on: the host, the window, the process-wide record
// and the window's ZIP component, plus the one rule about waiting.
//
// Every wait dispatches window events, so a handler may find afterwards that the program
// is ending (the cancel button ran ExitProgram, which a simulated host returns from) or
// that the user closed the window. It must then stop at once: later code must neither
// touch the destroyed window nor go on writing files. WaitWithEvents answers whether the
// caller may go on.
#pragma once

#include "archive/zip_component.h"
#include "host/host.h"
#include <memory>

#include "installer/install_transaction.h"
#include "installer/installer_state.h"
#include "installer/write_recorder.h"
#include "window/window.h"

namespace setup {

struct Installer {
    // Binds the ZIP component's progress to the window's ExtractProgress event, which the
    // description routes to HandleExtractProgress.
    Installer(Host& host, Window& window);
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;

    Host& host;
    Window& window;
    InstallerState state;
    WriteRecorder written;  // what the extraction created, for the uninstaller
    ZipComponent zip;       // the window's "ZIP压缩"; writes through `written`
    // The run under way, from the first write to its end: taken back unless it finishes
    // (install_transaction.h), also when the program ends half-way.
    std::unique_ptr<InstallTransaction> transaction;
    bool leaving = false;  // ExitProgram has been called
};

// Ends the program with exit code 0 (the host runs the shut-down routine once). The
// Windows host never returns; callers return right after it for the simulated one.
void LeaveProgram(Installer& installer);

// False once the program is ending or its window is gone.
bool StillRunning(const Installer& installer);

// DelayWithEvents, then StillRunning.
bool WaitWithEvents(Installer& installer, int milliseconds);

}  // namespace setup
