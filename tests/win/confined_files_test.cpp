// The Windows host's file calls below a folder given to RefuseLinksBelow (run under Wine):
// every call works on honest paths with the answers it gives elsewhere, and stops at a link
// planted below the folder with kErrorStoppedOnSymlink, naming the link, leaving the place
// the link points to as it was.
//
// Wine cannot make junctions or Windows symbolic links; a POSIX symbolic link in the prefix
// stands for them (Wine lists it as a reparse point). On Windows the link is a directory
// symbolic link, and a junction is tried too.
#include <gtest/gtest.h>
#include <windows.h>

#include "host/win32/win32_host.h"
// After windows.h:
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/win32/wide.h"
#include "host/win32/win32_handles.h"

namespace setup {

void PrintTo(const Text& text, std::ostream* out) { *out << '"' << text.str() << '"'; }

namespace {

namespace fs = std::filesystem;

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFileText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

DWORD Attributes(const std::string& path) { return ::GetFileAttributesA(path.c_str()); }

// Everything below a folder: relative path -> attributes and contents.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> found;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ignored)) {
        const std::string path = entry.path().string();
        std::string state = std::to_string(Attributes(path));
        if (entry.is_regular_file()) state += ":" + ReadFileText(path);
        found[path.substr(folder.size())] = state;
    }
    return found;
}

// Under Wine: a POSIX symbolic link made by Linux's own ln, started as a program (Wine runs
// Linux programs too). Elsewhere: a directory symbolic link. False when neither can be made.
bool PlantLink(const std::string& link, const std::string& target) {
    using UnixName = char*(CDECL*)(const wchar_t*);
    const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void (*)()>(
        ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (unixName == nullptr) {
        constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
        return ::CreateSymbolicLinkA(link.c_str(), target.c_str(),
                                     SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged) != FALSE;
    }
    char* const unixTarget = unixName(Wide(Text(target)).c_str());
    const std::string folder = link.substr(0, link.find_last_of('\\'));
    char* const unixFolder = unixName(Wide(Text(folder)).c_str());
    if (unixTarget == nullptr || unixFolder == nullptr) return false;
    std::string command = std::string("/bin/ln -s \"") + unixTarget + "\" \"" + unixFolder + "/" +
                          link.substr(link.find_last_of('\\') + 1) + "\"";
    ::HeapFree(::GetProcessHeap(), 0, unixTarget);
    ::HeapFree(::GetProcessHeap(), 0, unixFolder);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &info)) {
        return false;
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    // The handle of a Linux program may be signalled before it has run: the link is waited
    // for instead.
    for (int waited = 0; waited < 10000; waited += 50) {
        const DWORD attributes = Attributes(link);
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            return true;
        }
        ::Sleep(50);
    }
    return false;
}

// A junction (mount point) at link, an empty folder made for it, pointing to target; false
// with the error where the system makes none. The reparse data buffer's mount-point form.
bool PlantJunction(const std::string& link, const std::string& target, DWORD& error) {
    if (!::CreateDirectoryA(link.c_str(), nullptr)) {
        error = ::GetLastError();
        return false;
    }
    UniqueKernelHandle folder(
        ::CreateFileA(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    const std::wstring substitute = L"\\??\\" + Wide(Text(target));
    const std::wstring print = Wide(Text(target));
    const size_t pathBytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    std::vector<unsigned char> buffer(8 + 8 + pathBytes);
    auto put16 = [&](size_t at, size_t value) {
        buffer[at] = static_cast<unsigned char>(value & 0xFF);
        buffer[at + 1] = static_cast<unsigned char>(value >> 8);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, sizeof tag);
    put16(4, 8 + pathBytes);                               // ReparseDataLength
    put16(8, 0);                                           // SubstituteNameOffset
    put16(10, substitute.size() * sizeof(wchar_t));        // SubstituteNameLength
    put16(12, (substitute.size() + 1) * sizeof(wchar_t));  // PrintNameOffset
    put16(14, print.size() * sizeof(wchar_t));             // PrintNameLength
    std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * 2);
    std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * 2, print.c_str(),
                (print.size() + 1) * 2);
    DWORD returned = 0;
    if (!folder ||
        !::DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                           static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr)) {
        error = folder ? ::GetLastError() : ERROR_INVALID_HANDLE;
        folder.reset();
        ::RemoveDirectoryA(link.c_str());
        return false;
    }
    return true;
}

