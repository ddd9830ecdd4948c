// The Windows host against the real system (run under Wine): files, shell links, the
// process list, started programs, waits that dispatch messages, dialogs answered by a
// watcher thread, and the exit path in child processes.
#include <gtest/gtest.h>
#include <windows.h>

#include "host/win32/win32_host.h"
// After windows.h:
#include <aclapi.h>
#include <commctrl.h>
#include <sddl.h>
#include <shlobj.h>
#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/win32/com_ptr.h"
#include "host/win32/private_access.h"
#include "host/win32/temporary_copy.h"
#include "host/win32/wide.h"
#include "host/win32/win32_file.h"
#include "host/win32/win32_handles.h"
#include "support/test_process.h"
#include "support/win_files.h"

namespace setup {

void PrintTo(const Text& text, std::ostream* out) { *out << '"' << text.str() << '"'; }

namespace {

namespace fs = std::filesystem;

class HostProcessEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_TRUE(InitialiseHostProcess()); }
};
const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new HostProcessEnvironment);

std::string OwnFolder() {
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text = path;
    return text.substr(0, text.find_last_of('\\') + 1);
}

std::string HelperPath() { return OwnFolder() + "host_test_helper.exe"; }

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// What the helper's marker file says once it holds `lines` lines: the helper writes it a
// moment after it has made the file. Empty when it never does.
std::string MarkerLines(const std::string& marker, int lines) {
    for (int i = 0; i < 500; ++i, ::Sleep(20)) {
        const std::string told = std::filesystem::exists(marker) ? ReadFileText(marker) : "";
        if (std::count(told.begin(), told.end(), '\n') >= lines) return told;
    }
    return {};
}

ULONGLONG CpuTimeMs() {
    FILETIME created, exited, kernel, user;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto ticks = [](FILETIME t) {
        return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return (ticks(kernel) + ticks(user)) / 10000;
}

// Starts a program without the host (the tests need its handle).
struct Child {
    UniqueKernelHandle process;
    DWORD id = 0;
};
Child StartChild(const std::wstring& commandLine) {
    Child child;
    if (std::optional<testing::TestProcess> started = testing::TestProcess::Start(commandLine)) {
        child.id = started->Id();
        child.process = UniqueKernelHandle(started->Release());
    }
    return child;
}

Child StartChild(const std::string& commandLine) {
    return StartChild(testing::WideFromAnsi(commandLine));
}

// The child's exit code once it has ended (within 20 s); -1 when it has not.
int ExitCodeOf(const Child& child) {
    if (!child.process || ::WaitForSingleObject(child.process.get(), 20000) != WAIT_OBJECT_0) {
        return -1;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(child.process.get(), &code);
    return static_cast<int>(code);
}

// A visible top-level window of this thread, standing in for the installer's window.
class TestWindow {
  public:
    TestWindow()
        : window_(::CreateWindowExA(0, "STATIC", "host test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10,
                                    10, 200, 100, nullptr, nullptr, nullptr, nullptr)) {}
    ~TestWindow() { ::DestroyWindow(window_); }
    HWND get() const { return window_; }

  private:
    HWND window_;
};

// Waits on its own thread for a dialog of this process to appear, notes whether `watched`
// is enabled while it is up, and then presses one of its buttons.
class DialogWatcher {
  public:
    // title null: any dialog of this process.
    DialogWatcher(const char* title, HWND watched, std::function<void(HWND)> answer)
        : thread_([=, this] {
              for (int i = 0; i < 1000 && !stop_; ++i) {
                  HWND dialog = Find(title);
                  if (dialog != nullptr) {
                      watchedEnabled_ = watched != nullptr && ::IsWindowEnabled(watched);
                      found_ = true;
                      answer(dialog);
                      return;
                  }
                  ::Sleep(20);
              }
          }) {}
    ~DialogWatcher() {
        stop_ = true;
        thread_.join();
    }
    bool Found() const { return found_; }
    bool WatchedWasEnabled() const { return watchedEnabled_; }

    static void Press(HWND dialog, int id) {
        ::PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
    }

  private:
    static HWND Find(const char* title) {
        HWND dialog = nullptr;
        while ((dialog = ::FindWindowExA(nullptr, dialog, "#32770", title)) != nullptr) {
            DWORD owner = 0;
            ::GetWindowThreadProcessId(dialog, &owner);
            if (owner == ::GetCurrentProcessId() && ::IsWindowVisible(dialog)) return dialog;
        }
        return nullptr;
    }

    std::atomic<bool> stop_{false}, found_{false}, watchedEnabled_{false};
    std::thread thread_;
};

class Win32HostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char temp[MAX_PATH] = {};
        ::GetTempPathA(MAX_PATH, temp);
        static int counter = 0;
        folder_ = std::string(temp) + "host-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                  std::to_string(++counter);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(folder_, ignored)) {
            ::SetFileAttributesA(entry.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
        }
        fs::remove_all(folder_, ignored);
    }
    std::string In(const std::string& name) const { return folder_ + "\\" + name; }

    std::string folder_;
    Win32Host host_;
};

TEST_F(Win32HostTest, FileExistsAsFindFirstFile) {
    fs::create_directories(In("Program Files\\App"));
    fs::create_directories(In("Empty"));
    std::ofstream(In("Program Files\\App\\app.exe")) << "x";
    struct Case {
        std::string path;
        bool exists;
    } cases[] = {
        {In("Program Files"), true},  // a folder counts
        {In("Program Files\\App\\app.exe"), true},
        {In("PROGRAM FILES\\app\\APP.EXE"), true},
        {In("Program Files\\App\\none.exe"), false},
        {In("Program Files\\App\\*.exe"), true},
        {In("Program Files\\App\\a?p.*"), true},
        {In("Program Files\\App\\*.dll"), false},
        {In("Empty\\*"), true},  // "." of the folder
        {In("Empty\\x*"), false},
        {In("Program Files\\"), false},  // trailing separator
        {"C:\\", false},                 // drive root
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host_.FileExists(Text(c.path)), c.exists) << c.path;
    }
}

