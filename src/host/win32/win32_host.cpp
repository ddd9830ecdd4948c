#include "host/win32/win32_host.h"

#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "host/ansi_path.h"
#include "host/win32/win32_file.h"
#include "host/win32/win32_handles.h"

namespace setup {
namespace {

// How long an executable held by another program (a virus scanner) is retried.
constexpr DWORD kHeldFileRetryMs = 2000;
constexpr DWORD kHeldFileRetryStepMs = 100;
// How long RunProgram waits for a started program to become idle.
constexpr DWORD kInputIdleMs = 1000;

bool SystemLeadByte(uint8_t byte) { return ::IsDBCSLeadByte(byte) != FALSE; }

Text WithTrailingBackslash(const std::string& path) {
    if (EndsWithBackslash(path, SystemLeadByte)) return Text(path);
    return Text(path + "\\");
}

Text ModulePath() {
    std::string buffer(MAX_PATH, '\0');
    for (;;) {
        DWORD length =
            ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return Text();
        if (length < buffer.size()) return Text(std::string_view(buffer.data(), length));
        if (buffer.size() >= 32768) return Text();
        buffer.resize(buffer.size() * 2);
    }
}

// The installer's visible, enabled top-level windows, disabled for the life of this object
// (a modal dialog of the shell disables only its owner).
class DisabledThreadWindows {
  public:
    DisabledThreadWindows() {
        ::EnumThreadWindows(::GetCurrentThreadId(), &Collect, reinterpret_cast<LPARAM>(this));
        for (HWND window : windows_) ::EnableWindow(window, FALSE);
    }
    ~DisabledThreadWindows() {
        for (HWND window : windows_) {
            if (::IsWindow(window)) ::EnableWindow(window, TRUE);
        }
    }
    DisabledThreadWindows(const DisabledThreadWindows&) = delete;
    DisabledThreadWindows& operator=(const DisabledThreadWindows&) = delete;

  private:
    static BOOL CALLBACK Collect(HWND window, LPARAM self) {
        if (::IsWindowVisible(window) && ::IsWindowEnabled(window)) {
            reinterpret_cast<DisabledThreadWindows*>(self)->windows_.push_back(window);
        }
        return TRUE;
    }
    std::vector<HWND> windows_;
};

}  // namespace

bool InitialiseHostProcess() {
    bool comReady = SUCCEEDED(::OleInitialize(nullptr));
    Text path = ModulePath();
    std::string_view name = FileNamePart(path.view(), SystemLeadByte);
    std::string folder(path.view().substr(0, path.view().size() - name.size()));
    bool folderSet = !folder.empty() && ::SetCurrentDirectoryA(folder.c_str()) != FALSE;
    return comReady && folderSet;
}

Win32Host::Win32Host() : registry_(MakeWin32Registry()) {}

Win32Host::~Win32Host() = default;

// ---- Shut-down ----

void Win32Host::SetShutdownRoutine(std::function<void()> routine) {
    shutdownRoutine_ = std::move(routine);
}

void Win32Host::RunShutdownRoutine() {
    if (shutdownDone_) return;
    shutdownDone_ = true;  // before the call: a routine that exits must not run it again
    if (shutdownRoutine_) shutdownRoutine_();
}

void Win32Host::ExitProgram(int exitCode) {
    RunShutdownRoutine();
    ::ExitProcess(static_cast<UINT>(exitCode));
}

// ---- Dialogs and shell ----

int Win32Host::ShowMessageBox(const Text& text, int flags, const Text& title) {
    UINT style = static_cast<UINT>(flags);
    if ((style & MB_SYSTEMMODAL) == 0) style |= MB_TASKMODAL;
    return ::MessageBoxA(nullptr, text.c_str(), title.c_str(), style);
}

Text Win32Host::BrowseForFolder(const Text& prompt) {
    HWND owner = ::GetActiveWindow();
    DisabledThreadWindows disabled;
    char displayName[MAX_PATH] = {};
    BROWSEINFOA info = {};
    info.hwndOwner = owner;
    info.pszDisplayName = displayName;
    info.lpszTitle = prompt.c_str();
    info.ulFlags = BIF_EDITBOX;
    CoTaskMemory<ITEMIDLIST> chosen(::SHBrowseForFolderA(&info));
    if (chosen.get() == nullptr) return Text();
    char path[MAX_PATH] = {};
    if (!::SHGetPathFromIDListA(chosen.get(), path)) return Text();
    return Text(path);
}

Text Win32Host::GetDesktopFolder() {
    char path[MAX_PATH] = {};
    if (!::SHGetSpecialFolderPathA(nullptr, path, CSIDL_DESKTOPDIRECTORY, FALSE) ||
        path[0] == '\0') {
        return Text();
    }
    return WithTrailingBackslash(path);
}

bool Win32Host::CreateShortcut(const Text& linkPath, const Text& target, const Text& description) {
    std::string saved = linkPath.str();
    // The extension is looked for in the file name only: a dot in a folder name (a user
    // profile such as "john.doe") must not leave the link without ".lnk".
    if (FileNamePart(saved, SystemLeadByte).find('.') == std::string_view::npos) saved += ".lnk";

    ComRef<IShellLinkA> link;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                  link.Receive()))) {
        return false;
    }
    if (FAILED(link->SetPath(target.c_str())) || FAILED(link->SetShowCmd(SW_SHOW)) ||
        FAILED(link->SetDescription(description.c_str()))) {
        return false;
    }
    ComRef<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.Receive()))) return false;
    int wideLength = ::MultiByteToWideChar(CP_ACP, 0, saved.c_str(), -1, nullptr, 0);
    if (wideLength <= 0) return false;
    std::wstring widePath(static_cast<size_t>(wideLength), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, saved.c_str(), -1, widePath.data(), wideLength);
    return SUCCEEDED(file->Save(widePath.c_str(), TRUE));
}