// The session manager's list of renames at the next start, as pairs of source and target
// (an empty target: removal).
const wchar_t* const kSessionManager = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const wchar_t* const kPending = L"PendingFileRenameOperations";

std::vector<std::pair<std::wstring, std::wstring>> PendingRenames() {
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    DWORD bytes = 0;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, kSessionManager, kPending, RRF_RT_REG_MULTI_SZ, nullptr,
                       nullptr, &bytes) != ERROR_SUCCESS) {
        return pairs;
    }
    std::wstring list(bytes / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, kSessionManager, kPending, RRF_RT_REG_MULTI_SZ, nullptr,
                       list.data(), &bytes) != ERROR_SUCCESS) {
        return pairs;
    }
    std::vector<std::wstring> entries;
    for (size_t at = 0; at < list.size();) {
        const size_t end = std::min(list.find(L'\0', at), list.size());
        entries.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    for (size_t i = 0; i + 1 < entries.size(); i += 2) {
        if (!entries[i].empty()) pairs.emplace_back(entries[i], entries[i + 1]);
    }
    return pairs;
}

// Removes what earlier calls moved aside for the next start, and the list.
void ForgetPendingRenames() {
    for (const auto& pending : PendingRenames()) {
        if (pending.first.find(L"\\setup-removal-") == std::wstring::npos) continue;
        const std::wstring path = pending.first.substr(4);  // after "\\??\\"
        if (!::DeleteFileW(path.c_str())) ::RemoveDirectoryW(path.c_str());
    }
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE, &key) ==
        ERROR_SUCCESS) {
        ::RegDeleteValueW(key, kPending);
        ::RegCloseKey(key);
    }
}

class HostProcessEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_TRUE(InitialiseHostProcess()); }
};
const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new HostProcessEnvironment);