TEST_F(Win32HostTest, WriteBytesToFileReplacesAndRemoveFileDeletes) {
    const std::string path = In("payload.zip");
    const ByteBlock bytes(std::string("PK\x03\x04\0\0 zero bytes kept", 23));
    EXPECT_TRUE(host_.WriteBytesToFile(Text(path), bytes));
    EXPECT_EQ(ReadFileText(path), std::string(bytes.view()));
    EXPECT_TRUE(host_.WriteBytesToFile(Text(path), ByteBlock(std::string("ab"))));
    EXPECT_EQ(ReadFileText(path), "ab");
    EXPECT_TRUE(host_.WriteBytesToFile(Text(path), ByteBlock()));
    EXPECT_EQ(ReadFileText(path), "");

    for (const std::string& bad : {std::string(), In("missing\\a.zip"), In("a<b>.zip"), folder_}) {
        EXPECT_FALSE(host_.WriteBytesToFile(Text(bad), bytes)) << bad;
    }
    {
        // Opened exclusively: a file someone else holds is not written.
        UniqueKernelHandle held(
            ::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        EXPECT_FALSE(host_.WriteBytesToFile(Text(path), bytes));
        EXPECT_FALSE(host_.RemoveFile(Text(path)));
    }
    EXPECT_TRUE(host_.RemoveFile(Text(path)));
    EXPECT_FALSE(host_.FileExists(Text(path)));
    EXPECT_FALSE(host_.RemoveFile(Text(path)));
    EXPECT_FALSE(host_.RemoveFile(Text()));
}

TEST_F(Win32HostTest, FoldersFileHandlesAttributesAndTimes) {
    EXPECT_TRUE(host_.CreateFolder(Text(In("Sub"))));
    EXPECT_FALSE(host_.CreateFolder(Text(In("Sub"))));
    EXPECT_FALSE(host_.CreateFolder(Text(In("No\\Such"))));

    const std::string path = In("Sub\\f.bin");
    std::unique_ptr<HostFile> out =
        host_.CreateFileForWriting(Text(path), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->Write("hello world", 11), 11);
    EXPECT_EQ(host_.OpenFileForReading(Text(path)), nullptr) << "no sharing while writing";
    const FileTime time = 132000000000000000ULL;
    EXPECT_TRUE(out->SetTimes(time + 10000000, time + 20000000, time));
    EXPECT_TRUE(out->SetTimes(0, 0, 0)) << "zero leaves each time as it is";
    out.reset();

    EXPECT_NE(::GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_FALSE(host_.RemoveFile(Text(path))) << "read-only";
    EXPECT_TRUE(host_.SetFileAttributesOf(Text(path), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(::GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_FALSE(host_.SetFileAttributesOf(Text(In("none")), FILE_ATTRIBUTE_NORMAL));

    std::unique_ptr<HostFile> in = host_.OpenFileForReading(Text(path));
    ASSERT_NE(in, nullptr);
    EXPECT_NE(host_.OpenFileForReading(Text(path)), nullptr) << "readers share";
    EXPECT_EQ(host_.CreateFileForWriting(Text(path), FILE_ATTRIBUTE_NORMAL), nullptr);
    char buffer[16] = {};
    EXPECT_EQ(in->Seek(-5, HostFile::Origin::End), 6);
    EXPECT_EQ(in->Read(buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "world");
    EXPECT_EQ(in->Read(buffer, sizeof buffer), 0);
    EXPECT_EQ(in->Tell(), 11);
    in.reset();

    UniqueKernelHandle probe(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
    FILETIME created, accessed, written;
    ASSERT_TRUE(::GetFileTime(probe.get(), &created, &accessed, &written));
    auto value = [](FILETIME t) {
        return (static_cast<FileTime>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    EXPECT_EQ(value(written), time);
    // Not checked: the creation time, which Wine cannot keep on Linux file systems, and
    // the access time, which the reads above moved.
    EXPECT_EQ(host_.GetCurrentFolder().str() + "\\", OwnFolder()) << "set at start";
}

// Why a file call failed, as the system said it: only a file someone else has open counts
// as held (worth trying again); a read-only file, a folder or a missing file do not.
TEST_F(Win32HostTest, FailedFileCallsTellAHeldFileFromOtherCauses) {
    const std::string held = In("held.txt"), readOnly = In("ro.txt");
    std::ofstream(held) << "h";
    std::ofstream(readOnly) << "r";
    ASSERT_TRUE(::SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    fs::create_directories(In("sub"));
    UniqueKernelHandle holder(
        ::CreateFileA(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);

    struct Case {
        const char* what;
        std::function<bool()> call;
        FailureKind kind;
        uint32_t code;
    } cases[] = {
        {"create held",
         [&] { return host_.CreateFileForWriting(Text(held), FILE_ATTRIBUTE_NORMAL) != nullptr; },
         FailureKind::Held, ERROR_SHARING_VIOLATION},
        {"read held", [&] { return host_.OpenFileForReading(Text(held)) != nullptr; },
         FailureKind::Held, ERROR_SHARING_VIOLATION},
        {"remove held", [&] { return host_.RemoveFile(Text(held)); }, FailureKind::Held,
         ERROR_SHARING_VIOLATION},
        {"remove read-only", [&] { return host_.RemoveFile(Text(readOnly)); }, FailureKind::Denied,
         ERROR_ACCESS_DENIED},
        {"remove a folder", [&] { return host_.RemoveFile(Text(In("sub"))); }, FailureKind::Denied,
         ERROR_ACCESS_DENIED},
        {"remove missing", [&] { return host_.RemoveFile(Text(In("none.txt"))); },
         FailureKind::NotFound, ERROR_FILE_NOT_FOUND},
        {"write in a missing folder",
         [&] { return host_.WriteBytesToFile(Text(In("no\\a.txt")), ByteBlock()); },
         FailureKind::NotFound, ERROR_PATH_NOT_FOUND},
        {"folder that exists", [&] { return host_.CreateFolder(Text(In("sub"))); },
         FailureKind::Other, ERROR_ALREADY_EXISTS},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(host_.LastFailure().kind, c.kind) << c.what;
        EXPECT_EQ(host_.LastFailure().code, c.code) << c.what;
    }

    holder.reset();
    EXPECT_TRUE(host_.RemoveFile(Text(held)));
    EXPECT_EQ(host_.LastFailure().kind, FailureKind::None);
}

// Takes the removals at restart of these paths (listed with \??\ in front) out of the
// session manager's list again, so no later start removes anything of those names; for
// each path whether it was listed as a removal (with an empty target).
std::vector<bool> TakeOutPendingRemovals(const std::vector<std::wstring>& paths) {
    std::vector<bool> found(paths.size(), false);
    const wchar_t* const key = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
    const wchar_t* const value = L"PendingFileRenameOperations";
    DWORD bytes = 0;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_MULTI_SZ, nullptr, nullptr,
                       &bytes) != ERROR_SUCCESS) {
        return found;
    }
    std::wstring list(bytes / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_MULTI_SZ, nullptr, list.data(),
                       &bytes) != ERROR_SUCCESS) {
        return found;
    }
    // Pairs of source and target, the target empty for a removal (so no empty string
    // ends the list early).
    std::vector<std::wstring> entries;
    for (size_t at = 0; at < list.size();) {
        const size_t end = std::min(list.find(L'\0', at), list.size());
        entries.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    std::wstring kept;
    for (size_t i = 0; i + 1 < entries.size(); i += 2) {
        const std::wstring& source = entries[i];
        if (source.empty()) continue;  // the list's terminators
        bool ours = false;
        for (size_t p = 0; p < paths.size(); ++p) {
            const std::wstring& wide = paths[p];
            if (source.size() >= wide.size() &&
                _wcsicmp(source.c_str() + source.size() - wide.size(), wide.c_str()) == 0) {
                found[p] = entries[i + 1].empty();
                ours = true;
            }
        }
        if (!ours) kept += source + L'\0' + entries[i + 1] + L'\0';
    }
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_SET_VALUE, &opened) != ERROR_SUCCESS) {
        return found;
    }
    if (kept.empty()) {
        ::RegDeleteValueW(opened, value);
    } else {
        kept += L'\0';
        ::RegSetValueExW(opened, value, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kept.data()),
                         static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
    }
    ::RegCloseKey(opened);
    return found;
}

// The removal is left to the system's next start: the file stays, and the session manager
// has it listed (an empty target means removal).
TEST_F(Win32HostTest, RemovalAtRestartIsListedForTheSessionManager) {
    const std::string path = In("later.zip");
    std::ofstream(path) << "PK";
    ASSERT_TRUE(host_.RemoveFileAtRestart(Text(path))) << host_.LastFailure().code;
    EXPECT_TRUE(fs::exists(path));

    EXPECT_EQ(TakeOutPendingRemovals({Wide(Text(path))}), std::vector<bool>{true})
        << "listed with an empty target";

    // A folder likewise, full or not; a file, a missing path and a junction are no folder.
    const std::string folder = In("later-folder");
    fs::create_directories(folder + "\\inner");
    ASSERT_TRUE(host_.RemoveFolderAtRestart(Text(folder))) << host_.LastFailure().code;
    EXPECT_TRUE(fs::exists(folder + "\\inner"));
    EXPECT_FALSE(host_.RemoveFolderAtRestart(Text(path)));
    EXPECT_EQ(host_.LastFailure().code, static_cast<uint32_t>(ERROR_DIRECTORY));
    EXPECT_FALSE(host_.RemoveFolderAtRestart(Text(In("no-such-folder"))));
    EXPECT_EQ(TakeOutPendingRemovals({Wide(Text(folder))}), std::vector<bool>{true});
}

// Reads a shell link back through the shell.
struct LinkContents {
    std::string target, description, workingFolder;
};
bool ReadLink(const std::string& path, LinkContents& contents) {
    ComPtr<IShellLinkA> link;
    ComPtr<IPersistFile> file;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                  link.outVoid())) ||
        FAILED(link->QueryInterface(IID_IPersistFile, file.outVoid()))) {
        return false;
    }
    std::wstring wide(path.begin(), path.end());
    if (FAILED(file->Load(wide.c_str(), STGM_READ))) return false;
    char buffer[MAX_PATH] = {};
    link->GetPath(buffer, MAX_PATH, nullptr, SLGP_RAWPATH);
    contents.target = buffer;
    link->GetDescription(buffer, MAX_PATH);
    contents.description = buffer;
    buffer[0] = '\0';
    link->GetWorkingDirectory(buffer, MAX_PATH);
    contents.workingFolder = buffer;
    return true;
}

TEST_F(Win32HostTest, CreateShortcutWritesAShellLink) {
    fs::create_directories(In("john.doe"));
    const std::string target = HelperPath();
    struct Case {
        std::string link, saved;
    } cases[] = {
        {In("App"), In("App.lnk")},
        {In("App2.lnk"), In("App2.lnk")},
        {In("App3.lnk.lnk"), In("App3.lnk.lnk")},
        {In("v1.2"), In("v1.2")},                        // has a dot: taken as it is
        {In("john.doe\\App"), In("john.doe\\App.lnk")},  // a dot in a folder does not count
    };
    // "Start in": the target's own folder; a link made without one has none.
    const std::string targetFolder = target.substr(0, target.find_last_of('\\'));
    for (const Case& c : cases) {
        const std::string start = c.link == In("v1.2") ? std::string() : targetFolder;
        ASSERT_TRUE(
            host_.CreateShortcut(Text(c.link), Text(target), "App - \xD7\xC0\xC3\xE6", Text(start)))
            << c.link;
        LinkContents contents;
        ASSERT_TRUE(ReadLink(c.saved, contents)) << c.saved;
        EXPECT_TRUE(_stricmp(contents.target.c_str(), target.c_str()) == 0) << contents.target;
        EXPECT_EQ(contents.description, "App - \xD7\xC0\xC3\xE6");
        EXPECT_TRUE(_stricmp(contents.workingFolder.c_str(), start.c_str()) == 0)
            << c.link << ": " << contents.workingFolder;
        // The show command as stored in the link header (readers may report any value
        // other than 3 and 7 as "normal").
        const std::string header = ReadFileText(c.saved);
        ASSERT_GE(header.size(), 0x40u);
        EXPECT_EQ(static_cast<uint8_t>(header[0x3C]), SW_SHOW);
    }
    EXPECT_FALSE(host_.CreateShortcut(Text(In("none\\App")), Text(target), "d", Text(folder_)));
}

// The desktop every user sees and the user's own: two existing folders, each as the shell
// names it, ending in a backslash.
TEST_F(Win32HostTest, DesktopFoldersOfAllUsersAndOfTheUser) {
    const std::pair<Host::DesktopOf, const KNOWNFOLDERID*> desktops[] = {
        {Host::DesktopOf::AllUsers, &FOLDERID_PublicDesktop},
        {Host::DesktopOf::CurrentUser, &FOLDERID_Desktop}};
    for (const auto& [whose, id] : desktops) {
        Text desktop = host_.GetDesktopFolder(whose);
        ASSERT_FALSE(desktop.empty());
        EXPECT_EQ(desktop.str().back(), '\\');
        const std::string folder = desktop.str().substr(0, desktop.str().size() - 1);
        EXPECT_TRUE(host_.FileExists(Text(folder))) << folder;
        PWSTR known = nullptr;
        ASSERT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(*id, 0, nullptr, &known)));
        EXPECT_EQ(Wide(Text(folder)), std::wstring(known));
        ::CoTaskMemFree(known);
    }
    EXPECT_NE(host_.GetDesktopFolder(Host::DesktopOf::AllUsers),
              host_.GetDesktopFolder(Host::DesktopOf::CurrentUser));
}

// %LOCALAPPDATA%\Programs, the folder Windows gives per-user installations, whether the
// profile has it yet or not.
TEST_F(Win32HostTest, UserProgramsFolderIsInTheLocalApplicationData) {
    const Text programs = host_.GetUserProgramsFolder();
    PWSTR local = nullptr;
    ASSERT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)));
    const std::wstring expected = std::wstring(local) + L"\\Programs";
    ::CoTaskMemFree(local);
    EXPECT_TRUE(_wcsicmp(Wide(programs).c_str(), expected.c_str()) == 0) << programs.str();
}

