// The installer's entry, its start-up handler and the binding of every handler.
#pragma once

#include <functional>

#include "host/host.h"
#include "installer/installer.h"
#include "window/window.h"

namespace setup {

// The window's created event, before the window is first shown: the own process id, the
// package (a refused package ends the program here), the proposed folder in the path box,
// and the licence page's caption, text, icon and cover.
void InitialiseInstaller(Installer& installer);

// Registers every handler under the name the window description binds it to.
void BindInstallerHandlers(Installer& installer);

// The portable entry: registers ReleaseInstallerState as the shut-down routine, binds the
// handlers, opens the window (InitialiseInstaller runs before it is shown) and runs
// runMessageLoop, which returns once the installer has no window left. Every way out runs
// the shut-down routine exactly once; the answer is the exit code, always 0.
//
// A test passes a script that drives the window as the user would; Windows passes the real
// message loop.
int RunInstaller(Installer& installer, const std::function<void()>& runMessageLoop);
int RunInstaller(Host& host, Window& window, const std::function<void()>& runMessageLoop);

}  // namespace setup