// base\root is confined; base\root\real is an honest folder, base\outside is where a link
// below the root would lead; both hold the same victims.
class ConfinedFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char temp[MAX_PATH] = {};
        ::GetTempPathA(MAX_PATH, temp);
        static int counter = 0;
        base_ = std::string(temp) + "confined-" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(++counter);
        root_ = base_ + "\\root";
        outside_ = base_ + "\\outside";
        real_ = root_ + "\\real";
        for (const std::string& folder : {real_, outside_}) {
            fs::create_directories(folder + "\\empty");
            WriteFileText(folder + "\\victim.txt", "precious");
        }
        ForgetPendingRenames();
        ASSERT_TRUE(host_.RefuseLinksBelow(Text(root_)));
    }
    void TearDown() override {
        std::error_code ignored;
        ::RemoveDirectoryA((root_ + "\\junction").c_str());
        ::DeleteFileA((root_ + "\\link").c_str());
        ::RemoveDirectoryA((root_ + "\\link").c_str());
        for (const auto& entry : fs::recursive_directory_iterator(base_, ignored)) {
            ::SetFileAttributesA(entry.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
        }
        fs::remove_all(base_, ignored);
        ForgetPendingRenames();
    }

    struct Call {
        const char* what;
        std::function<bool(const std::string& folder)> call;
        // The change on an honest path, seen in that folder.
        std::function<bool(const std::string& folder)> done;
    };
    // The file calls, each on a path inside `folder` (below the root).
    std::vector<Call> Calls() {
        return {
            {"write bytes",
             [&](const std::string& f) {
                 return host_.WriteBytesToFile(Text(f + "\\new.txt"), ByteBlock(std::string("n")));
             },
             [](const std::string& f) { return ReadFileText(f + "\\new.txt") == "n"; }},
            {"create for writing (replace)",
             [&](const std::string& f) {
                 auto file =
                     host_.CreateFileForWriting(Text(f + "\\victim.txt"), FILE_ATTRIBUTE_NORMAL);
                 return file != nullptr && file->Write("new", 3) == 3;
             },
             [](const std::string& f) { return ReadFileText(f + "\\victim.txt") == "new"; }},
            {"open for reading",
             [&](const std::string& f) {
                 auto file = host_.OpenFileForReading(Text(f + "\\victim.txt"));
                 char buffer[8] = {};
                 return file != nullptr && file->Read(buffer, 8) == 8 &&
                        std::string(buffer, 8) == "precious";
             },
             [](const std::string&) { return true; }},
            {"create folder",
             [&](const std::string& f) { return host_.CreateFolder(Text(f + "\\sub")); },
             [](const std::string& f) { return fs::is_directory(f + "\\sub"); }},
            {"remove file",
             [&](const std::string& f) { return host_.RemoveFile(Text(f + "\\victim.txt")); },
             [](const std::string& f) { return !fs::exists(f + "\\victim.txt"); }},
            {"remove folder",
             [&](const std::string& f) { return host_.RemoveFolder(Text(f + "\\empty")); },
             [](const std::string& f) { return !fs::exists(f + "\\empty"); }},
            {"set attributes",
             [&](const std::string& f) {
                 return host_.SetFileAttributesOf(Text(f + "\\victim.txt"),
                                                  FILE_ATTRIBUTE_READONLY);
             },
             [](const std::string& f) {
                 return (Attributes(f + "\\victim.txt") & FILE_ATTRIBUTE_READONLY) != 0;
             }},
            {"remove at restart",
             [&](const std::string& f) {
                 return host_.RemoveFileAtRestart(Text(f + "\\victim.txt"));
             },
             [](const std::string& f) { return !fs::exists(f + "\\victim.txt"); }},
            {"rename a file",
             [&](const std::string& f) {
                 return host_.RenameFile(Text(f + "\\victim.txt"), Text(f + "\\renamed.txt"), true);
             },
             [](const std::string& f) {
                 return !fs::exists(f + "\\victim.txt") &&
                        ReadFileText(f + "\\renamed.txt") == "precious";
             }},
            {"rename a folder",
             [&](const std::string& f) {
                 return host_.RenameFile(Text(f + "\\empty"), Text(f + "\\emptied"), false);
             },
             [](const std::string& f) {
                 return !fs::exists(f + "\\empty") && fs::is_directory(f + "\\emptied");
             }},
        };
    }

    // Every call through the folder (a link or junction below the root) stops there, names
    // it, and leaves the place it leads to as it was.
    void ExpectEveryCallStopsAt(const std::string& link) {
        const auto before = Snapshot(outside_);
        ASSERT_FALSE(before.empty());
        for (const Call& c : Calls()) {
            EXPECT_FALSE(c.call(link)) << c.what;
            const HostFailure failure = host_.LastFailure();
            EXPECT_EQ(failure.kind, FailureKind::Denied) << c.what;
            EXPECT_EQ(failure.code, kErrorStoppedOnSymlink) << c.what;
            EXPECT_EQ(failure.where, Text(link)) << c.what;
            EXPECT_EQ(Snapshot(outside_), before) << c.what;
        }
        EXPECT_TRUE(PendingRenames().empty()) << "nothing listed for the next start";
    }

    std::string base_, root_, outside_, real_;
    Win32Host host_;
};

TEST_F(ConfinedFilesTest, EveryFileCallWorksOnHonestPaths) {
    const std::vector<Call> calls = Calls();
    for (size_t i = 0; i < calls.size(); ++i) {
        const Call& c = calls[i];
        // Each call on victims of its own.
        const std::string folder = real_ + "\\" + std::to_string(i);
        fs::create_directories(folder + "\\empty");
        WriteFileText(folder + "\\victim.txt", "precious");
        EXPECT_TRUE(c.call(folder)) << c.what << ": " << host_.LastFailure().code;
        EXPECT_EQ(host_.LastFailure().kind, FailureKind::None) << c.what;
        EXPECT_TRUE(c.done(folder)) << c.what;
    }
}