// The program folders: 32-bit programs' and the system's own, as the system names them in
// the environment. A 64-bit process has them as ProgramFiles(x86) and ProgramFiles; a 32-bit
// one on 64-bit Windows (WoW64) sees ProgramFiles as the 32-bit programs' folder and the
// system's own as ProgramW6432; on 32-bit Windows both are ProgramFiles.
TEST_F(Win32HostTest, ProgramFoldersAreTheKnownFolders) {
    BOOL wow64 = FALSE;
    ASSERT_TRUE(::IsWow64Process(::GetCurrentProcess(), &wow64));
    const bool windows64 = sizeof(void*) == 8 || wow64;
    const std::pair<Host::ProgramFolder, const wchar_t*> folders[] = {
        {Host::ProgramFolder::X86, windows64 ? L"ProgramFiles(x86)" : L"ProgramFiles"},
        {Host::ProgramFolder::Native, wow64 ? L"ProgramW6432" : L"ProgramFiles"}};
    for (const auto& [which, variable] : folders) {
        wchar_t expected[MAX_PATH] = {};
        ASSERT_GT(::GetEnvironmentVariableW(variable, expected, MAX_PATH), 0u);
        const Text folder = host_.GetProgramFilesFolder(which);
        EXPECT_TRUE(_wcsicmp(Wide(folder).c_str(), expected) == 0) << folder.str();
        EXPECT_TRUE(host_.FileExists(folder)) << folder.str();
    }
    if (windows64) {
        EXPECT_NE(host_.GetProgramFilesFolder(Host::ProgramFolder::X86),
                  host_.GetProgramFilesFolder(Host::ProgramFolder::Native));
    }
}

// No drive here is a network drive: every path stays as it is (a mapped letter's share name
// can't be shown under Wine; the simulated host shows it).
TEST_F(Win32HostTest, UniversalPathOfALocalPathIsThePath) {
    for (const std::string& path :
         {folder_, In("not\\made"), std::string("C:"), std::string("C:relative"),
          std::string("\\\\server\\share\\x"), std::string("relative\\x"), std::string()}) {
        EXPECT_EQ(host_.UniversalPathOf(Text(path)), Text(path)) << path;
    }
}

namespace {

// Under Wine run as root: a folder nobody may create anything in, by the Linux file system's
// immutable flag (chattr), which Wine reports as access denied, as Windows reports a folder
// whose access list refuses the user. False where it can't be had (not Wine, not root, no
// chattr, a file system without the flag).
bool SetImmutable(const std::wstring& folder, bool immutable) {
    using UnixName = char*(CDECL*)(LPCWSTR);
    const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void (*)()>(
        ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (unixName == nullptr) return false;
    char* name = unixName(folder.c_str());
    if (name == nullptr) return false;
    std::string command = std::string("start.exe /wait /unix /usr/bin/chattr ") +
                          (immutable ? "+i" : "-i") + " \"" + name + "\"";
    ::HeapFree(::GetProcessHeap(), 0, name);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                          nullptr, nullptr, &startup, &process)) {
        return false;
    }
    ::WaitForSingleObject(process.hProcess, 10000);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    // Whether it took: a folder made in it and taken away again, or not. Wine's start does not
    // wait for a Linux program, so it is asked for a while, each time under a new name: the
    // flag may come between making a trial folder and removing it, and then that removal is
    // what fails (the trial stays until the flag is gone, and the caller's clean-up takes it).
    for (int i = 0; i < 200; ++i, ::Sleep(50)) {
        const std::wstring trial = folder + L"\\immutable-trial-" + std::to_wstring(i);
        if (::CreateDirectoryW(trial.c_str(), nullptr)) {
            const bool removed = ::RemoveDirectoryW(trial.c_str()) != FALSE;
            if (removed != immutable) return true;
        } else if (immutable && ::GetLastError() == ERROR_ACCESS_DENIED) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The rights probe makes what the run would make (the first missing level, then a file in
// it) on the paths the writes use, long ones included, and leaves nothing behind. A folder
// whose first missing level can't be made for want of rights needs them; a path that fails
// for another cause (no such drive, a file in the way) is no matter of rights: true, and
// LastFailure tells the cause.
TEST_F(Win32HostTest, TheRightsProbeMakesWhatTheRunWouldAndLeavesNothing) {
    std::string deep = In("long");
    ASSERT_TRUE(host_.CreateFolder(Text(deep)));
    while (deep.size() < 300) {
        deep += "\\level-of-a-deep-tree";
        ASSERT_TRUE(host_.CreateFolder(Text(deep)));
    }
    ASSERT_TRUE(host_.CreateFolder(Text(deep + "\\locked")));
    ASSERT_TRUE(host_.CreateFolder(Text(In("open"))));
    ASSERT_TRUE(host_.CreateFolder(Text(In("locked"))));
    std::ofstream(In("open\\file.txt")) << "x";
    const std::wstring longLocked = L"\\\\?\\" + Wide(Text(deep + "\\locked"));
    const bool locks =
        SetImmutable(Wide(Text(In("locked"))), true) && SetImmutable(longLocked, true);
    // Unlocked and taken down by the test: the fixture's clean-up can't walk a tree this deep.
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{[&] {
        // Unlocked whether or not the lock was confirmed: it may have taken late.
        SetImmutable(Wide(Text(In("locked"))), false);
        SetImmutable(longLocked, false);
        for (const std::wstring& folder : {Wide(Text(In("locked"))), longLocked}) {
            WIN32_FIND_DATAW found;
            const HANDLE find = ::FindFirstFileW((folder + L"\\immutable-trial-*").c_str(), &found);
            if (find == INVALID_HANDLE_VALUE) continue;
            do {
                ::RemoveDirectoryW((folder + L"\\" + found.cFileName).c_str());
            } while (::FindNextFileW(find, &found));
            ::FindClose(find);
        }
        std::string level = deep + "\\locked";
        host_.RemoveFolder(Text(level));
        for (level = deep; level.size() > In("long").size(); level.resize(level.rfind('\\'))) {
            host_.RemoveFolder(Text(level));
        }
        host_.RemoveFolder(Text(In("long")));
    }};
    const DWORD drives = ::GetLogicalDrives();
    char missing = 0;
    for (char letter = 'Y'; letter > 'C' && missing == 0; --letter) {
        if ((drives & (1u << (letter - 'A'))) == 0) missing = letter;
    }
    ASSERT_NE(missing, 0) << "every drive letter is taken";

    struct Case {
        std::string folder;
        bool writable;
        FailureKind failure;  // what LastFailure tells afterwards
        bool needsLock;       // the answer holds only where the lock could be had
    } cases[] = {
        {In("open"), true, FailureKind::None, false},
        {In("open\\new\\deeper"), true, FailureKind::None, false},
        {deep, true, FailureKind::None, false},
        {deep + "\\new\\deeper", true, FailureKind::None, false},
        {In("locked"), false, FailureKind::Denied, true},
        {In("locked\\new\\deeper"), false, FailureKind::Denied, true},
        {deep + "\\locked", false, FailureKind::Denied, true},
        {deep + "\\locked\\new", false, FailureKind::Denied, true},
        {std::string(1, missing) + ":\\Apps\\Tool", true, FailureKind::NotFound, false},
        {In("open\\file.txt\\below"), true, FailureKind::Other, false},
    };
    for (const Case& c : cases) {
        if (c.needsLock && !locks) continue;
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(host_.CanWriteInFolder(Text(c.folder)), c.writable);
        if (c.failure == FailureKind::Other) {
            EXPECT_NE(host_.LastFailure().kind, FailureKind::None);
        } else {
            EXPECT_EQ(host_.LastFailure().kind, c.failure);
        }
    }
    if (!locks) std::cout << "[ NOTE ] no immutable folders here: the refused cases were skipped\n";
    // Nothing made by the probes stays.
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(In("open"))) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"file.txt"});
    EXPECT_FALSE(host_.FileExists(Text(deep + "\\new")));
}

