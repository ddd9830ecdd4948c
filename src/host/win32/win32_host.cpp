#include "host/win32/win32_host.h"

#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <winnetwk.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/double_byte_path.h"
#include "host/win32/com_ptr.h"
#include "host/win32/desktop_shell.h"
#include "host/win32/program_start.h"
#include "host/win32/system_library.h"
#include "host/win32/system_words.h"
#include "host/win32/temporary_copy.h"
#include "host/win32/wide.h"
#include "host/win32/win32_file.h"
#include "host/win32/win32_handles.h"

namespace setup {
namespace {

// How long an executable held by another program (a virus scanner) is retried.
constexpr DWORD kHeldFileRetryMs = 2000;
constexpr DWORD kHeldFileRetryStepMs = 100;
// How long RunProgram waits for a started program to become idle.
constexpr DWORD kInputIdleMs = 1000;

// Texts are code page 936 whatever the system's code page is (text/wide_text.h).
bool TextLeadByte(uint8_t byte) { return IsCodePage936LeadByte(byte); }

// The longest path the plain form takes everywhere: CreateDirectoryW stops at MAX_PATH - 12
// (room for an 8.3 file name), the other file functions at MAX_PATH - 1.
constexpr size_t kPlainPathLimit = MAX_PATH - 12;
// The longest path of the "\\?\" form.
constexpr DWORD kLongestPath = 32767;

// The path for the wide file functions. A path that may be too long for the plain form goes
// in the "\\?\" form, which lifts the limit to 32,767 characters; that form skips the
// system's own tidying, so the path is made full first ("/" becomes "\\", "." and ".." are
// applied), as the plain form would have done.
std::wstring LongFilePath(std::wstring wide) {
    if (wide.size() < kPlainPathLimit || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
    std::wstring full(kLongestPath + 1, L'\0');
    const DWORD length = ::GetFullPathNameW(wide.c_str(), kLongestPath + 1, full.data(), nullptr);
    if (length == 0 || length > kLongestPath) return wide;
    full.resize(length);
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
    return wide;
}

std::wstring FilePath(const Text& path) { return LongFilePath(Wide(path)); }

Text WithTrailingBackslash(const Text& path) {
    if (EndsWithBackslash(path.view(), TextLeadByte)) return path;
    return Text(path.str() + "\\");
}

// The executable's full path as Windows gives it (any length, any characters).
std::wstring ModulePathWide() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) return buffer.substr(0, length);
        if (buffer.size() > kLongestPath) return {};
        buffer.resize(buffer.size() * 2);
    }
}

Text ModulePath() { return FromWide(ModulePathWide()); }

// What a file call's error code means to the caller: the kind the hosts' one table gives it,
// except that access denied is also how Windows answers for a file in use that sharing does
// not cover (a running program, a file another program has marked for removal); only a file
// that is there and may be written counts as held then.
HostFailure FailureOf(DWORD error, const std::wstring& path) {
    HostFailure failure = FailureOfCode(error, SystemWords(error));
    if (error == ERROR_ACCESS_DENIED) {
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0) {
            failure.kind = FailureKind::Held;
        }
    }
    return failure;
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

// The full Win32 path of a process's executable; empty when the system won't tell.
std::wstring ProcessImagePath(HANDLE process) {
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    if (!::QueryFullProcessImageNameW(process, 0, path.data(), &size)) return {};
    path.resize(size);
    return path;
}

}  // namespace

bool InitialiseHostProcess() {
    bool comReady = SUCCEEDED(::OleInitialize(nullptr));
    std::wstring folder = ModulePathWide();
    folder.resize(
        folder.find_last_of(L'\\') == std::wstring::npos ? 0 : folder.find_last_of(L'\\') + 1);
    bool folderSet = !folder.empty() && ::SetCurrentDirectoryW(folder.c_str()) != FALSE;
    return comReady && folderSet;
}

// The image is taken at once, before anybody could swap the file; a program that holds it
// at this moment (a virus scanner) is waited for only where the image is read.
Win32Host::Win32Host() : registry_(MakeWin32Registry()), image_(OpenOwnImageOnce()) {}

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
    return ::MessageBoxW(nullptr, Wide(text).c_str(), Wide(title).c_str(), style);
}

