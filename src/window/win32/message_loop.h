// The message loop of the installer's windows, and the keyboard handling they share with
// every other place that dispatches messages (waits that keep the window alive).
#pragma once

#include <windows.h>

namespace setup::win32 {

// Keys the way the window expects them: Tab and Shift+Tab move the focus, Esc closes,
// Enter does nothing. True when msg has been dealt with and must not be dispatched.
bool TranslateWindowMessage(MSG& msg);

// Dispatches messages until no window of the installer is left (or WM_QUIT arrives). The
// windows are Unicode ones: messages are taken and dispatched with the W functions, so a
// character typed reaches them whole whatever the system's code page.
void RunMessageLoop();

// Bookkeeping of the installer's top-level windows, kept by Win32Window.
void RegisterInstallerWindow(HWND hwnd);
// Forgets hwnd; when it was the last one, posts WM_QUIT to end the loop.
void UnregisterInstallerWindow(HWND hwnd);
bool IsInstallerWindow(HWND hwnd);

}  // namespace setup::win32