TEST_F(Win32HostTest, ListProcessesAndEndProcess) {
    Child child = StartChild("\"" + HelperPath() + "\" idle");
    ASSERT_TRUE(child.process);
    auto find = [&](DWORD id) {
        for (const ProcessEntry& entry : host_.ListProcesses()) {
            if (entry.processId == id) return entry.exeName;
        }
        return Text("(none)");
    };
    EXPECT_EQ(find(::GetCurrentProcessId()), Text("host_test.exe"));
    EXPECT_EQ(find(child.id), Text("host_test_helper.exe"));

    EXPECT_FALSE(host_.EndProcess(0));
    EXPECT_TRUE(host_.EndProcess(child.id));
    ASSERT_EQ(::WaitForSingleObject(child.process.get(), 10000), WAIT_OBJECT_0);
    DWORD exitCode = 1;
    ::GetExitCodeProcess(child.process.get(), &exitCode);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(find(child.id), Text("(none)"));
    child.process.reset();  // the last handle: now the id names no process
    // Windows refuses at once; Wine's server lets the ended process be opened for about
    // half a second more.
    bool ended = true;
    for (int i = 0; i < 50 && ended; ++i) {
        ended = host_.EndProcess(child.id);
        if (ended) ::Sleep(100);
    }
    EXPECT_FALSE(ended) << "a process that has ended";
    EXPECT_FALSE(host_.EndProcess(0x7FFFFFF0)) << "no such process";
}

TEST_F(Win32HostTest, RunProgramPassesTheCommandLineAndCurrentFolder) {
    const std::string record = In("record.txt");
    const std::string line = HelperPath() + " record " + record + " first  second";
    ASSERT_TRUE(host_.RunProgram(Text(line), true, Text()));
    EXPECT_EQ(ReadFileText(record), line + "\n" + host_.GetCurrentFolder().str() + "\n");

    // Started in a folder of its own; this process's current folder stays.
    const Text ownFolder = host_.GetCurrentFolder();
    fs::create_directories(In("start here"));
    const std::string inFolder = In("in folder.txt");
    ASSERT_TRUE(host_.RunProgram(Text(HelperPath() + " record \"" + inFolder + "\""), true,
                                 Text(In("start here"))));
    EXPECT_EQ(ReadFileText(inFolder),
              HelperPath() + " record \"" + inFolder + "\"\n" + In("start here") + "\n");
    EXPECT_EQ(host_.GetCurrentFolder(), ownFolder);
    EXPECT_FALSE(host_.RunProgram(Text(HelperPath() + " record " + record), true,
                                  Text(In("no such folder"))))
        << "a working folder that is not there";

    const std::string later = In("later.txt");
    ULONGLONG start = ::GetTickCount64();
    ASSERT_TRUE(host_.RunProgram(Text(HelperPath() + " record " + later), false, Text()));
    // A hang ceiling, not a cost check: a loaded machine may take seconds to start it.
    EXPECT_LT(::GetTickCount64() - start, 60000u);
    for (int i = 0; i < 500 && ReadFileText(later).find('\n') == std::string::npos; ++i) {
        ::Sleep(20);
    }
    EXPECT_NE(ReadFileText(later).find('\n'), std::string::npos) << "the program ran";

    EXPECT_FALSE(host_.RunProgram(Text(), false, Text()));
    EXPECT_FALSE(host_.RunProgram(Text(In("no such.exe")), false, Text()));
    EXPECT_FALSE(host_.RunProgram(Text(folder_ + "\\"), false, Text())) << "an empty program name";
}

// RemoveDirectory's answers, also for a folder deeper than MAX_PATH.
TEST_F(Win32HostTest, RemoveFolderTakesOnlyAnEmptyFolder) {
    for (const char* folder : {"empty", "trailing", "full\\sub"})
        fs::create_directories(In(folder));
    std::ofstream(In("file.txt")) << "x";
    std::string deep = folder_;
    while (deep.size() < 300) {
        deep += "\\level-of-a-deep-tree";
        ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + Wide(Text(deep))).c_str(), nullptr));
    }
    struct Case {
        std::string path;
        bool removed;
        FailureKind kind;
        uint32_t code;
    };
    const Case cases[] = {
        {In("EMPTY"), true, FailureKind::None, 0},
        {In("trailing") + "\\", true, FailureKind::None, 0},
        {deep, true, FailureKind::None, 0},
        {In("full"), false, FailureKind::Other, kErrorDirNotEmpty},
        {In("file.txt"), false, FailureKind::Other, kErrorDirectory},
        {In("missing"), false, FailureKind::NotFound, kErrorFileNotFound},
        {In("no\\missing"), false, FailureKind::NotFound, kErrorPathNotFound},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host_.RemoveFolder(Text(c.path)), c.removed) << c.path;
        EXPECT_EQ(host_.LastFailure().kind, c.kind) << c.path;
        EXPECT_EQ(host_.LastFailure().code, c.code) << c.path;
    }
    EXPECT_FALSE(fs::exists(In("empty")));
    EXPECT_FALSE(fs::exists(In("trailing")));
    EXPECT_TRUE(fs::exists(In("full\\sub")));
    EXPECT_TRUE(fs::exists(In("file.txt")));
    EXPECT_FALSE(host_.FileExists(Text(deep)));
    EXPECT_FALSE(host_.RemoveFolder(Text()));
    // The rest of the deep tree, from the bottom up.
    for (deep.resize(deep.rfind('\\')); deep.size() > folder_.size();
         deep.resize(deep.rfind('\\'))) {
        ASSERT_TRUE(host_.RemoveFolder(Text(deep))) << deep.size();
    }
}

