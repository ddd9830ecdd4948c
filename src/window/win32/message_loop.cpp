#include "window/win32/message_loop.h"

#include <algorithm>
#include <vector>

namespace setup::win32 {
namespace {

// Only the user-interface thread creates and destroys these windows.
std::vector<HWND>& LiveWindows() {
    static std::vector<HWND> windows;
    return windows;
}

}  // namespace

void RegisterInstallerWindow(HWND hwnd) { LiveWindows().push_back(hwnd); }

void UnregisterInstallerWindow(HWND hwnd) {
    auto& windows = LiveWindows();
    auto found = std::find(windows.begin(), windows.end(), hwnd);
    if (found == windows.end()) return;
    windows.erase(found);
    if (windows.empty()) PostQuitMessage(0);
}

bool IsInstallerWindow(HWND hwnd) {
    const auto& windows = LiveWindows();
    return std::find(windows.begin(), windows.end(), hwnd) != windows.end();
}

bool TranslateWindowMessage(MSG& msg) {
    if (msg.hwnd == nullptr) return false;
    HWND root = GetAncestor(msg.hwnd, GA_ROOT);
    if (!IsInstallerWindow(root)) return false;
    bool enter = (msg.message == WM_KEYDOWN || msg.message == WM_KEYUP) && msg.wParam == VK_RETURN;
    enter = enter || (msg.message == WM_CHAR && msg.wParam == '\r');
    if (enter) return true;
    // Tab, Shift+Tab and Esc (which arrives as IDCANCEL) the way dialogs have them.
    return IsDialogMessageW(root, &msg) != FALSE;
}

void RunMessageLoop() {
    if (LiveWindows().empty()) return;
    // The last window's destruction posts WM_QUIT, which ends this loop.
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (TranslateWindowMessage(msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace setup::win32