TEST_F(ConfinedFilesTest, EveryFileCallStopsAtALinkBelowTheRoot) {
    const std::string link = root_ + "\\link";
    ASSERT_TRUE(PlantLink(link, outside_));
    ExpectEveryCallStopsAt(link);
    // Deeper down, and the link itself as the last part.
    const std::string deeper = real_ + "\\deeper";
    ASSERT_TRUE(PlantLink(deeper, outside_));
    ExpectEveryCallStopsAt(deeper);
    const auto before = Snapshot(outside_);
    for (const std::function<bool()>& call : std::vector<std::function<bool()>>{
             [&] { return host_.RemoveFolder(Text(link)); },
             [&] { return host_.SetFileAttributesOf(Text(link), FILE_ATTRIBUTE_HIDDEN); },
             [&] { return host_.CreateFolder(Text(link)); },
             [&] { return host_.RemoveFile(Text(link)); },
             [&] { return host_.RenameFile(Text(link), Text(root_ + "\\moved"), false); },
         }) {
        EXPECT_FALSE(call());
        EXPECT_EQ(host_.LastFailure().code, kErrorStoppedOnSymlink);
        EXPECT_EQ(host_.LastFailure().where, Text(link));
    }
    EXPECT_EQ(Snapshot(outside_), before);
    EXPECT_NE(Attributes(link), INVALID_FILE_ATTRIBUTES) << "the link itself stays too";
    EXPECT_EQ(Attributes(root_ + "\\moved"), INVALID_FILE_ATTRIBUTES) << "nor renamed";
    // A path not below the root goes as it always did, links and all.
    Win32Host unconfined;
    EXPECT_TRUE(
        unconfined.WriteBytesToFile(Text(link + "\\through.txt"), ByteBlock(std::string("t"))));
    EXPECT_EQ(ReadFileText(outside_ + "\\through.txt"), "t");
}

TEST_F(ConfinedFilesTest, EveryFileCallStopsAtAJunctionBelowTheRoot) {
    const std::string junction = root_ + "\\junction";
    DWORD error = 0;
    if (!PlantJunction(junction, outside_, error)) {
        GTEST_SKIP() << "this system makes no junctions (DeviceIoControl FSCTL_SET_REPARSE_POINT "
                        "failed with error "
                     << error << "; Wine answers 50, not supported)";
    }
    ExpectEveryCallStopsAt(junction);
}

// The deepest folder holding a path goes: a confined folder reached through a link is
// walked from its own handle, while the same link is refused below the outer folder.
TEST_F(ConfinedFilesTest, TheDeepestConfinedFolderHoldingThePathGoes) {
    const std::string link = root_ + "\\link";
    ASSERT_TRUE(PlantLink(link, outside_));
    {
        // A host of its own: under Wine, a handle kept on the folder a link leads to holds
        // up the link's removal after the test.
        Win32Host host;
        ASSERT_TRUE(host.RefuseLinksBelow(Text(root_)));
        EXPECT_FALSE(host.RefuseLinksBelow(Text(root_ + "\\missing")));
        ASSERT_TRUE(host.RefuseLinksBelow(Text(link + "\\")));
        EXPECT_TRUE(host.WriteBytesToFile(Text(link + "\\in.txt"), ByteBlock(std::string("i"))))
            << host.LastFailure().code;
        EXPECT_TRUE(host.WriteBytesToFile(Text(real_ + "\\in.txt"), ByteBlock(std::string("r"))));
        // Case-blind, and "." and ".." applied before the folder is looked for.
        EXPECT_TRUE(host.RemoveFile(Text(root_ + "\\REAL\\.\\empty\\..\\in.txt")));
    }
    EXPECT_EQ(ReadFileText(outside_ + "\\in.txt"), "i");
    EXPECT_FALSE(fs::exists(real_ + "\\in.txt"));
}