// The free bytes are those GetDiskFreeSpaceEx tells for the nearest folder that is there, so
// a folder not made yet is measured on the volume it will be made on; a drive that is not
// there has none to tell.
TEST_F(Win32HostTest, FreeBytesAreTheNearestFoldersThatIsThere) {
    std::ofstream(In("file.txt")) << "x";
    ULARGE_INTEGER available = {};
    ASSERT_TRUE(::GetDiskFreeSpaceExA((folder_ + "\\").c_str(), &available, nullptr, nullptr));
    // Other programs write meanwhile: close is enough.
    constexpr uint64_t kMargin = uint64_t{256} << 20;
    std::string deep = In("not-made");  // past MAX_PATH, none of it there
    while (deep.size() < 400) deep += "\\level-of-a-deep-tree";
    for (const std::string& path : {folder_, folder_ + "\\", In("file.txt"), In("not\\made\\yet"),
                                    In("not/made/../yet.txt"), deep}) {
        const std::optional<uint64_t> free = host_.FreeBytesAt(Text(path));
        ASSERT_TRUE(free.has_value()) << path;
        EXPECT_GT(*free, 0u) << path;
        EXPECT_LT(std::max(*free, available.QuadPart) - std::min(*free, available.QuadPart),
                  kMargin)
            << path;
    }
    const DWORD drives = ::GetLogicalDrives();
    char missing = 0;
    for (char letter = 'Y'; letter > 'C' && missing == 0; --letter) {
        if ((drives & (1u << (letter - 'A'))) == 0) missing = letter;
    }
    ASSERT_NE(missing, 0) << "every drive letter is taken";
    const std::string elsewhere = std::string(1, missing) + ":\\Program Files\\App";
    EXPECT_FALSE(host_.FreeBytesAt(Text(elsewhere)).has_value()) << elsewhere;
    EXPECT_FALSE(host_.FreeBytesAt(Text()).has_value());
}

// The temporary folder is GetTempPath's, with "\\" at its end even where TMP has none, and a
// name that code page 936 lacks comes back escaped, naming the same folder.
TEST_F(Win32HostTest, TemporaryFolderIsTmpsEndingInABackslash) {
    const Text temp = host_.GetTemporaryFolder();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.str().back(), '\\');
    const DWORD attributes = ::GetFileAttributesW(Wide(temp).c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << temp.str();
    EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);

    wchar_t saved[MAX_PATH + 1] = {};
    const DWORD savedLength = ::GetEnvironmentVariableW(L"TMP", saved, MAX_PATH + 1);
    // A Korean syllable and a character beyond the basic plane: neither is in code page 936.
    const std::wstring own = Wide(Text(folder_)) + L"\\tmp-\uD55C\U0001F600";
    ASSERT_TRUE(::CreateDirectoryW(own.c_str(), nullptr));
    ASSERT_TRUE(::SetEnvironmentVariableW(L"TMP", own.c_str()));
    const Text chosen = host_.GetTemporaryFolder();
    ::SetEnvironmentVariableW(L"TMP", savedLength > 0 && savedLength <= MAX_PATH ? saved : nullptr);
    EXPECT_EQ(chosen, FromWide(own + L"\\"));
    EXPECT_EQ(Wide(chosen), own + L"\\") << "the escapes lead back to the folder";
}

// Flush has the system write the file through to the disk; a handle that may not write can't
// be flushed, and the file tells why.
TEST_F(Win32HostTest, FlushWritesThroughAndTellsAFailure) {
    std::unique_ptr<HostFile> out =
        host_.CreateFileForWriting(Text(In("through.bin")), FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->Write("written ", 8), 8);
    EXPECT_TRUE(out->Flush());
    EXPECT_EQ(out->Write("through", 7), 7) << "the file stays open for writing";
    EXPECT_TRUE(out->Flush());
    EXPECT_EQ(out->Failure().kind, FailureKind::None);
    out.reset();
    EXPECT_EQ(ReadFileText(In("through.bin")), "written through");

    std::unique_ptr<HostFile> in = host_.OpenFileForReading(Text(In("through.bin")));
    ASSERT_NE(in, nullptr);
    EXPECT_FALSE(in->Flush());
    EXPECT_EQ(in->Failure().code, ERROR_ACCESS_DENIED);
}

// The command line after the program's name, as typed: the name ends as CommandLineToArgvW
// ends it, the blanks after it go, everything else stays.
TEST_F(Win32HostTest, ArgumentsTextIsTheCommandLineAfterTheProgramsName) {
    const std::string helper = HelperPath();
    const bool blankFree = helper.find(' ') == std::string::npos;
    struct Case {
        std::string commandLine;  // "FILE" stands for the file the helper writes
        std::string text;
    };
    const Case cases[] = {
        {"\"" + helper + "\" text FILE  /S   \"/D=C:\\My Programs\\\"",
         "text FILE  /S   \"/D=C:\\My Programs\\\""},
        {"\"" + helper + "\"text FILE", "text FILE"},  // the name ends at its closing quote
        {"\"" + helper + "\" \t text FILE /D=C:\\安装 目录\\ \t",
         "text FILE /D=C:\\安装 目录\\ \t"},
        {blankFree ? helper + "\t text FILE" : std::string(), "text FILE"},
    };
    int number = 0;
    for (const Case& c : cases) {
        if (c.commandLine.empty()) continue;
        const std::string file = In("text" + std::to_string(++number) + ".txt");
        auto filled = [&](std::string line) {
            line.replace(line.find("FILE"), 4, file);
            return line;
        };
        Child child = StartChild(Wide(Text(filled(c.commandLine))));
        ASSERT_EQ(ExitCodeOf(child), 0) << c.commandLine;
        EXPECT_EQ(ReadFileText(file), TextToUtf8(Text(filled(c.text)))) << c.commandLine;
    }
}

TEST_F(Win32HostTest, WaitForProcessEndWatchesAProcess) {
    EXPECT_EQ(host_.GetOwnProcessId(), ::GetCurrentProcessId());
    Child idle = StartChild("\"" + HelperPath() + "\" idle");
    ASSERT_TRUE(idle.process);
    ULONGLONG start = ::GetTickCount64();
    EXPECT_FALSE(host_.WaitForProcessEnd(idle.id, 300));
    EXPECT_GE(::GetTickCount64() - start, 250u);
    EXPECT_FALSE(host_.WaitForProcessEnd(idle.id, 0));
    ASSERT_TRUE(host_.EndProcess(idle.id));
    EXPECT_TRUE(host_.WaitForProcessEnd(idle.id, 10000));

    // One that ends by itself while the wait goes on.
    Child delayed = StartChild("\"" + HelperPath() + "\" delay 500");
    ASSERT_TRUE(delayed.process);
    start = ::GetTickCount64();
    EXPECT_TRUE(host_.WaitForProcessEnd(delayed.id, 20000));
    EXPECT_GE(::GetTickCount64() - start, 300u);
    EXPECT_TRUE(host_.WaitForProcessEnd(0x7FFFFFF0, 10000)) << "no such process";

    // Without limit: as long as the process runs.
    Child later = StartChild("\"" + HelperPath() + "\" delay 1500");
    ASSERT_TRUE(later.process);
    start = ::GetTickCount64();
    EXPECT_TRUE(host_.WaitForProcessEnd(later.id, Host::kWaitWithoutLimit));
    EXPECT_GE(::GetTickCount64() - start, 1000u);
}

// A folder's access list as "SID flags mask" per entry (flags and mask in hex), and whether
// it is protected from the entries of the folder above.
struct FolderAccess {
    bool read = false;
    bool isProtected = false;
    std::vector<std::string> entries;
};
FolderAccess AccessOf(const std::wstring& path) {
    FolderAccess access;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &list, nullptr, &descriptor) != ERROR_SUCCESS) {
        return access;
    }
    const LocalMemory owner(descriptor);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    access.read =
        list != nullptr && ::GetSecurityDescriptorControl(descriptor, &control, &revision) != FALSE;
    access.isProtected = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; access.read && i < list->AceCount; ++i) {
        void* entry = nullptr;
        ::GetAce(list, i, &entry);
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        wchar_t* sid = nullptr;
        std::string text = "not an allowing entry";
        if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
            ::ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &sid)) {
            const LocalMemory sidOwner(sid);
            char numbers[32];
            std::snprintf(numbers, sizeof numbers, " %x %lx", allowed->Header.AceFlags,
                          static_cast<unsigned long>(allowed->Mask));
            text = TextToUtf8(FromWide(sid)) + numbers;
        }
        access.entries.push_back(text);
    }
    return access;
}