bool Win32Host::ShellOpen(const Text& address) {
    if (address.empty()) return false;
    HINSTANCE result =
        ::ShellExecuteA(nullptr, "open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

// ---- Processes and time ----

Text Win32Host::GetExecutableName() {
    Text path = ModulePath();
    return Text(FileNamePart(path.view(), SystemLeadByte));
}

Text Win32Host::GetExecutablePath() { return ModulePath(); }

std::vector<ProcessEntry> Win32Host::ListProcesses() {
    std::vector<ProcessEntry> processes;
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return processes;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32First(snapshot.get(), &entry); more;
         more = ::Process32Next(snapshot.get(), &entry)) {
        processes.push_back(
            ProcessEntry{entry.th32ProcessID, Text(FileNamePart(entry.szExeFile, SystemLeadByte))});
    }
    return processes;
}

bool Win32Host::EndProcess(uint32_t processId) {
    if (processId == 0) return false;
    UniqueHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, processId));
    if (!process) return false;
    return ::TerminateProcess(process.get(), 0) != FALSE;
}

bool Win32Host::RunProgram(const Text& commandLine, bool wait) {
    if (commandLine.empty()) return false;
    std::string line = commandLine.str();  // CreateProcessA may write into it
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION started = {};
    if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &started)) {
        return false;
    }
    UniqueHandle process(started.hProcess), thread(started.hThread);
    if (wait) {
        WaitDispatching(process.get(), 0);
    } else {
        ::WaitForInputIdle(process.get(), kInputIdleMs);
    }
    return true;
}

bool Win32Host::DispatchPendingMessages() {
    MSG message;
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // Leave it for the message loop, which ends the program on it.
            ::PostQuitMessage(static_cast<int>(message.wParam));
            return false;
        }
        if (filter_ && filter_(message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageA(&message);
    }
    return true;
}