Text Win32Host::BrowseForFolder(const Text& prompt) {
    HWND owner = ::GetActiveWindow();
    DisabledThreadWindows disabled;
    wchar_t displayName[MAX_PATH] = {};
    const std::wstring title = Wide(prompt);
    BROWSEINFOW info = {};
    info.hwndOwner = owner;
    info.pszDisplayName = displayName;
    info.lpszTitle = title.c_str();
    info.ulFlags = BIF_EDITBOX;
    CoTaskMemory<ITEMIDLIST> chosen(::SHBrowseForFolderW(&info));
    if (chosen.get() == nullptr) return Text();
    // The Ex form takes a buffer of any size: a folder deeper than MAX_PATH is a folder too.
    std::wstring path(kLongestPath + 1, L'\0');
    if (!::SHGetPathFromIDListEx(chosen.get(), path.data(), kLongestPath + 1, GPFIDL_DEFAULT)) {
        return Text();
    }
    path.resize(path.find(L'\0'));
    return FromWide(path);
}

namespace {

// A known folder's path, whether the folder exists or not; empty on failure.
std::wstring KnownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    const HRESULT found = ::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path);
    CoTaskMemory<wchar_t> owner(path);
    if (FAILED(found) || path == nullptr) return {};
    return path;
}

}  // namespace

Text Win32Host::GetDesktopFolder(DesktopOf whose) {
    const std::wstring path =
        KnownFolder(whose == DesktopOf::AllUsers ? FOLDERID_PublicDesktop : FOLDERID_Desktop);
    if (path.empty()) return Text();
    return WithTrailingBackslash(FromWide(path));
}

Text Win32Host::GetStartMenuFolder(DesktopOf whose) {
    const std::wstring path =
        KnownFolder(whose == DesktopOf::AllUsers ? FOLDERID_CommonPrograms : FOLDERID_Programs);
    if (path.empty()) return Text();
    return WithTrailingBackslash(FromWide(path));
}

Text Win32Host::GetUserProgramsFolder() {
    // Windows 7 and later know the folder; before, and where the profile lacks it, it is
    // where they would put it.
    std::wstring path = KnownFolder(FOLDERID_UserProgramFiles);
    if (path.empty()) {
        path = KnownFolder(FOLDERID_LocalAppData);
        if (path.empty()) return Text();
        if (path.back() != L'\\') path += L'\\';
        path += L"Programs";
    }
    while (path.size() > 3 && path.back() == L'\\') path.pop_back();
    return FromWide(path);
}

bool Win32Host::CreateShortcut(const Text& linkPath, const Text& target, const Text& description,
                               const Text& workingFolder) {
    std::string saved = linkPath.str();
    // The extension is looked for in the file name only: a dot in a folder name (a user
    // profile such as "john.doe") must not leave the link without ".lnk".
    if (FileNamePart(saved, TextLeadByte).find('.') == std::string_view::npos) saved += ".lnk";

    ComPtr<IShellLinkW> link;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  link.outVoid()))) {
        return false;
    }
    if (FAILED(link->SetPath(Wide(target).c_str())) || FAILED(link->SetShowCmd(SW_SHOW)) ||
        FAILED(link->SetDescription(Wide(description).c_str()))) {
        return false;
    }
    if (!workingFolder.empty() && FAILED(link->SetWorkingDirectory(Wide(workingFolder).c_str()))) {
        return false;
    }
    ComPtr<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.outVoid()))) return false;
    return SUCCEEDED(file->Save(FilePath(Text(saved)).c_str(), TRUE));
}

Text Win32Host::ShortcutTarget(const Text& linkPath) {
    ComPtr<IShellLinkW> link;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  link.outVoid()))) {
        return {};
    }
    ComPtr<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.outVoid())) ||
        FAILED(file->Load(FilePath(linkPath).c_str(), STGM_READ))) {
        return {};
    }
    // The path as stored, not resolved: resolving may search the disk for a moved target
    // and answer with whatever it finds there. SLGP_RAWPATH gives it as stored, environment
    // variables unexpanded (IShellLink::GetPath); such a path names no folder of ours, the
    // safe answer. SLGP_UNCPRIORITY is documented as unsupported. S_FALSE: no path at all.
    std::vector<wchar_t> target(32768, L'\0');
    if (link->GetPath(target.data(), static_cast<int>(target.size()), nullptr, SLGP_RAWPATH) !=
        S_OK) {
        return {};
    }
    return FromWide(target.data());
}

