#include "window/win32/web_page_opener.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/registry_api.h"
#include "host/win32/desktop_shell.h"
#include "host/win32/program_start.h"
#include "host/win32/wide.h"
#include "window/browser_command.h"

namespace setup::win32 {
namespace {

// The longest value read, in UTF-16 characters: what fits a MAX_PATH buffer with its
// terminator. A longer command is taken for an unreadable one.
constexpr size_t kLongestValue = MAX_PATH - 1;

// The default value of HKEY_CLASSES_ROOT\subKey; the empty text when the key or its value
// cannot be read or the value is too long.
Text ClassesRootDefault(RegistryApi& registry, const Text& subKey) {
    RegKey key = 0;
    if (registry.OpenKey(kRootClassesRoot, subKey, 0, KEY_QUERY_VALUE, key) != ERROR_SUCCESS) {
        return Text();
    }
    uint32_t size = 0;
    std::vector<uint8_t> value;
    int32_t status = registry.QueryValue(key, Text(), nullptr, size);
    if (status == ERROR_SUCCESS) {
        value.resize(size);
        status = registry.QueryValue(key, Text(), value.data(), size);
    }
    registry.CloseKey(key);
    if (status != ERROR_SUCCESS) return Text();
    // A text value comes with its terminating zero; it ends at the first zero.
    const std::string_view bytes(reinterpret_cast<const char*>(value.data()), value.size());
    const Text command(bytes.substr(0, bytes.find('\0')));
    if (Wide(command).size() > kLongestValue) return Text();
    return command;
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
    const std::unique_ptr<RegistryApi> registry = MakeWin32Registry();
    Text browserClass = ClassesRootDefault(*registry, ".htm");
    if (browserClass.empty()) return;
    Text command =
        ClassesRootDefault(*registry, Text(browserClass.str() + "\\shell\\open\\command"));
    if (command.empty()) return;
    // The browser's own command with the address put in, started as WinExec would start it;
    // the process is left to itself.
    StartProgram(Wide(BrowserCommandLine(command, address)), std::wstring(), SW_SHOW);
}

}  // namespace setup::win32