void Win32Host::WaitDispatching(HANDLE handle, ULONGLONG deadline) {
    for (;;) {
        if (!DispatchPendingMessages()) return;
        DWORD timeout = INFINITE;
        if (handle == nullptr) {
            ULONGLONG now = ::GetTickCount64();
            if (now >= deadline) return;
            timeout = static_cast<DWORD>(deadline - now);
        }
        // Sleeps until a message arrives, the handle is signalled or the time is up, so a
        // long wait costs no processor time; MWMO_INPUTAVAILABLE also wakes for messages
        // that were already in the queue but not yet taken.
        DWORD woke = ::MsgWaitForMultipleObjectsEx(handle != nullptr ? 1 : 0, &handle, timeout,
                                                   QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (handle != nullptr && woke == WAIT_OBJECT_0) return;
        if (woke == WAIT_FAILED) return;
    }
}

void Win32Host::DelayWithEvents(int milliseconds) {
    if (milliseconds <= 0) return;
    // 64-bit ticks: a wait that starts shortly before the 32-bit count wraps (every 49.7
    // days of uptime) still lasts its time.
    WaitDispatching(nullptr, ::GetTickCount64() + static_cast<ULONGLONG>(milliseconds));
}

uint32_t Win32Host::GetOwnProcessIdFromWindow(WindowHandle window) {
    DWORD processId = 0;
    ::GetWindowThreadProcessId(static_cast<HWND>(window), &processId);
    return processId;
}

// ---- Files ----

bool Win32Host::FileExists(const Text& path) {
    if (path.empty()) return false;
    WIN32_FIND_DATAA found;
    UniqueFind search(::FindFirstFileA(path.c_str(), &found));
    return static_cast<bool>(search);
}

bool Win32Host::WriteBytesToFile(const Text& path, const ByteBlock& bytes) {
    if (path.empty()) return false;
    std::unique_ptr<HostFile> file = CreateFileForWriting(path, FILE_ATTRIBUTE_NORMAL);
    return file && file->Write(bytes.data(), bytes.size()) == bytes.size();
}

bool Win32Host::RemoveFile(const Text& path) { return ::DeleteFileA(path.c_str()) != FALSE; }

bool Win32Host::CreateFolder(const Text& path) {
    return ::CreateDirectoryA(path.c_str(), nullptr) != FALSE;
}

bool Win32Host::SetFileAttributesOf(const Text& path, uint32_t attributes) {
    return ::SetFileAttributesA(path.c_str(), attributes) != FALSE;
}

Text Win32Host::GetCurrentFolder() {
    DWORD needed = ::GetCurrentDirectoryA(0, nullptr);
    if (needed == 0) return Text();
    std::string buffer(needed, '\0');
    DWORD length = ::GetCurrentDirectoryA(needed, buffer.data());
    if (length == 0 || length >= needed) return Text();
    buffer.resize(length);
    return Text(buffer);
}

std::unique_ptr<HostFile> Win32Host::OpenFileForReading(const Text& path) {
    return MakeWin32File(
        UniqueHandle(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
}

std::unique_ptr<HostFile> Win32Host::CreateFileForWriting(const Text& path, uint32_t attributes) {
    return MakeWin32File(UniqueHandle(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                                    CREATE_ALWAYS, attributes, nullptr)));
}

std::shared_ptr<FileImage> Win32Host::OpenExecutableImage() {
    Text path = ModulePath();
    if (path.empty()) return nullptr;
    UniqueHandle file;
    for (DWORD waited = 0;; waited += kHeldFileRetryStepMs) {
        file = UniqueHandle(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file) break;
        DWORD error = ::GetLastError();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) ||
            waited >= kHeldFileRetryMs) {
            return nullptr;
        }
        // A plain sleep: this runs while the window is being created, when dispatching
        // its messages would run handlers before the window is ready.
        ::Sleep(kHeldFileRetryStepMs);
    }
    return MapFileImage(file.get());
}

bool Win32Host::IsLeadByte(uint8_t byte) { return SystemLeadByte(byte); }

RegistryApi& Win32Host::Registry() { return *registry_; }

}  // namespace setup