bool Win32Host::ShellOpen(const Text& address) {
    if (address.empty()) return false;
    HINSTANCE result =
        ::ShellExecuteW(nullptr, L"open", Wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

// ---- Processes and time ----

Text Win32Host::GetExecutableName() {
    Text path = ModulePath();
    return Text(FileNamePart(path.view(), TextLeadByte));
}

Text Win32Host::GetExecutablePath() { return ModulePath(); }

std::vector<ProcessEntry> Win32Host::ListProcesses() {
    std::vector<ProcessEntry> processes;
    UniqueKernelHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return processes;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
        const Text name = FromWide(entry.szExeFile);
        UniqueKernelHandle process(
            ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        const std::wstring image = process ? ProcessImagePath(process.get()) : std::wstring();
        processes.push_back(ProcessEntry{entry.th32ProcessID,
                                         Text(FileNamePart(name.view(), TextLeadByte)),
                                         image.empty() ? Text() : FromWide(image)});
    }
    return processes;
}

bool Win32Host::EndProcess(uint32_t processId) {
    if (processId == 0) return false;
    UniqueKernelHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, processId));
    if (!process) return false;
    return ::TerminateProcess(process.get(), 0) != FALSE;
}

bool Win32Host::EndProcessOfImage(uint32_t processId, const Text& imagePath) {
    if (processId == 0 || imagePath.empty()) return false;
    // The path is read from the handle the process is ended through: an id reused by
    // another program after the list was taken names a handle on that program instead.
    UniqueKernelHandle process(
        ::OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) return false;
    const std::wstring image = ProcessImagePath(process.get());
    if (image.empty() || ::CompareStringOrdinal(image.c_str(), -1, Wide(imagePath).c_str(), -1,
                                                TRUE) != CSTR_EQUAL) {
        return false;
    }
    return ::TerminateProcess(process.get(), 0) != FALSE;
}

bool Win32Host::RunProgram(const Text& commandLine, bool wait, const Text& workingFolder) {
    if (commandLine.empty()) return false;
    const std::wstring line = Wide(commandLine);
    // An installer with administrator rights starts the program as the user at the desktop,
    // unelevated, through the desktop's shell; where that is not possible, itself.
    if (!wait && IsElevated()) {
        std::wstring program, arguments;
        SplitCommandLine(line, program, arguments);
        // The shell answers before it looks for the program: only a program file that is
        // there goes to it, anything else to CreateProcessW below, which tells a failure.
        const DWORD attributes = ::GetFileAttributesW(program.c_str());
        const bool isFile =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        if (isFile && StartThroughDesktopShell(program, arguments, Wide(workingFolder))) {
            return true;
        }
    }
    // The working folder stays in the plain form: a process's current folder is limited to
    // MAX_PATH whatever the form.
    UniqueKernelHandle process = StartProgram(line, Wide(workingFolder), SW_SHOWNORMAL);
    if (!process) return false;
    if (wait) {
        WaitDispatching(process.get(), 0);
    } else {
        ::WaitForInputIdle(process.get(), kInputIdleMs);
    }
    return true;
}