bool UnderWine() {
    return ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// The clean-up copy's folder is closed to other users. Windows keeps the descriptor given at
// its creation: full control (FILE_ALL_ACCESS) for the user, the Administrators and SYSTEM,
// handed on to what is inside (OICI), none of it inherited from the temporary folder. Wine
// keeps no descriptor for a file: it turns the one given into the Unix mode (owner only) and
// answers with a list made from that mode, the owner and SYSTEM. A folder made without a
// descriptor beside it (`plain`) shows that the check can tell.
void ExpectPrivateFolder(const std::string& folder, const std::string& plain) {
    const std::string user = TextToUtf8(FromWide(CurrentUserSid()));
    const FolderAccess access = AccessOf(Wide(*TextFromUtf8(folder)));
    ASSERT_TRUE(access.read);
    if (UnderWine()) {
        EXPECT_EQ(access.entries,
                  (std::vector<std::string>{"S-1-5-18 3 1f01ff", user + " 3 1f01ff"}));
    } else {
        EXPECT_TRUE(access.isProtected);
        EXPECT_EQ(access.entries,
                  (std::vector<std::string>{user + " 3 1f01ff", "S-1-5-32-544 3 1f01ff",
                                            "S-1-5-18 3 1f01ff"}));
    }
    ASSERT_TRUE(::CreateDirectoryA(plain.c_str(), nullptr));
    EXPECT_NE(AccessOf(Wide(*TextFromUtf8(plain))).entries, access.entries)
        << "a folder that takes the temporary folder's access differs";
}

// The descriptor the folder and the signing pipe are made with, as SDDL.
TEST(PrivateAccessTest, TheUserAloneOrWithAdministratorsAndSystemNothingInherited) {
    const std::wstring user = CurrentUserSid();
    ASSERT_EQ(user.rfind(L"S-1-5-", 0), 0u);
    for (const bool alsoAdministrators : {false, true}) {
        const LocalMemory descriptor = PrivateSecurityDescriptor(alsoAdministrators);
        ASSERT_TRUE(descriptor);
        wchar_t* text = nullptr;
        ASSERT_TRUE(::ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor.get(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
        const LocalMemory textOwner(text);
        EXPECT_EQ(std::wstring(text),
                  L"D:P(A;OICI;FA;;;" + user + L")" +
                      (alsoAdministrators ? L"(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)" : L""));
    }
    // 16 bytes as 32 hex digits, a new draw each time.
    const std::wstring first = RandomHex(16), second = RandomHex(16);
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of(L"0123456789abcdef"), std::wstring::npos);
    EXPECT_NE(first, second);
}

// The helper starts a copy of itself from the temporary folder, which writes down where it
// runs and what it was given: the arguments arrive unchanged, and the copy and its folder
// are left to the next start of Windows to remove.
TEST_F(Win32HostTest, CopyFromTheTemporaryFolderRunsThereWithTheArguments) {
    const std::string marker = In("marker.txt");
    const std::vector<std::string> arguments = {"plain",     "a b",       "say \"hi\"",
                                                "C:\\end\\", "安装 目录", ""};
    const std::string commandLine =
        "\"" + HelperPath() + "\" copy " + marker +
        " plain \"a b\" \"say \\\"hi\\\"\" \"C:\\end\\\\\" \"安装 目录\" \"\"";
    Child child = StartChild(Wide(Text(commandLine)));
    ASSERT_EQ(ExitCodeOf(child), 0) << "the copy did not start";
    const std::string told = MarkerLines(marker, 5 + static_cast<int>(arguments.size()));
    ASSERT_FALSE(told.empty()) << "the copy never wrote its marker";

    std::vector<std::string> lines;
    std::istringstream in(told);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 5 + arguments.size());
    const std::string copy = lines[0], folder = lines[1];
    wchar_t temp[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, temp);
    const std::string tempFolder = TextToUtf8(FromWide(temp));
    EXPECT_EQ(_strnicmp(copy.c_str(), tempFolder.c_str(), tempFolder.size()), 0) << copy;
    EXPECT_EQ(copy, folder + "\\host_test_helper.exe");
    EXPECT_EQ(folder.find('\\', tempFolder.size()), std::string::npos) << "a folder of its own";
    // Named with 16 random bytes, so that nobody can make it first; closed to other users.
    const std::string name = folder.substr(tempFolder.size());
    EXPECT_EQ(name.size(), 6u + 32u) << name;
    EXPECT_EQ(name.rfind("setup-", 0), 0u) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 6), std::string::npos) << name;
    ExpectPrivateFolder(folder, In("plain"));
    EXPECT_EQ(lines[3], "marker");
    EXPECT_EQ(lines[4], marker);
    for (size_t i = 0; i < arguments.size(); ++i) {
        EXPECT_EQ(lines[5 + i], TextToUtf8(Text(arguments[i]))) << i;
    }

    // Once it has ended: the very bytes of the helper, listed for removal at the next start.
    const uint32_t copyId = static_cast<uint32_t>(std::stoul(lines[2]));
    ASSERT_TRUE(host_.WaitForProcessEnd(copyId, 20000));
    const Text copyPath = *TextFromUtf8(copy), copyFolder = *TextFromUtf8(folder);
    std::ifstream copied(fs::path(Wide(copyPath)), std::ios::binary);
    std::stringstream bytes;
    bytes << copied.rdbuf();
    copied.close();
    EXPECT_EQ(bytes.str(), ReadFileText(HelperPath()));
    EXPECT_EQ(TakeOutPendingRemovals({Wide(copyPath), Wide(copyFolder)}),
              (std::vector<bool>{true, true}));
    EXPECT_TRUE(host_.RemoveFile(copyPath));
    EXPECT_TRUE(host_.RemoveFolder(copyFolder));
}

