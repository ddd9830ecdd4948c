// What the stub does when it starts, by what it carries and how it was started: remove an
// uninstaller (/remove-uninstaller), uninstall (it carries an uninstall record), install
// unattended (/S), or install with its window.
#pragma once

#include <functional>

#include "host/host.h"
#include "installer/run_arguments.h"

namespace setup {

// runWithWindow: the installer with its window (RunInstaller with the real window and
// message loop on Windows). The answer is the process's exit code.
int RunStub(Host& host, const std::function<int()>& runWithWindow);

// The installation with /S: no window (the same flow drives a window that is never shown),
// no question, no program started afterwards, no web page opened. The folder is /D=, or the
// proposal. A refused package goes to standard error. The answer is a RunExitCode: 1 for a
// refused package, 2 when the rights prompt was declined, 3 when the run failed, 4 for a /D=
// that names no absolute folder, 0 for an installation.
int RunSilentInstallation(Host& host, const RunArguments& arguments);

}  // namespace setup