bool Win32Host::DispatchPendingMessages() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // Leave it for the message loop, which ends the program on it.
            ::PostQuitMessage(static_cast<int>(message.wParam));
            return false;
        }
        if (filter_ && filter_(message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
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

uint32_t Win32Host::GetOwnProcessId() { return ::GetCurrentProcessId(); }

bool Win32Host::WaitForProcessEnd(uint32_t processId, int milliseconds) {
    UniqueKernelHandle process(::OpenProcess(SYNCHRONIZE, FALSE, processId));
    // An id that names no process (any more) is refused as an invalid parameter.
    if (!process) return ::GetLastError() == ERROR_INVALID_PARAMETER;
    // Without limit: the process holds no window, so there are no messages to dispatch.
    const DWORD timeout = milliseconds < 0   ? INFINITE
                          : milliseconds > 0 ? static_cast<DWORD>(milliseconds)
                                             : 0;
    return ::WaitForSingleObject(process.get(), timeout) == WAIT_OBJECT_0;
}

bool Win32Host::StartCopyFromTemporaryFolder(const std::vector<Text>& arguments) {
    // From the image held since start-up, never from the path: the uninstaller's folder may
    // be one other users can write, and a file renamed into its place would start with our
    // rights.
    const std::wstring own = ModulePathWide();
    const size_t slash = own.find_last_of(L'\\');
    if (!image_ || slash == std::wstring::npos) return false;
    std::wstring line;
    for (const Text& argument : arguments) line += L' ' + QuotedArgument(Wide(argument));
    return StartCopyOfImage(image_.get(), own.substr(slash + 1), line);
}

// ---- Files ----

bool Win32Host::NoteFileCall(bool succeeded, const std::wstring& path) {
    const DWORD error = path.empty() ? ERROR_INVALID_NAME : ::GetLastError();
    lastFailure_ = succeeded ? HostFailure{} : FailureOf(error, path);
    return succeeded;
}

bool Win32Host::NoteConfinedCall(const ConfinedOutcome& outcome, const std::wstring& path) {
    if (outcome.error == kErrorStoppedOnSymlink) {
        lastFailure_ = FailureOfCode(kErrorStoppedOnSymlink,
                                     DescribeWindowsError(kErrorStoppedOnSymlink));
        lastFailure_.where = FromWide(outcome.where);
    } else {
        lastFailure_ = outcome.Succeeded() ? HostFailure{} : FailureOf(outcome.error, path);
    }
    return outcome.Succeeded();
}

bool Win32Host::RefuseLinksBelow(const Text& folder) {
    return !folder.empty() && confined_.Add(Wide(folder));
}

// Not confined: it only answers, and whatever acts on the answer goes through the confined
// calls. A link below a confined folder can at most make it answer for the place the link
// points to.
bool Win32Host::FileExists(const Text& path) {
    if (path.empty()) return false;
    WIN32_FIND_DATAW found;
    UniqueFindHandle search(::FindFirstFileW(FilePath(path).c_str(), &found));
    return static_cast<bool>(search);
}

bool Win32Host::WriteBytesToFile(const Text& path, const ByteBlock& bytes) {
    if (path.empty()) return NoteFileCall(false, std::wstring());
    std::unique_ptr<HostFile> file = CreateFileForWriting(path, FILE_ATTRIBUTE_NORMAL);
    if (!file) return false;
    return NoteFileCall(file->Write(bytes.data(), bytes.size()) == bytes.size(), FilePath(path));
}

bool Win32Host::RemoveFile(const Text& path) {
    const std::wstring file = FilePath(path);
    if (!path.empty() && confined_.Holds(file)) {
        return NoteConfinedCall(confined_.Remove(file, false), file);
    }
    return NoteFileCall(!path.empty() && ::DeleteFileW(file.c_str()) != FALSE, file);
}

bool Win32Host::RemoveFolderAtRestart(const Text& path) {
    const std::wstring folder = FilePath(path);
    const DWORD attributes =
        path.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return NoteFileCall(false, folder);
    // A folder only, never one a link stands for: what the restart removes is the folder
    // named, and only when it is empty by then (MoveFileEx, MOVEFILE_DELAY_UNTIL_REBOOT: "If
    // lpExistingFileName refers to a directory, the system removes the directory at restart
    // only if the directory is empty").
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ::SetLastError(ERROR_DIRECTORY);
        return NoteFileCall(false, folder);
    }
    return NoteFileCall(
        ::MoveFileExW(folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE, folder);
}

bool Win32Host::RemoveFileAtRestart(const Text& path) {
    const std::wstring file = FilePath(path);
    // The path listed for the next start would be looked up again then, after anyone had
    // had the time to plant a junction on it: below a confined folder the file is moved
    // first, through its handle, to where nobody else can plant one.
    if (!path.empty() && confined_.Holds(file)) {
        return NoteConfinedCall(confined_.RemoveAtRestart(file), file);
    }
    // Kept in the registry (PendingFileRenameOperations) for the next start: HKLM, hence
    // administrator rights.
    return NoteFileCall(
        !path.empty() && ::MoveFileExW(file.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE,
        file);
}

bool Win32Host::CreateFolder(const Text& path) {
    const std::wstring folder = FilePath(path);
    if (!path.empty() && confined_.Holds(folder)) {
        return NoteConfinedCall(confined_.CreateFolder(folder), folder);
    }
    return NoteFileCall(!path.empty() && ::CreateDirectoryW(folder.c_str(), nullptr) != FALSE,
                        folder);
}

bool Win32Host::RemoveFolder(const Text& path) {
    const std::wstring folder = FilePath(path);
    if (!path.empty() && confined_.Holds(folder)) {
        return NoteConfinedCall(confined_.Remove(folder, true), folder);
    }
    return NoteFileCall(!path.empty() && ::RemoveDirectoryW(folder.c_str()) != FALSE, folder);
}

bool Win32Host::SetFileAttributesOf(const Text& path, uint32_t attributes) {
    const std::wstring file = FilePath(path);
    if (!path.empty() && confined_.Holds(file)) {
        return NoteConfinedCall(confined_.SetAttributes(file, attributes), file);
    }
    return NoteFileCall(!path.empty() && ::SetFileAttributesW(file.c_str(), attributes) != FALSE,
                        file);
}

namespace {

// The last part of `to` when it lies in the same folder as `from` (both made full, the folders
// compared case-blind): a rename there never needs a copy, and below a confined folder it is
// a new name in the folder the walk to `from` holds open. Empty when the folders differ or
// either path ends in "\\".
std::wstring NewNameInFolderOf(const std::wstring& from, const std::wstring& to) {
    const std::wstring source = FullPath(from), target = FullPath(to);
    const size_t slash = source.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash + 1 >= source.size() ||
        target.find_last_of(L'\\') != slash || slash + 1 >= target.size() ||
        ::CompareStringOrdinal(source.c_str(), static_cast<int>(slash), target.c_str(),
                               static_cast<int>(slash), TRUE) != CSTR_EQUAL) {
        return {};
    }
    return target.substr(slash + 1);
}

// The file whose state tells what a rename's access denied means: the one in the way when
// there is one (read-only or a folder: refused for good; in use: held), else the one renamed.
std::wstring ReplacedOrRenamed(const std::wstring& from, const std::wstring& to) {
    return ::GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES ? to : from;
}

// How long the root of a full path is: "C:\\", or "\\\\server\\share\\" (all of it when the
// separator after the share is missing).
size_t RootLength(const std::wstring& full) {
    if (full.rfind(L"\\\\", 0) != 0) return std::min<size_t>(3, full.size());
    const size_t server = full.find(L'\\', 2);
    const size_t share = server == std::wstring::npos ? server : full.find(L'\\', server + 1);
    return share == std::wstring::npos ? full.size() : share + 1;
}

}  // namespace

bool Win32Host::RenameFile(const Text& from, const Text& to, bool replace) {
    const std::wstring source = FilePath(from), target = FilePath(to);
    const std::wstring newName =
        from.empty() || to.empty() ? std::wstring() : NewNameInFolderOf(source, target);
    if (newName.empty()) {
        lastFailure_ = FailureOf(ERROR_INVALID_PARAMETER, {});
        return false;
    }
    // The two paths share their folder, so they are confined alike.
    if (confined_.Holds(source)) {
        const ConfinedOutcome outcome = confined_.Rename(source, newName, replace);
        return NoteConfinedCall(outcome,
                                outcome.Succeeded() ? source : ReplacedOrRenamed(source, target));
    }
    // Windows refuses to replace a read-only file by a rename, as it refuses to remove one;
    // Wine replaces it, so the host asks first and refuses alike on both. Asking first can
    // only err towards a refusal.
    const DWORD inTheWay = replace ? ::GetFileAttributesW(target.c_str()) : INVALID_FILE_ATTRIBUTES;
    if (inTheWay != INVALID_FILE_ATTRIBUTES &&
        (inTheWay & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) ==
            FILE_ATTRIBUTE_READONLY) {
        lastFailure_ = FailureOf(ERROR_ACCESS_DENIED, target);
        return false;
    }
    // Never MOVEFILE_COPY_ALLOWED: a rename that would have to copy is no rename, and a
    // copy left half made is what renaming is there to avoid.
    const bool renamed = ::MoveFileExW(source.c_str(), target.c_str(),
                                       replace ? MOVEFILE_REPLACE_EXISTING : 0) != FALSE;
    const DWORD error = ::GetLastError();
    lastFailure_ = renamed ? HostFailure{} : FailureOf(error, ReplacedOrRenamed(source, target));
    return renamed;
}

namespace {

// The nearest folder at or above path that is there, ending in "\\": a path not made yet
// will be made on that folder's volume (a volume may be mounted on any folder). Empty when
// none can be found.
std::wstring NearestFolderOf(const Text& path) {
    std::wstring folder = path.empty() ? std::wstring() : FullPath(Wide(path));
    if (folder.empty()) return {};
    const size_t root = RootLength(folder);
    while (folder.size() > root) {
        const DWORD attributes = ::GetFileAttributesW(LongForm(folder).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            break;
        }
        const size_t slash = folder.find_last_of(L'\\');
        if (slash == std::wstring::npos) return {};
        folder.resize(std::max(slash, root));
    }
    if (folder.back() != L'\\') folder += L'\\';
    return folder;
}

}  // namespace

std::optional<uint64_t> Win32Host::FreeBytesAt(const Text& path) {
    // A share's root must end in "\\" (GetDiskFreeSpaceExW); any folder may.
    const std::wstring folder = NearestFolderOf(path);
    if (folder.empty()) return std::nullopt;
    // The bytes available to the caller: what quotas leave this user, not the volume's
    // free bytes.
    ULARGE_INTEGER available = {};
    if (!::GetDiskFreeSpaceExW(LongForm(folder).c_str(), &available, nullptr, nullptr)) {
        return std::nullopt;
    }
    return available.QuadPart;
}

// "To flush all open files on a volume, call FlushFileBuffers with a handle to the volume.
// The caller must have administrative privileges." (FlushFileBuffers, Microsoft Learn.) The
// volume is the one that holds path's nearest folder that is there (GetVolumePathName), by
// its GUID name without the trailing backslash, as CreateFile opens a volume.
bool Win32Host::FlushVolumeOf(const Text& path) {
    const std::wstring folder = NearestFolderOf(path);
    if (folder.empty()) return false;
    wchar_t mountPoint[MAX_PATH + 1] = {};
    wchar_t volume[MAX_PATH + 1] = {};
    if (!::GetVolumePathNameW(folder.c_str(), mountPoint, MAX_PATH) ||
        !::GetVolumeNameForVolumeMountPointW(mountPoint, volume, MAX_PATH)) {
        return false;
    }
    std::wstring device(volume);
    if (!device.empty() && device.back() == L'\\') device.pop_back();
    const HANDLE handle =
        ::CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool flushed = ::FlushFileBuffers(handle) != 0;
    ::CloseHandle(handle);
    return flushed;
}

// ---- Rights and the names of places ----

namespace {

// How a rights probe's failure reads: only a refusal for want of rights says "no". Every
// other cause (no such drive, a share that is gone, a medium that is read-only, a name the
// system won't take) is no matter of rights, and asking for them would not help: the run
// meets the same cause at its first write and reports it there.
bool ProbeVerdict(DWORD error) {
    return error != ERROR_ACCESS_DENIED && error != ERROR_PRIVILEGE_NOT_HELD;
}

}  // namespace

// The probe does what the run's first writes will do, on the paths those writes use (full,
// and in the "\\?\" or "\\?\UNC\" form when long): where the folder is missing, it creates
// the folder's first missing level below the nearest folder that is there, then a file in
// it, and removes both. So a folder the user may create but not write files beside (a new
// folder in C:\, which lets users create folders but not files) needs no rights, and a
// folder below a place where the user may do neither does.
bool Win32Host::CanWriteInFolder(const Text& folder) {
    lastFailure_ = {};
    std::wstring full = folder.empty() ? std::wstring() : FullPath(Wide(folder));
    if (full.empty()) {
        lastFailure_ = FailureOf(ERROR_INVALID_NAME, {});
        return true;
    }
    const size_t root = RootLength(full);
    while (full.size() > root && full.back() == L'\\') full.pop_back();
    // The nearest folder that is there; the root when none is (no such drive or share).
    std::wstring there = full;
    for (;;) {
        if (there.size() <= root) {
            there.resize(std::min(there.size(), root));
            break;
        }
        const DWORD attributes = ::GetFileAttributesW(LongForm(there).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            break;
        }
        const size_t slash = there.find_last_of(L'\\');
        if (slash == std::wstring::npos) break;
        there.resize(std::max(slash, root));
    }
    // The level this probe makes, when the folder is not there yet.
    std::wstring made;
    std::wstring probeFolder = there;
    if (there.size() < full.size()) {
        const size_t start = there.back() == L'\\' ? there.size() : there.size() + 1;
        const size_t end = full.find(L'\\', start);
        made = full.substr(0, end == std::wstring::npos ? full.size() : end);
        if (!::CreateDirectoryW(LongForm(made).c_str(), nullptr)) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_ALREADY_EXISTS) {
                lastFailure_ = FailureOf(error, LongForm(made));
                return ProbeVerdict(error);
            }
            made.clear();  // someone else made it meanwhile: not the probe's to remove
            probeFolder = full.substr(0, end == std::wstring::npos ? full.size() : end);
        } else {
            probeFolder = made;
        }
    }
    if (probeFolder.back() != L'\\') probeFolder += L'\\';
    // The digits widened by hand: std::to_wstring formats through the C library's swprintf.
    const std::string processId = std::to_string(::GetCurrentProcessId());
    const std::wstring probe = LongForm(probeFolder + L"~setup-rights-" +
                                        std::wstring(processId.begin(), processId.end()) + L".tmp");
    DWORD error = ERROR_SUCCESS;
    {
        UniqueKernelHandle file(::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                              nullptr));
        if (!file) error = ::GetLastError();
    }
    if (!made.empty()) ::RemoveDirectoryW(LongForm(made).c_str());
    if (error != ERROR_SUCCESS) lastFailure_ = FailureOf(error, probe);
    return ProbeVerdict(error);
}