// The copy's bytes come from the image the uninstaller holds since its start. While it runs,
// its file can be neither renamed nor overwritten (the folder may be one other users write):
// without the hold, as "idle", which lets the image go, the same rename works.
TEST_F(Win32HostTest, TheRunningImageCanBeNeitherRenamedNorOverwrittenAndIsWhatIsCopied) {
    fs::create_directories(In("Apps"));
    const std::string program = In("Apps\\uninstall.exe"), aside = In("Apps\\renamed.exe");
    const std::string original = ReadFileText(HelperPath());
    struct Case {
        const char* mode;
        bool held;
    } cases[] = {{"idle", false}, {"held", true}};
    for (const Case& c : cases) {
        ASSERT_TRUE(::CopyFileA(HelperPath().c_str(), program.c_str(), FALSE));
        const std::string marker = In(std::string(c.mode) + ".txt");
        Child child = StartChild("\"" + program + "\" " + c.mode + " " + marker);
        ASSERT_TRUE(child.process);
        for (int i = 0; i < 500 && c.held && !fs::exists(marker + ".ready"); ++i) ::Sleep(20);
        if (!c.held) ::Sleep(500);

        const BOOL renamed = ::MoveFileExA(program.c_str(), aside.c_str(), 0);
        const DWORD renameError = renamed ? 0 : ::GetLastError();
        UniqueKernelHandle writer(::CreateFileA(program.c_str(), GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                OPEN_EXISTING, 0, nullptr));
        const DWORD writeError = writer ? 0 : ::GetLastError();
        writer.reset();
        if (!c.held) {
            EXPECT_TRUE(renamed) << "a running program's file may be renamed: " << renameError;
            ::TerminateProcess(child.process.get(), 0);
            ::WaitForSingleObject(child.process.get(), 5000);
            ::DeleteFileA(aside.c_str());
            continue;
        }
        EXPECT_FALSE(renamed);
        EXPECT_EQ(renameError, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(writeError, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(ReadFileText(program), original) << "the file is as it was";

        std::ofstream(marker + ".go").close();
        ASSERT_EQ(ExitCodeOf(child), 0) << "the copy did not start";
        const std::string told = MarkerLines(marker, 3);
        std::istringstream in(told);
        std::string copy, folder, id;
        std::getline(in, copy);
        std::getline(in, folder);
        std::getline(in, id);
        ASSERT_FALSE(id.empty()) << "the copy told nothing: " << told;
        ASSERT_TRUE(host_.WaitForProcessEnd(static_cast<uint32_t>(std::stoul(id)), 20000));
        EXPECT_EQ(ReadFileText(copy), original);
        TakeOutPendingRemovals({Wide(*TextFromUtf8(copy)), Wide(*TextFromUtf8(folder))});
        EXPECT_TRUE(host_.RemoveFile(*TextFromUtf8(copy)));
        EXPECT_TRUE(host_.RemoveFolder(*TextFromUtf8(folder)));
    }
}

// Where the file at the program's path is no longer the program (renamed away, another file
// in its place, which the hold above prevents), the copy is still made from the open image:
// the helper starts, not the stranger.
TEST_F(Win32HostTest, TheCopyIsMadeFromTheOpenImageNotFromThePath) {
    fs::create_directories(In("Apps"));
    const std::string program = In("Apps\\uninstall.exe");
    ASSERT_TRUE(::CopyFileA(HelperPath().c_str(), program.c_str(), FALSE));
    const UniqueKernelHandle image(::CreateFileA(program.c_str(), GENERIC_READ,
                                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                                 OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(image);
    ASSERT_TRUE(::MoveFileExA(program.c_str(), In("Apps\\renamed.exe").c_str(), 0));
    std::ofstream(program, std::ios::binary) << "MZ a stranger";

    const std::string marker = In("marker.txt");
    ASSERT_TRUE(
        StartCopyOfImage(image.get(), L"uninstall.exe", L" marker " + Wide(*TextFromUtf8(marker))));
    const std::string told = MarkerLines(marker, 3);
    ASSERT_FALSE(told.empty()) << "the helper ran";
    std::istringstream in(told);
    std::string copy, folder, id;
    std::getline(in, copy);
    std::getline(in, folder);
    std::getline(in, id);
    ASSERT_TRUE(host_.WaitForProcessEnd(static_cast<uint32_t>(std::stoul(id)), 20000));
    EXPECT_EQ(ReadFileText(copy), ReadFileText(HelperPath()));
    ExpectPrivateFolder(folder, In("plain"));
    TakeOutPendingRemovals({Wide(*TextFromUtf8(copy)), Wide(*TextFromUtf8(folder))});
    EXPECT_TRUE(host_.RemoveFile(*TextFromUtf8(copy)));
    EXPECT_TRUE(host_.RemoveFolder(*TextFromUtf8(folder)));
}

// Standard error redirected to a file or a pipe gets each line in UTF-8 with CR LF.
TEST_F(Win32HostTest, WriteErrorLineWritesUtf8ToARedirectedStandardError) {
    const Text line = FromWide(L"\u5B89\u88C5\u5931\u8D25: \uAC00 C:\\\u76EE\u5F55");  // 安装失败
    const std::string expected = TextToUtf8(line) + "\r\n" + "done\r\n";
    const HANDLE saved = ::GetStdHandle(STD_ERROR_HANDLE);
    auto writeTo = [&](HANDLE handle) {
        ::SetStdHandle(STD_ERROR_HANDLE, handle);
        host_.WriteErrorLine(line);
        host_.WriteErrorLine("done");
        ::SetStdHandle(STD_ERROR_HANDLE, saved);
    };

    const std::string path = In("stderr.txt");
    UniqueKernelHandle file(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                          CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(file);
    writeTo(file.get());
    file.reset();
    EXPECT_EQ(ReadFileText(path), expected);

    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    UniqueKernelHandle reader(readEnd), writer(writeEnd);
    writeTo(writer.get());
    writer.reset();
    std::string piped;
    char buffer[256];
    DWORD got = 0;
    while (::ReadFile(reader.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
        piped.append(buffer, got);
    }
    EXPECT_EQ(piped, expected);
}

int g_timerTicks = 0;
void CALLBACK CountTick(HWND, UINT, UINT_PTR, DWORD) { ++g_timerTicks; }
void CALLBACK PostQuitOnce(HWND, UINT, UINT_PTR timer, DWORD) {
    ::KillTimer(nullptr, timer);
    ::PostQuitMessage(3);
}

TEST_F(Win32HostTest, DelayWithEventsDispatchesForTheWholeTimeAtNoCpuCost) {
    g_timerTicks = 0;
    UINT_PTR timer = ::SetTimer(nullptr, 0, 250, CountTick);
    ASSERT_NE(timer, 0u);
    ULONGLONG cpuBefore = CpuTimeMs();
    ULONGLONG start = ::GetTickCount64();
    host_.DelayWithEvents(3000);
    ULONGLONG elapsed = ::GetTickCount64() - start;
    ULONGLONG cpu = CpuTimeMs() - cpuBefore;
    ::KillTimer(nullptr, timer);
    std::cout << "DelayWithEvents(3000): " << elapsed << " ms elapsed, " << cpu
              << " ms processor time, " << g_timerTicks << " timer messages dispatched\n";
    RecordProperty("elapsed_ms", static_cast<int>(elapsed));
    RecordProperty("cpu_ms", static_cast<int>(cpu));
    EXPECT_GE(elapsed, 3000u);
    // A ceiling for a wait that never ends, which a busy machine passes.
    EXPECT_LT(elapsed, 60000u) << "the wait did not end";
    EXPECT_LT(cpu, 150u) << "a spinning wait would cost about 3000 ms";
    EXPECT_GE(g_timerTicks, 8) << "messages dispatched all the time";

    // The measure itself: 500 ms of busy work shows up in it. The bar is low because a
    // loaded machine may give this process only a small share of a core meanwhile.
    cpuBefore = CpuTimeMs();
    start = ::GetTickCount64();
    volatile uint64_t sink = 0;
    while (::GetTickCount64() - start < 500) {
        for (int i = 0; i < 100000; ++i) sink = sink + static_cast<uint64_t>(i);
    }
    EXPECT_GE(CpuTimeMs() - cpuBefore, 20u) << "the processor time is measured";
}

TEST_F(Win32HostTest, DelayWithEventsStopsAtQuitAndLeavesItQueued) {
    // Waits far longer than any machine, however busy, takes to post the quit: a wait that
    // ran its length would show.
    constexpr int kLongWaitMs = 120000;
    ASSERT_NE(::SetTimer(nullptr, 0, 300, PostQuitOnce), 0u);
    ULONGLONG start = ::GetTickCount64();
    host_.DelayWithEvents(kLongWaitMs);
    ULONGLONG elapsed = ::GetTickCount64() - start;
    EXPECT_GE(elapsed, 250u);
    EXPECT_LT(elapsed, 60000u);
    host_.DelayWithEvents(kLongWaitMs);  // the queued quit ends this one at once too
    EXPECT_LT(::GetTickCount64() - start, 60000u);
    MSG message;
    ASSERT_TRUE(::PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(message.wParam, 3u);

    // Zero or less returns at once, dispatching nothing.
    ::PostThreadMessageA(::GetCurrentThreadId(), WM_APP, 0, 0);
    host_.DelayWithEvents(0);
    host_.DelayWithEvents(-1);
    EXPECT_TRUE(::PeekMessageA(&message, nullptr, WM_APP, WM_APP, PM_NOREMOVE));
    host_.DelayWithEvents(1);
    EXPECT_FALSE(::PeekMessageA(&message, nullptr, WM_APP, WM_APP, PM_NOREMOVE));
}

TEST_F(Win32HostTest, OwnProcessIdFromWindow) {
    TestWindow window;
    ASSERT_NE(window.get(), nullptr);
    EXPECT_EQ(host_.GetOwnProcessIdFromWindow(window.get()), ::GetCurrentProcessId());
    EXPECT_EQ(host_.GetOwnProcessIdFromWindow(nullptr), 0u);
}

TEST_F(Win32HostTest, MessageBoxIsAnsweredAndTaskModal) {
    TestWindow window;
    struct Case {
        int flags;
        const char* title;
        int press;
        bool windowDisabled;
    } cases[] = {
        {MB_ICONERROR, "\xB0\xB2\xD7\xB0\xB3\xCC\xD0\xF2\xD2\xD1\xBE\xAD\xCB\xF0\xBB\xB5", IDOK,
         true},  // task-modal added
        {MB_YESNO | MB_SYSTEMMODAL, "system modal", IDYES, false},
    };
    for (const Case& c : cases) {
        DialogWatcher watcher(c.title, window.get(),
                              [&](HWND box) { DialogWatcher::Press(box, c.press); });
        EXPECT_EQ(host_.ShowMessageBox("text\r\nline", c.flags, c.title), c.press) << c.title;
        EXPECT_TRUE(watcher.Found());
        EXPECT_EQ(!watcher.WatchedWasEnabled(), c.windowDisabled) << c.title;
        EXPECT_TRUE(::IsWindowEnabled(window.get()));
    }
}

std::string SelectedTreeText(HWND tree) {
    LPARAM item = ::SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0);
    if (item == 0) return std::string();
    char text[MAX_PATH] = {};
    TVITEMA query = {};
    query.mask = TVIF_TEXT;
    query.hItem = reinterpret_cast<HTREEITEM>(item);
    query.pszText = text;
    query.cchTextMax = MAX_PATH;
    ::SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&query));
    return text;
}

TEST_F(Win32HostTest, BrowseForFolderDisablesTheWindowAndAnswersWithThePath) {
    TestWindow window;
    {
        DialogWatcher watcher(nullptr, window.get(),
                              [](HWND dialog) { DialogWatcher::Press(dialog, IDCANCEL); });
        EXPECT_EQ(host_.BrowseForFolder("pick"), Text());
        EXPECT_TRUE(watcher.Found());
        EXPECT_FALSE(watcher.WatchedWasEnabled());
    }
    EXPECT_TRUE(::IsWindowEnabled(window.get()));
    {
        // A folder selected in the picker, then OK. The picker may still be filling its
        // tree when it shows, which can move the selection back to its root: select until
        // the tree shows the folder.
        const std::string name = folder_.substr(folder_.find_last_of('\\') + 1);
        DialogWatcher watcher(nullptr, window.get(), [&](HWND dialog) {
            HWND tree = ::FindWindowExA(dialog, nullptr, "SysTreeView32", nullptr);
            for (int i = 0; i < 50 && SelectedTreeText(tree) != name; ++i) {
                ::SendMessageA(dialog, BFFM_SETSELECTIONA, TRUE,
                               reinterpret_cast<LPARAM>(folder_.c_str()));
                ::Sleep(100);
            }
            DialogWatcher::Press(dialog, IDOK);
        });
        Text chosen = host_.BrowseForFolder("\xC7\xEB\xD1\xA1\xD4\xF1");
        EXPECT_TRUE(watcher.Found());
        EXPECT_TRUE(_stricmp(chosen.c_str(), folder_.c_str()) == 0) << chosen.str();
    }
    EXPECT_TRUE(::IsWindowEnabled(window.get()));
}

TEST_F(Win32HostTest, ExitProgramRunsTheShutdownRoutineOnce) {
    struct Case {
        const char* mode;
        int code;
    } cases[] = {{"exit", 7}, {"return", 5}};
    for (const Case& c : cases) {
        const std::string log = In(std::string(c.mode) + ".log");
        Child child =
            StartChild(HelperPath() + " " + c.mode + " " + log + " " + std::to_string(c.code));
        ASSERT_TRUE(child.process);
        ASSERT_EQ(::WaitForSingleObject(child.process.get(), 30000), WAIT_OBJECT_0);
        DWORD exitCode = 0;
        ::GetExitCodeProcess(child.process.get(), &exitCode);
        EXPECT_EQ(exitCode, static_cast<DWORD>(c.code)) << c.mode;
        EXPECT_EQ(ReadFileText(log), "shutdown\n") << c.mode;
    }
}

TEST_F(Win32HostTest, TheExecutableImageIsSeenThroughViews) {
    std::shared_ptr<FileImage> image;
    {
        Win32Host host;
        image = host.OpenExecutableImage();
    }  // the image outlives the host
    ASSERT_NE(image, nullptr);
    const std::string own = OwnFolder() + "host_test.exe";
    const std::string bytes = ReadFileText(own);
    ASSERT_EQ(image->Size(), static_cast<int64_t>(bytes.size()));
    // Views at offsets off the 64 KB allocation granularity, up to the file's last byte.
    const int64_t size = image->Size();
    for (int64_t offset : {int64_t{0}, int64_t{1}, int64_t{65535}, int64_t{65537}, size - 100}) {
        const auto count = static_cast<int32_t>(std::min<int64_t>(100, size - offset));
        ByteBlock view = image->View(offset, count);
        EXPECT_EQ(view.view(), std::string_view(bytes).substr(offset, count)) << offset;
    }
    ByteBlock whole = image->View(0, static_cast<int32_t>(size));
    EXPECT_TRUE(whole.view() == bytes);
    image.reset();
    EXPECT_EQ(whole.view().substr(0, 2), "MZ") << "a view outlives its image";
    EXPECT_TRUE(Win32Host().OpenExecutableImage()->View(size - 1, 2).empty());
    EXPECT_EQ(host_.GetExecutablePath().str(), own);
    EXPECT_EQ(host_.GetExecutableName(), Text("host_test.exe"));
}

// A file of more than 4 GiB (sparse: the hole costs no disk) seen through views past the
// 32-bit offsets, one of them across an allocation-granularity boundary.
TEST_F(Win32HostTest, FileImagesReachPast4GiB) {
    const std::string path = In("big.bin");
    constexpr int64_t kAt = (int64_t{1} << 32) + 65536 - 3;
    {
        UniqueKernelHandle file(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file);
        DWORD ignored = 0;
        // Without it, Windows would write the 4 GiB of zeros before the marker.
        ::DeviceIoControl(file.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
        LARGE_INTEGER at;
        at.QuadPart = kAt;
        ASSERT_TRUE(::SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN));
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(file.get(), "marker", 6, &written, nullptr));
    }
    UniqueKernelHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file);
    std::shared_ptr<FileImage> image = ReadFileImage(file.get());
    file.reset();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Size(), kAt + 6);
    EXPECT_EQ(image->View(kAt, 6).view(), "marker");
    EXPECT_EQ(image->View(kAt - 2, 5).view(), std::string_view("\0\0mar", 5));
    EXPECT_EQ(image->View(kAt + 3, 3).view(), "ker");
    EXPECT_TRUE(image->View(kAt + 1, 6).empty()) << "past the end";
    const ByteBlock last = image->View(kAt + 6 - FileImage::kStreamView, FileImage::kStreamView);
    ASSERT_EQ(last.size(), FileImage::kStreamView);
    EXPECT_EQ(last.view().substr(last.view().size() - 6), "marker");
    image.reset();
    ::DeleteFileA(path.c_str());
}

// A read the system refuses is the image's ReadFailure, with the system's code and words,
// and an empty view: never a fault of the process. (A handle that may not read stands in for
// a share that went away, which gives its own code the same way.)
TEST_F(Win32HostTest, AFileImageWhoseReadFailsSaysWhyInsteadOfFaulting) {
    const std::string path = In("unreadable.bin");
    {
        std::ofstream out(path, std::ios::binary);
        out << std::string(100000, 'x');
    }
    UniqueKernelHandle file(::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file);
    std::shared_ptr<FileImage> image = ReadFileImage(file.get());
    file.reset();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Size(), 100000);
    EXPECT_EQ(image->ReadFailure().kind, FailureKind::None);
    EXPECT_TRUE(image->View(0, 4096).empty());
    const HostFailure failure = image->ReadFailure();
    // Its kind comes from the hosts' one table, as for any other call.
    EXPECT_EQ(failure.kind, FailureKind::Denied);
    EXPECT_EQ(failure.code, static_cast<uint32_t>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(failure.reason.empty());
    EXPECT_TRUE(ImageReadFailed(image.get()));
    image.reset();
    ::DeleteFileA(path.c_str());
}

TEST_F(Win32HostTest, TheExecutableImageWaitsForAProgramHoldingTheFile) {
    // A copy of the helper, held the way a scanner may hold it: with delete access, which
    // the loader's sharing allows but a plain reader's does not.
    const std::string copy = In("held.exe");
    ASSERT_TRUE(::CopyFileA(HelperPath().c_str(), copy.c_str(), FALSE));
    const int64_t size = static_cast<int64_t>(fs::file_size(copy));
    struct Case {
        DWORD holdMs;
        bool mapped;
    } cases[] = {{600, true}, {6000, false}};
    for (const Case& c : cases) {
        const std::string log = In("map-" + std::to_string(c.holdMs) + ".log");
        UniqueKernelHandle held(::CreateFileA(copy.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ,
                                              nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        ULONGLONG start = ::GetTickCount64();
        Child child = StartChild(copy + " map " + log);
        ASSERT_TRUE(child.process) << "the loader shares with the holder";
        DWORD waited = ::WaitForSingleObject(child.process.get(), c.holdMs);
        if (waited == WAIT_TIMEOUT) held.reset();
        ASSERT_EQ(::WaitForSingleObject(child.process.get(), 30000), WAIT_OBJECT_0);
        ULONGLONG elapsed = ::GetTickCount64() - start;
        held.reset();
        EXPECT_EQ(ReadFileText(log), (c.mapped ? std::to_string(size) : "0") + "\n") << c.holdMs;
        if (c.mapped) {
            EXPECT_GE(elapsed, c.holdMs) << "it waited for the holder";
        } else {
            EXPECT_GE(elapsed, 1900u) << "retried about two seconds";
            // That it gave up shows in the log ("0": nothing mapped, though the holder let go
            // later); this is a ceiling for a hang, which a busy machine passes.
            EXPECT_LT(elapsed, 60000u) << "then gave up";
        }
    }
}

TEST_F(Win32HostTest, LeadBytesAreCodePage936s) {
    EXPECT_TRUE(host_.IsLeadByte(0x81));
    EXPECT_TRUE(host_.IsLeadByte(0xFE));
    EXPECT_FALSE(host_.IsLeadByte(0x80));
    EXPECT_FALSE(host_.IsLeadByte('\\'));
}

}  // namespace
}  // namespace setup
