// Administrator rights: whether the process has them, and this executable started once more
// with them after the system's consent prompt. (Whether a folder needs them is asked with the
// file calls, in win32_host.cpp: the probe goes by the paths the writes use.)
#include "host/win32/win32_host.h"
// After windows.h:
#include <shellapi.h>

#include <string>
#include <vector>

#include "host/win32/desktop_shell.h"
#include "host/win32/program_start.h"
#include "host/win32/wide.h"

namespace setup {
namespace {

std::wstring OwnPath() {
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), 32768));
    return path;
}

}  // namespace

bool Win32Host::IsElevated() { return ProcessIsElevated(); }

// The machine's uninstall entries (the Uninstall key below HKLM\SOFTWARE\Microsoft\Windows)
// grant writing to Administrators and SYSTEM only, and the stub's manifest
// (asInvoker) switches registry virtualization off, so a process without an elevated token
// is refused there. The user's own hive is the user's. Asked of the token rather than by a
// trial write, which would leave a key behind for a moment in the machine's registry.
bool Win32Host::CanWriteRegistryRoot(uintptr_t root) {
    return root != kRootLocalMachine || ProcessIsElevated();
}

Host::ElevatedStart Win32Host::StartElevatedCopy(const std::vector<Text>& arguments) {
    std::wstring parameters;
    for (const Text& argument : arguments) {
        if (!parameters.empty()) parameters += L' ';
        parameters += QuotedArgument(Wide(argument));
    }
    const std::wstring path = OwnPath();
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    // No zone check: a file downloaded from the Internet (marked so by its browser) would
    // otherwise bring up "Open File - Security Warning" a second time, in front of the
    // consent prompt. The user has already chosen to run this very file, once warned, and
    // the copy runs the package this process has verified.
    info.fMask =
        SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOZONECHECKS;
    // The prompt belongs to the installer's window, so it comes up in front of it.
    info.hwnd = ::GetActiveWindow();
    info.lpVerb = L"runas";
    info.lpFile = path.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) {
        return ::GetLastError() == ERROR_CANCELLED ? ElevatedStart::Declined
                                                   : ElevatedStart::Failed;
    }
    if (info.hProcess == nullptr) return ElevatedStart::Failed;
    elevatedCopy_ = UniqueKernelHandle(info.hProcess);
    return ElevatedStart::Started;
}

int Win32Host::WaitForElevatedCopy() {
    if (!elevatedCopy_) return 1;
    WaitDispatching(elevatedCopy_.get(), 0);
    DWORD code = 1;
    if (!::GetExitCodeProcess(elevatedCopy_.get(), &code) || code == STILL_ACTIVE) code = 1;
    elevatedCopy_.reset();
    return static_cast<int>(code);
}

Text Win32Host::GetArgumentsText() {
    // The program's name ends as CommandLineToArgvW ends it: at the closing quote, or at
    // the first blank or tab.
    std::wstring program, arguments;
    SplitCommandLine(::GetCommandLineW(), program, arguments);
    return FromWide(arguments);
}

std::vector<Text> Win32Host::GetArguments() {
    std::vector<Text> arguments;
    int count = 0;
    LPWSTR* list = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (list == nullptr) return arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(FromWide(list[i]));
    ::LocalFree(list);
    return arguments;
}

}  // namespace setup