// Only a path on a drive letter can be on a mapped drive; the letter's root is asked for, and
// the rest of the path goes after the share's name as it stands (the files need not be there
// yet). A letter that names no network drive (ERROR_NOT_CONNECTED) leaves the path as it is.
// mpr.dll is no KnownDLL: it is loaded from the system folder, never imported (system_library.h).
Text Win32Host::UniversalPathOf(const Text& path) {
    const std::wstring wide = Wide(path);
    if (wide.size() < 2 || wide[1] != L':' ||
        (wide.size() > 2 && wide[2] != L'\\' && wide[2] != L'/')) {
        return path;
    }
    using GetUniversalName = DWORD(WINAPI*)(LPCWSTR, DWORD, LPVOID, LPDWORD);
    static const auto getUniversalName =
        LibraryFunction<GetUniversalName>(LoadSystemLibrary("mpr.dll"), "WNetGetUniversalNameW");
    if (getUniversalName == nullptr) return path;
    const std::wstring letterRoot = wide.substr(0, 2) + L"\\";
    std::vector<unsigned char> buffer(sizeof(UNIVERSAL_NAME_INFOW) + 1024 * sizeof(wchar_t));
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD result =
        getUniversalName(letterRoot.c_str(), UNIVERSAL_NAME_INFO_LEVEL, buffer.data(), &size);
    if (result == ERROR_MORE_DATA) {
        buffer.resize(size);
        result =
            getUniversalName(letterRoot.c_str(), UNIVERSAL_NAME_INFO_LEVEL, buffer.data(), &size);
    }
    if (result != NO_ERROR) return path;
    const auto* info = reinterpret_cast<const UNIVERSAL_NAME_INFOW*>(buffer.data());
    if (info->lpUniversalName == nullptr || info->lpUniversalName[0] != L'\\') return path;
    std::wstring share = info->lpUniversalName;
    while (!share.empty() && share.back() == L'\\') share.pop_back();
    return FromWide(share + wide.substr(2));
}