// Below the root the calls answer as they do elsewhere: held, denied and missing files
// keep their kinds and codes, the rules of CREATE_ALWAYS hold, and paths past MAX_PATH work.
TEST_F(ConfinedFilesTest, FailuresKeepTheirKindsBelowTheRoot) {
    const std::string held = real_ + "\\held.txt", readOnly = real_ + "\\ro.txt";
    const std::string hidden = real_ + "\\hidden.txt";
    WriteFileText(held, "h");
    WriteFileText(readOnly, "r");
    WriteFileText(hidden, "secret");
    ASSERT_TRUE(::SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(::SetFileAttributesA(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN));
    fs::create_directories(real_ + "\\full\\sub");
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
        {"remove held at restart", [&] { return host_.RemoveFileAtRestart(Text(held)); },
         FailureKind::Held, ERROR_SHARING_VIOLATION},
        {"remove read-only", [&] { return host_.RemoveFile(Text(readOnly)); }, FailureKind::Denied,
         ERROR_ACCESS_DENIED},
        {"remove a folder", [&] { return host_.RemoveFile(Text(real_ + "\\full")); },
         FailureKind::Denied, ERROR_ACCESS_DENIED},
        {"remove missing", [&] { return host_.RemoveFile(Text(real_ + "\\none.txt")); },
         FailureKind::NotFound, ERROR_FILE_NOT_FOUND},
        {"write in a missing folder",
         [&] { return host_.WriteBytesToFile(Text(real_ + "\\no\\a.txt"), ByteBlock()); },
         FailureKind::NotFound, ERROR_PATH_NOT_FOUND},
        {"write below a file",
         [&] { return host_.WriteBytesToFile(Text(readOnly + "\\a.txt"), ByteBlock()); },
         FailureKind::NotFound, ERROR_PATH_NOT_FOUND},
        {"folder that exists", [&] { return host_.CreateFolder(Text(real_ + "\\full")); },
         FailureKind::Other, ERROR_ALREADY_EXISTS},
        {"remove a full folder", [&] { return host_.RemoveFolder(Text(real_ + "\\full")); },
         FailureKind::Other, kErrorDirNotEmpty},
        {"remove a file as a folder", [&] { return host_.RemoveFolder(Text(held)); },
         FailureKind::Other, kErrorDirectory},
        {"a name with a wildcard",
         [&] { return host_.WriteBytesToFile(Text(real_ + "\\a*.txt"), ByteBlock()); },
         FailureKind::Other, kErrorInvalidName},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(host_.LastFailure().kind, c.kind) << c.what;
        EXPECT_EQ(host_.LastFailure().code, c.code) << c.what;
        EXPECT_TRUE(host_.LastFailure().where.empty()) << c.what;
    }
    EXPECT_TRUE(PendingRenames().empty());
    holder.reset();

    // A hidden file is replaced only by one that is hidden too; read-only is kept on a new
    // file, which its writer still writes.
    EXPECT_FALSE(host_.WriteBytesToFile(Text(hidden), ByteBlock(std::string("x"))));
    EXPECT_EQ(host_.LastFailure().code, ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadFileText(hidden), "secret");
    auto replaced = host_.CreateFileForWriting(Text(hidden), FILE_ATTRIBUTE_HIDDEN);
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(replaced->Write("x", 1), 1);
    EXPECT_EQ(host_.OpenFileForReading(Text(hidden)), nullptr) << "opened exclusively";
    replaced.reset();
    EXPECT_EQ(ReadFileText(hidden), "x");
    auto fresh = host_.CreateFileForWriting(Text(real_ + "\\fresh.txt"), FILE_ATTRIBUTE_READONLY);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->Write("abc", 3), 3);
    fresh.reset();
    EXPECT_NE(Attributes(real_ + "\\fresh.txt") & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(ReadFileText(real_ + "\\fresh.txt"), "abc");
    EXPECT_TRUE(host_.SetFileAttributesOf(Text(real_ + "\\fresh.txt"), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(host_.RemoveFile(Text(real_ + "\\fresh.txt")));

    std::string deep = real_;
    while (deep.size() < 300) {
        deep += "\\level-of-a-deep-tree";
        ASSERT_TRUE(host_.CreateFolder(Text(deep))) << deep.size();
    }
    EXPECT_TRUE(host_.WriteBytesToFile(Text(deep + "\\f.txt"), ByteBlock(std::string("d"))));
    EXPECT_TRUE(host_.RemoveFile(Text(deep + "\\f.txt")));
    for (; deep.size() > real_.size(); deep.resize(deep.rfind('\\'))) {
        ASSERT_TRUE(host_.RemoveFolder(Text(deep + "\\"))) << deep.size();
    }
}

FileTime WriteTime(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<FileTime>(data.ftLastWriteTime.dwHighDateTime) << 32) |
           data.ftLastWriteTime.dwLowDateTime;
}

// A rename in a folder answers alike below the root (through the file's handle) and
// elsewhere (MoveFileExW): the file keeps its contents, attributes and times under the new
// name; a refusal says why and leaves the folder as it was.
TEST_F(ConfinedFilesTest, RenameAnswersAlikeBelowTheRootAndElsewhere) {
    struct Case {
        const char* what;
        std::string from, to;  // in the case's folder
        bool replace;
        FailureKind kind;  // None: renamed
        uint32_t code;
        // Readies the folder beyond the common files; a handle to hold during the call.
        std::function<UniqueKernelHandle(const std::string& folder)> arrange;
    };
    auto readOnly = [](const char* name) {
        return [name](const std::string& folder) {
            ::SetFileAttributesA((folder + name).c_str(), FILE_ATTRIBUTE_READONLY);
            return UniqueKernelHandle();
        };
    };
    // Open for reading, others may read and write but not delete.
    auto held = [](const char* name) {
        return [name](const std::string& folder) {
            return UniqueKernelHandle(::CreateFileA((folder + name).c_str(), GENERIC_READ,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                    OPEN_EXISTING, 0, nullptr));
        };
    };
    const Case cases[] = {
        {"a new name", "\\a.txt", "\\c.txt", false, FailureKind::None, 0, nullptr},
        {"replace asked, nothing in the way", "\\a.txt", "\\c.txt", true, FailureKind::None, 0,
         nullptr},
        {"replaces a file", "\\a.txt", "\\b.txt", true, FailureKind::None, 0, nullptr},
        {"\".\" and \"..\" applied first", "\\a.txt", "\\dir\\..\\.\\c.txt", false,
         FailureKind::None, 0, nullptr},
        {"a read-only file", "\\a.txt", "\\c.txt", false, FailureKind::None, 0,
         readOnly("\\a.txt")},
        {"a folder and what it holds", "\\dir", "\\folder", false, FailureKind::None, 0, nullptr},
        {"a file in the way", "\\a.txt", "\\b.txt", false, FailureKind::Other, kErrorAlreadyExists,
         nullptr},
        {"held without delete sharing", "\\a.txt", "\\c.txt", false, FailureKind::Held,
         kErrorSharingViolation, held("\\a.txt")},
        {"a read-only file in the way", "\\a.txt", "\\b.txt", true, FailureKind::Denied,
         kErrorAccessDenied, readOnly("\\b.txt")},
        {"a file in use in the way", "\\a.txt", "\\b.txt", true, FailureKind::Held,
         kErrorAccessDenied, held("\\b.txt")},
        {"a folder in the way", "\\a.txt", "\\dir", true, FailureKind::Denied, kErrorAccessDenied,
         nullptr},
        {"into another folder", "\\a.txt", "\\dir\\a.txt", false, FailureKind::Other,
         ERROR_INVALID_PARAMETER, nullptr},
        {"out of its folder", "\\dir\\in.txt", "\\in.txt", true, FailureKind::Other,
         ERROR_INVALID_PARAMETER, nullptr},
        {"no name after the folder", "\\a.txt", "\\", true, FailureKind::Other,
         ERROR_INVALID_PARAMETER, nullptr},
        {"nothing there", "\\none.txt", "\\c.txt", false, FailureKind::NotFound, kErrorFileNotFound,
         nullptr},
    };
    const FileTime written = 132000000000000000ULL;
    Win32Host unconfined;
    int count = 0;
    for (Win32Host* host : {&host_, &unconfined}) {
        const std::string how = host == &host_ ? "below the root: " : "elsewhere: ";
        for (const Case& c : cases) {
            const std::string what = how + c.what;
            const std::string folder = real_ + "\\case" + std::to_string(++count);
            fs::create_directories(folder + "\\dir");
            WriteFileText(folder + "\\a.txt", "renamed");
            WriteFileText(folder + "\\b.txt", "in the way");
            WriteFileText(folder + "\\dir\\in.txt", "inside");
            {
                UniqueKernelHandle a(::CreateFileA((folder + "\\a.txt").c_str(),
                                                   FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                                   0, nullptr));
                FILETIME time = {static_cast<DWORD>(written), static_cast<DWORD>(written >> 32)};
                ASSERT_TRUE(a && ::SetFileTime(a.get(), nullptr, nullptr, &time));
            }
            ASSERT_TRUE(::SetFileAttributesA((folder + "\\a.txt").c_str(),
                                             FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
            UniqueKernelHandle holder = c.arrange ? c.arrange(folder) : UniqueKernelHandle();
            const auto before = Snapshot(folder);

            const bool renamed =
                host->RenameFile(Text(folder + c.from), Text(folder + c.to), c.replace);
            const HostFailure failure = host->LastFailure();
            holder.reset();
            EXPECT_EQ(renamed, c.kind == FailureKind::None) << what;
            EXPECT_EQ(failure.kind, c.kind) << what;
            EXPECT_EQ(failure.code, c.code) << what;
            EXPECT_TRUE(failure.where.empty()) << what;

            auto expected = before;
            if (renamed) {
                // What was at `from` (and below it) is at `to`; what was at `to` is gone.
                const std::string to =
                    fs::path(folder + c.to).lexically_normal().string().substr(folder.size());
                expected.clear();
                for (const auto& [name, state] : before) {
                    auto under = [&name = name](const std::string& top) {
                        return name == top || name.rfind(top + "\\", 0) == 0;
                    };
                    if (under(to)) continue;
                    if (under(c.from)) {
                        expected[to + name.substr(c.from.size())] = state;
                    } else {
                        expected[name] = state;
                    }
                }
                if (c.from == "\\a.txt") {
                    EXPECT_EQ(WriteTime(folder + to), written) << what;
                }
            }
            EXPECT_EQ(Snapshot(folder), expected) << what;
        }
    }
}

// Removal at restart below the root: the file leaves its folder at once, through its
// handle, for a new folder at the root of its drive; the system is asked to remove the
// file there, then that folder.
TEST_F(ConfinedFilesTest, RemovalAtRestartMovesTheFileWhereNoLinkCanBePlanted) {
    const std::string path = real_ + "\\later.exe";
    WriteFileText(path, "MZ kept until the restart");
    ASSERT_TRUE(host_.RemoveFileAtRestart(Text(path))) << host_.LastFailure().code;
    EXPECT_FALSE(fs::exists(path));

    const auto pending = PendingRenames();
    ASSERT_EQ(pending.size(), 2u);
    const std::wstring file = pending[0].first, folder = pending[1].first;
    EXPECT_TRUE(pending[0].second.empty() && pending[1].second.empty()) << "removals";
    EXPECT_EQ(file, folder + L"\\later.exe") << "the file first, then its folder";
    const std::wstring prefix = L"\\??\\" + Wide(Text(base_.substr(0, 3))) + L"setup-removal-";
    EXPECT_EQ(folder.rfind(prefix, 0), 0u) << FromWide(folder).str();
    EXPECT_EQ(folder.size(), prefix.size() + 16) << "a random name";

    const std::string moved = FromWide(file.substr(4)).str();
    EXPECT_EQ(ReadFileText(moved), "MZ kept until the restart");
    ::DeleteFileA(moved.c_str());
    ::RemoveDirectoryA(FromWide(folder.substr(4)).str().c_str());
}

}  // namespace
}  // namespace setup
