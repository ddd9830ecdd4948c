#include "window/win32/web_page_opener.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

#include "host/win32/desktop_shell.h"
#include "host/win32/wide.h"
#include "window/browser_command.h"

namespace setup::win32 {
namespace {

// The default value of HKEY_CLASSES_ROOT\subKey, at most 260 characters; the empty text when
// the key or its value cannot be read.
Text ClassesRootDefault(const Text& subKey) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, Wide(subKey).c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return Text();
    }
    wchar_t value[261] = {};  // one spare character: the registry does not promise a terminator
    DWORD size = 260 * sizeof(wchar_t);
    DWORD type = 0;
    LONG status =
        RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return Text();
    return FromWide(value);  // stops at the first zero
}

}  // namespace

void OpenWebAddress(const Text& address) {
    if (address.empty()) return;
    // An installer with administrator rights opens the page as the user at the desktop,
    // in the user's own browser session.
    if (ProcessIsElevated() && StartThroughDesktopShell(Wide(address), L"", L"")) return;
    auto opened = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", Wide(address).c_str(), nullptr, nullptr, SW_SHOW));
    if (opened > 32) return;
    Text browserClass = ClassesRootDefault(".htm");
    if (browserClass.empty()) return;
    Text command = ClassesRootDefault(Text(browserClass.str() + "\\shell\\open\\command"));
    if (command.empty()) return;
    // The browser's own command with the address put in, started as WinExec would start it.
    std::wstring line = Wide(BrowserCommandLine(command, address));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION started = {};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &started)) {
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
}

}  // namespace setup::win32