// FOLDERID_ProgramFilesX86 is the folder of 32-bit programs to every process on every
// Windows. FOLDERID_ProgramFilesX64 is the system's own folder, but "not supported for 32-bit
// applications running on 64-bit operating systems" (KNOWNFOLDERID): there WoW64 hands the
// process the system's folder in ProgramW6432 instead (WOW64 Implementation Details); and a
// 32-bit Windows has only FOLDERID_ProgramFiles.
Text Win32Host::GetProgramFilesFolder(ProgramFolder which) {
    std::wstring path;
    if (which == ProgramFolder::X86) {
        path = KnownFolder(FOLDERID_ProgramFilesX86);
    } else {
        path = KnownFolder(FOLDERID_ProgramFilesX64);
        BOOL wow64 = FALSE;
        if (path.empty() && ::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64) {
            const DWORD needed = ::GetEnvironmentVariableW(L"ProgramW6432", nullptr, 0);
            if (needed > 1) {
                path.resize(needed);
                path.resize(::GetEnvironmentVariableW(L"ProgramW6432", path.data(), needed));
            }
        }
        if (path.empty()) path = KnownFolder(FOLDERID_ProgramFiles);
    }
    while (path.size() > 3 && path.back() == L'\\') path.pop_back();
    return FromWide(path);
}

