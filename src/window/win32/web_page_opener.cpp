#include "window/win32/web_page_opener.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

#include "window/browser_command.h"

namespace setup::win32 {
namespace {

// The default value of HKEY_CLASSES_ROOT\subKey, read into at most 260 bytes; the empty
// text when the key or its value cannot be read.
Text ClassesRootDefault(const std::string& subKey) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return Text();
    }
    char value[261] = {};  // one spare byte: the registry does not promise a terminator
    DWORD size = 260;
    DWORD type = 0;
    LONG status =
        RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return Text();
    return Text(std::string_view(value, size));  // stops at the first zero byte
}

}  // namespace

void OpenWebAddress(const Text& address) {
    if (address.empty()) return;
    auto opened = reinterpret_cast<INT_PTR>(
        ShellExecuteA(nullptr, "open", address.c_str(), nullptr, nullptr, SW_SHOW));
    if (opened > 32) return;
    Text browserClass = ClassesRootDefault(".htm");
    if (browserClass.empty()) return;
    Text command = ClassesRootDefault(browserClass.str() + "\\shell\\open\\command");
    if (command.empty()) return;
    WinExec(BrowserCommandLine(command, address).c_str(), SW_SHOW);
}

}  // namespace setup::win32
