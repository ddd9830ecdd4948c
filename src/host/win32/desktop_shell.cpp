#include "host/win32/desktop_shell.h"

#include <windows.h>
// After windows.h:
#include <exdisp.h>
#include <oleauto.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shlwapi.h>

#include "host/win32/win32_handles.h"

namespace setup {
namespace {

// A VARIANT holding a string for the call, freed afterwards.
class VariantText {
  public:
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
bool DesktopShellDispatch(ComRef<IShellDispatch2>& dispatch) {
    ComRef<IShellWindows> windows;
    if (FAILED(::CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER,
                                  IID_IShellWindows, windows.Receive()))) {
        return false;
    }
    VARIANT location;
    ::VariantInit(&location);
    long desktopWindow = 0;
    ComRef<IDispatch> desktop;
    if (windows->FindWindowSW(&location, &location, SWC_DESKTOP, &desktopWindow,
                              SWFO_NEEDDISPATCH,
                              reinterpret_cast<IDispatch**>(desktop.Receive())) != S_OK ||
        !desktop) {
        return false;
    }
    ComRef<IShellBrowser> browser;
    if (FAILED(::IUnknown_QueryService(desktop.get(), SID_STopLevelBrowser, IID_IShellBrowser,
                                       browser.Receive()))) {
        return false;
    }
    ComRef<IShellView> view;
    if (FAILED(browser->QueryActiveShellView(reinterpret_cast<IShellView**>(view.Receive())))) {
        return false;
    }
    ComRef<IDispatch> background;
    if (FAILED(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.Receive()))) {
        return false;
    }
    ComRef<IShellFolderViewDual> folderView;
    if (FAILED(background->QueryInterface(IID_IShellFolderViewDual, folderView.Receive()))) {
        return false;
    }
    ComRef<IDispatch> application;
    if (FAILED(folderView->get_Application(reinterpret_cast<IDispatch**>(application.Receive())))) {
        return false;
    }
    return SUCCEEDED(application->QueryInterface(IID_IShellDispatch2, dispatch.Receive()));
}

}  // namespace

bool ProcessIsElevated() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    UniqueHandle owner(token);
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    return ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
           elevation.TokenIsElevated != 0;
}

bool StartThroughDesktopShell(const std::wstring& file, const std::wstring& arguments,
                              const std::wstring& folder) {
    ComRef<IShellDispatch2> shell;
    if (!DesktopShellDispatch(shell)) return false;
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
    if (!commandLine.empty() && commandLine[0] == L'"') {
        const size_t close = commandLine.find(L'"', 1);
        program = commandLine.substr(1, close == std::wstring::npos ? std::wstring::npos
                                                                     : close - 1);
        end = close == std::wstring::npos ? commandLine.size() : close + 1;
    } else {
        end = commandLine.find_first_of(L" \t");
        if (end == std::wstring::npos) end = commandLine.size();
        program = commandLine.substr(0, end);
    }
    const size_t rest = commandLine.find_first_not_of(L" \t", end);
    arguments = rest == std::wstring::npos ? std::wstring() : commandLine.substr(rest);
}

}  // namespace setup