Text Win32Host::GetTemporaryFolder() {
    // TMP, TEMP, the profile's folder or the Windows folder, the first that is set; not
    // checked to be there. The answer ends in "\\".
    const DWORD needed = ::GetTempPathW(0, nullptr);
    if (needed == 0) return Text();
    std::wstring path(needed, L'\0');
    const DWORD length = ::GetTempPathW(needed, path.data());
    if (length == 0 || length >= needed) return Text();
    path.resize(length);
    return WithTrailingBackslash(FromWide(path));
}

Text Win32Host::GetCurrentFolder() {
    DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return Text();
    std::wstring buffer(needed, L'\0');
    DWORD length = ::GetCurrentDirectoryW(needed, buffer.data());
    if (length == 0 || length >= needed) return Text();
    buffer.resize(length);
    return FromWide(buffer);
}

std::unique_ptr<HostFile> Win32Host::OpenFileForReading(const Text& path) {
    const std::wstring file = FilePath(path);
    if (!path.empty() && confined_.Holds(file)) {
        ConfinedOutcome outcome;
        UniqueKernelHandle handle = confined_.OpenForReading(file, outcome);
        NoteConfinedCall(outcome, file);
        return MakeWin32File(std::move(handle));
    }
    UniqueKernelHandle handle(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    NoteFileCall(static_cast<bool>(handle), file);
    return MakeWin32File(std::move(handle));
}

std::unique_ptr<HostFile> Win32Host::CreateFileForWriting(const Text& path, uint32_t attributes) {
    const std::wstring file = FilePath(path);
    if (!path.empty() && confined_.Holds(file)) {
        ConfinedOutcome outcome;
        UniqueKernelHandle handle = confined_.CreateForWriting(file, attributes, outcome);
        NoteConfinedCall(outcome, file);
        return MakeWin32File(std::move(handle));
    }
    UniqueKernelHandle handle(
        ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr));
    NoteFileCall(static_cast<bool>(handle), file);
    return MakeWin32File(std::move(handle));
}

