/*
 * Starts a program as the desktop user by way of Explorer. DesktopShellDispatch walks from the
 * shell windows to the desktop's IShellDispatch2 and returns false at the first step that fails,
 * and StartThroughDesktopShell hands the file, arguments and folder to its ShellExecute.
 * ProcessIsElevated reads the token's elevation, and SplitCommandLine turns a CreateProcess
 * command line into the separate program and arguments that ShellExecute takes.
 */
#include "host/win32/desktop_shell.h"

#include <windows.h>
// After windows.h:
#include <exdisp.h>
#include <oleauto.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shlwapi.h>

#include "host/win32/com_ptr.h"
#include "host/win32/win32_handles.h"

namespace setup {
namespace {

// A VARIANT holding a string for the call, freed afterwards.
class VariantText {
  public:
    // An empty text leaves the variant VT_EMPTY, so ShellExecute sees the argument as not given
    // rather than as an empty string.
    explicit VariantText(const std::wstring& text) {
        ::VariantInit(&value_);
        if (!text.empty()) {
            value_.vt = VT_BSTR;
            value_.bstrVal = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        }
    }
    ~VariantText() { ::VariantClear(&value_); }
    VariantText(const VariantText&) = delete;
    VariantText& operator=(const VariantText&) = delete;
    const VARIANT& get() const { return value_; }

  private:
    VARIANT value_;
};

// The desktop's shell automation object, reached through the desktop's folder view.
bool DesktopShellDispatch(ComPtr<IShellDispatch2>& dispatch) {
    ComPtr<IShellWindows> windows;
    if (FAILED(::CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER,
                                  IID_IShellWindows, windows.outVoid()))) {
        return false;
    }
    VARIANT location;
    ::VariantInit(&location);
    long desktopWindow = 0;
    ComPtr<IDispatch> desktop;
    // Both locations stay VT_EMPTY, since SWC_DESKTOP needs none; only S_OK means the desktop
    // window was found, so S_FALSE fails here too.
    if (windows->FindWindowSW(&location, &location, SWC_DESKTOP, &desktopWindow, SWFO_NEEDDISPATCH,
                              desktop.out()) != S_OK ||
        !desktop) {
        return false;
    }
    ComPtr<IShellBrowser> browser;
    // From the desktop's dispatch object to its browser, then its active view, then the view's
    // background object, whose IShellFolderViewDual leads to the shell's Application object.
    if (FAILED(::IUnknown_QueryService(desktop.get(), SID_STopLevelBrowser, IID_IShellBrowser,
                                       browser.outVoid()))) {
        return false;
    }
    ComPtr<IShellView> view;
    if (FAILED(browser->QueryActiveShellView(view.out()))) {
        return false;
    }
    ComPtr<IDispatch> background;
    if (FAILED(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.outVoid()))) {
        return false;
    }
    ComPtr<IShellFolderViewDual> folderView;
    if (FAILED(background->QueryInterface(IID_IShellFolderViewDual, folderView.outVoid()))) {
        return false;
    }
    ComPtr<IDispatch> application;
    if (FAILED(folderView->get_Application(application.out()))) {
        return false;
    }
    return SUCCEEDED(application->QueryInterface(IID_IShellDispatch2, dispatch.outVoid()));
}

}  // namespace

bool ProcessIsElevated() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    // Closes the token on every return; a token that can't be opened or read counts as not
    // elevated.
    UniqueKernelHandle owner(token);
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    return ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
           elevation.TokenIsElevated != 0;
}

bool StartThroughDesktopShell(const std::wstring& file, const std::wstring& arguments,
                              const std::wstring& folder) {
    ComPtr<IShellDispatch2> shell;
    if (!DesktopShellDispatch(shell)) return false;
    // Freed by hand after the call, as nothing wraps it.
    BSTR fileText = ::SysAllocStringLen(file.data(), static_cast<UINT>(file.size()));
    if (fileText == nullptr) return false;
    VariantText args(arguments), dir(folder), operation(L""), show(L"");
    VARIANT showNormal;
    ::VariantInit(&showNormal);
    showNormal.vt = VT_I4;
    showNormal.lVal = SW_SHOWNORMAL;
    const HRESULT result =
        shell->ShellExecute(fileText, args.get(), dir.get(), operation.get(), showNormal);
    ::SysFreeString(fileText);
    return SUCCEEDED(result);
}

void SplitCommandLine(const std::wstring& commandLine, std::wstring& program,
                      std::wstring& arguments) {
    size_t end = 0;
    // A quoted program ends at the next quote, or runs to the end when none closes it: "C:\a
    // b\x.exe"  -q gives C:\a b\x.exe and -q.
    if (!commandLine.empty() && commandLine[0] == L'"') {
        const size_t close = commandLine.find(L'"', 1);
        program =
            commandLine.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
        end = close == std::wstring::npos ? commandLine.size() : close + 1;
    } else {
        // Unquoted, the program ends at the first space or tab; an empty line gives an empty
        // program and no arguments.
        end = commandLine.find_first_of(L" \t");
        if (end == std::wstring::npos) end = commandLine.size();
        program = commandLine.substr(0, end);
    }
    const size_t rest = commandLine.find_first_not_of(L" \t", end);
    arguments = rest == std::wstring::npos ? std::wstring() : commandLine.substr(rest);
}

}  // namespace setup
