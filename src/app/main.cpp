// The stub's entry: the Windows host and the real window under the portable installer
// flow.
#include <windows.h>

#include <memory>

#include "host/win32/system_library.h"
#include "host/win32/win32_host.h"
#include "installer/start_up.h"
#include "installer/stub_run.h"
#include "window/win32/message_loop.h"
#include "window/win32/win32_window.h"
#include "window/window_description.h"

namespace {

int RunStub() {
    // COM for shell links and the folder picker, and the executable's own folder as the
    // current folder, which the installed program inherits. A failure of either shows only
    // where it is used, so the installer goes on.
    setup::InitialiseHostProcess();
    setup::Win32Host host;
    // Inside the run's waits the keys must work as in the message loop: Tab, Shift+Tab,
    // Esc closing the window, Enter doing nothing.
    host.SetMessageFilter(
        [](MSG& message) { return setup::win32::TranslateWindowMessage(message); });
    // An uninstaller, an unattended run and the uninstaller's clean-up copy need no window.
    return setup::RunStub(host, [&host] {
        std::unique_ptr<setup::win32::Win32Window> window =
            setup::win32::Win32Window::Create(setup::InstallerWindowDescription());
        if (!window) return 0;
        return setup::RunInstaller(host, *window, [] { setup::win32::RunMessageLoop(); });
    });
}

}  // namespace

// The stub is built without exceptions (src/CMakeLists.txt), so nothing can leave WinMain
// by a throw. A build that turns them on still lets nothing out: the process then ends like
// every other way out, with exit code 0.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // Before anything can load a DLL: the installer's folder is a download folder, and a
    // DLL planted there must never be taken for a system one.
    setup::RestrictLibrarySearchToSystemFolder();
#if defined(__cpp_exceptions)
    try {
        return RunStub();
    } catch (...) {
        return 0;
    }
#else
    return RunStub();
#endif
}