std::shared_ptr<FileImage> Win32Host::OpenExecutableImage() {
    for (DWORD waited = 0; !image_; waited += kHeldFileRetryStepMs) {
        image_ = OpenOwnImageOnce();
        if (image_) break;
        DWORD error = ::GetLastError();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) ||
            waited >= kHeldFileRetryMs) {
            return nullptr;
        }
        // A plain sleep: this runs while the window is being created, when dispatching
        // its messages would run handlers before the window is ready.
        ::Sleep(kHeldFileRetryStepMs);
    }
    return ReadFileImage(image_.get());
}

bool Win32Host::IsLeadByte(uint8_t byte) { return TextLeadByte(byte); }

RegistryApi& Win32Host::Registry() { return *registry_; }

// ---- Standard error ----

namespace {

bool WriteToConsole(HANDLE console, const std::wstring& text) {
    DWORD mode = 0;
    if (!::GetConsoleMode(console, &mode)) return false;
    DWORD written = 0;
    return ::WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written,
                           nullptr) != FALSE;
}

}  // namespace

void Win32Host::WriteErrorLine(const Text& line) {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (error != nullptr && error != INVALID_HANDLE_VALUE) {
        const DWORD type = ::GetFileType(error);
        if (type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE) {
            const std::string bytes = TextToUtf8(line) + "\r\n";
            DWORD written = 0;
            ::WriteFile(error, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
            return;
        }
        if (type == FILE_TYPE_CHAR) {
            if (WriteToConsole(error, Wide(line) + L"\r\n")) return;
            // A device such as NUL takes the bytes (and that is where they were sent); a
            // console's handle handed down to a process that is not attached to it takes
            // nothing, and the line goes to that console below.
            const std::string bytes = TextToUtf8(line) + "\r\n";
            DWORD written = 0;
            if (::WriteFile(error, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                            nullptr)) {
                return;
            }
        }
    }
    // A program of the window subsystem gets no console of its own: the line goes to the
    // console of the program that started it (a command prompt), when there is one. Once
    // attached, the process stays so; a second attempt answers access denied.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::GetLastError() != ERROR_ACCESS_DENIED) return;
    UniqueKernelHandle console(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
    if (console) WriteToConsole(console.get(), Wide(line) + L"\r\n");
}

}  // namespace setup
