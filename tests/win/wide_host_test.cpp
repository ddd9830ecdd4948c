// The Windows host with names that the system's code page may lack and paths longer than
// MAX_PATH. CMake runs this program under several system code pages (936, 950, 932, 1252):
// what the host hands Windows must not depend on it.
#include <gtest/gtest.h>
#include <windows.h>

#include "host/win32/win32_host.h"
// After windows.h:
#include <shlobj.h>

#include <string>
#include <vector>

#include "host/win32/wide.h"
#include "host/win32/win32_handles.h"
#include "support/win_files.h"

namespace setup {

void PrintTo(const Text& text, std::ostream* out) { *out << '"' << TextToUtf8(text) << '"'; }

namespace {

class HostProcessEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_TRUE(InitialiseHostProcess()); }
};
const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new HostProcessEnvironment);

// Chinese (code page 936 has it), Korean and an emoji (it has not).
const std::wstring kMixedName = L"\u8BF4\u660E \uAE40\uBBFC\uC218 \U0001F600";

std::wstring Long(const std::wstring& path) { return L"\\\\?\\" + path; }

bool ExistsWide(const std::wstring& path) {
    return ::GetFileAttributesW(Long(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring OwnFolder() {
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), 32768));
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

class WideHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        folder_ = std::wstring(temp) + L"wide-host-" + std::to_wstring(::GetCurrentProcessId()) +
                  L"-" + kMixedName;
        ASSERT_TRUE(::CreateDirectoryW(folder_.c_str(), nullptr));
    }
    void TearDown() override { testing::RemoveTree(folder_); }

    Text Folder() const { return FromWide(folder_); }

    Win32Host host_;
    std::wstring folder_;
};

TEST_F(WideHostTest, FilesAndFoldersKeepNamesTheCodePageLacks) {
    const Text sub = JoinTexts(Folder(), "\\", FromWide(L"\uD55C\uAE00 \u5B57\u4F53"));
    const Text file = JoinTexts(sub, "\\", FromWide(L"\u8BF4\u660E \uD30C\uC77C\U0001F389.txt"));
    ASSERT_TRUE(host_.CreateFolder(sub));
    ASSERT_TRUE(host_.WriteBytesToFile(file, ByteBlock(std::string_view("data"))));
    // On disk under its own name, not a "?" or a code-page guess.
    const std::wstring wideFile =
        folder_ + L"\\\uD55C\uAE00 \u5B57\u4F53\\\u8BF4\u660E \uD30C\uC77C\U0001F389.txt";
    EXPECT_TRUE(ExistsWide(wideFile));
    EXPECT_TRUE(host_.FileExists(file));
    EXPECT_TRUE(host_.FileExists(JoinTexts(sub, "\\*.txt")));
    std::unique_ptr<HostFile> read = host_.OpenFileForReading(file);
    ASSERT_NE(read, nullptr);
    char bytes[8] = {};
    EXPECT_EQ(read->Read(bytes, sizeof bytes), 4);
    read.reset();
    EXPECT_TRUE(host_.SetFileAttributesOf(file, FILE_ATTRIBUTE_READONLY));
    EXPECT_NE(::GetFileAttributesW(wideFile.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_TRUE(host_.SetFileAttributesOf(file, FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(host_.RemoveFile(file));
    EXPECT_FALSE(ExistsWide(wideFile));
}

TEST_F(WideHostTest, PathsLongerThanMaxPathWork) {
    // An install folder of more than 300 characters, made one level at a time as the
    // installer makes it, then a file in it written, found, read and removed.
    Text path = Folder();
    std::wstring widePath = folder_;
    int level = 0;
    while (widePath.size() < 320) {
        const std::wstring part = L"\u6587\u4EF6\u5939-" + std::to_wstring(++level) +
                                  L"-abcdefghijklmnopqrstuvwxyz0123456789";
        widePath += L"\\" + part;
        path = JoinTexts(path, "\\", FromWide(part));
        ASSERT_TRUE(host_.CreateFolder(path)) << widePath.size();
    }
    ASSERT_GT(widePath.size(), 300u);
    const Text file = JoinTexts(path, "\\readme.txt");
    std::unique_ptr<HostFile> written = host_.CreateFileForWriting(file, FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->Write("long", 4), 4);
    written.reset();
    EXPECT_TRUE(ExistsWide(widePath + L"\\readme.txt"));
    EXPECT_TRUE(host_.FileExists(file));
    EXPECT_NE(host_.OpenFileForReading(file), nullptr);
    // "/" and ".." are tidied as the plain form would tidy them.
    const Text untidy = JoinTexts(path, "/..", "\\", FromWide(widePath.substr(widePath.rfind(L'\\') + 1)), "/readme.txt");
    EXPECT_TRUE(host_.FileExists(untidy));
    EXPECT_TRUE(host_.RemoveFile(file));
    EXPECT_FALSE(ExistsWide(widePath + L"\\readme.txt"));
}

TEST_F(WideHostTest, RegistryNamesAndValuesComeAsTheyAre) {
    const std::wstring keyName = L"Software\\mksetup-wide-test-" +
                                 std::to_wstring(::GetCurrentProcessId()) + L"\\\u8F6F\u4EF6 \uC18C\uD504\uD2B8";
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, keyName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring value = L"\"C:\\Program Files\\\uAC8C\uC784 \u6E38\u620F\\uninstall.exe\"";
    ::RegSetValueExW(key, L"\u5378\u8F7D", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);

    RegistryApi& registry = host_.Registry();
    RegKey opened = 0;
    ASSERT_EQ(registry.OpenKey(kRootCurrentUser, FromWide(keyName), 0, KEY_QUERY_VALUE, opened), 0);
    uint32_t size = 0;
    const Text valueName = FromWide(L"\u5378\u8F7D");
    ASSERT_EQ(registry.QueryValue(opened, valueName, nullptr, size), 0);
    std::vector<uint8_t> data(size);
    uint32_t small = 3;
    EXPECT_EQ(registry.QueryValue(opened, valueName, data.data(), small), ERROR_MORE_DATA);
    EXPECT_EQ(small, size);
    ASSERT_EQ(registry.QueryValue(opened, valueName, data.data(), size), 0);
    registry.CloseKey(opened);
    ASSERT_EQ(data.back(), 0);  // a text with its terminating zero, as before
    EXPECT_EQ(TextToUtf16(Text(reinterpret_cast<const char*>(data.data()))),
              std::u16string(value.begin(), value.end()));
    ::RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\mksetup-wide-test-" +
                                         std::to_wstring(::GetCurrentProcessId())).c_str());
}

TEST_F(WideHostTest, ProgramsInFoldersTheCodePageLacksFindAndReadThemselves) {
    // The helper copied into a folder and under a name with Korean and Chinese characters:
    // it must open its own file (the installer reads its package so) and be listed and
    // ended by name.
    const std::wstring copy = folder_ + L"\\\uB3C4\uC6B0\uBBF8 \u52A9\u624B.exe";
    ASSERT_TRUE(::CopyFileW((OwnFolder() + L"host_test_helper.exe").c_str(), copy.c_str(), FALSE));
    // The helper takes its arguments in the system's code page: a plain name for its report.
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring report =
        std::wstring(temp) + L"wide-map-" + std::to_wstring(::GetCurrentProcessId()) + L".txt";
    const Text line = JoinTexts("\"", FromWide(copy), "\" map \"", FromWide(report), "\"");
    ASSERT_TRUE(host_.RunProgram(line, true, Text()));
    HANDLE in = ::CreateFileW(report.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    char size[32] = {};
    DWORD got = 0;
    ::ReadFile(in, size, sizeof size - 1, &got, nullptr);
    ::CloseHandle(in);
    ::DeleteFileW(report.c_str());
    EXPECT_GT(std::atoll(size), 0) << "the helper could not open its own file";

    ASSERT_TRUE(host_.RunProgram(JoinTexts("\"", FromWide(copy), "\" idle"), false, Text()));
    const Text name = FromWide(L"\uB3C4\uC6B0\uBBF8 \u52A9\u624B.exe");
    uint32_t id = 0;
    for (int tries = 0; tries < 50 && id == 0; ++tries) {
        for (const ProcessEntry& entry : host_.ListProcesses()) {
            if (entry.exeName == name) id = entry.processId;
        }
        if (id == 0) ::Sleep(100);
    }
    ASSERT_NE(id, 0u) << "not listed under its own name";
    EXPECT_TRUE(host_.EndProcess(id));
}

TEST_F(WideHostTest, ShortcutGoesOnADesktopTheCodePageLacks) {
    // The desktop moved to a folder with a Korean name, as a user's profile may be.
    const std::wstring desktop = folder_ + L"\\\uBC14\uD0D5 \uD654\uBA74";
    ASSERT_TRUE(::CreateDirectoryW(desktop.c_str(), nullptr));
    // Where Windows keeps the user's folders (Wine has no SHSetKnownFolderPath).
    const wchar_t* const kShellFolders =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    HKEY key = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    std::wstring before(1024, L'\0');
    DWORD beforeSize = static_cast<DWORD>(before.size() * sizeof(wchar_t));
    DWORD beforeType = 0;
    const bool hadValue = ::RegQueryValueExW(key, L"Desktop", nullptr, &beforeType,
                                             reinterpret_cast<BYTE*>(before.data()),
                                             &beforeSize) == ERROR_SUCCESS;
    ::RegSetValueExW(key, L"Desktop", 0, REG_EXPAND_SZ,
                     reinterpret_cast<const BYTE*>(desktop.c_str()),
                     static_cast<DWORD>((desktop.size() + 1) * sizeof(wchar_t)));
    const Text found = host_.GetDesktopFolder(Host::DesktopOf::CurrentUser);
    const bool linked = host_.CreateShortcut(JoinTexts(found, FromWide(L"\u4F60\u597D \uC548\uB155")),
                                             FromWide(folder_ + L"\\program.exe"), "link",
                                             FromWide(folder_));
    if (hadValue) {
        ::RegSetValueExW(key, L"Desktop", 0, beforeType, reinterpret_cast<const BYTE*>(before.data()),
                         beforeSize);
    } else {
        ::RegDeleteValueW(key, L"Desktop");
    }
    ::RegCloseKey(key);
    EXPECT_EQ(TextToUtf16(found), std::u16string(desktop.begin(), desktop.end()) + u"\\");
    EXPECT_TRUE(linked);
    EXPECT_TRUE(ExistsWide(desktop + L"\\\u4F60\u597D \uC548\uB155.lnk"));
}

TEST_F(WideHostTest, TheCopyWithTheRightsGetsItsArgumentsBackWhole) {
    // The copy is started with "runas" (Wine starts it without a prompt) and must read the
    // folder it was given exactly: blanks, quotes, trailing backslashes, Korean.
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring report =
        std::wstring(temp) + L"wide-args-" + std::to_wstring(::GetCurrentProcessId()) + L".txt";
    const std::vector<std::wstring> given = {
        L"/elevated-install-into", folder_ + L"\\", L"say \"hi\"", L"a\\\\", L""};
    std::wstring line = L"\"" + OwnFolder() + L"host_test_helper.exe\" relaunch \"" + report + L"\"";
    // The helper passes its own arguments on to the copy, so they first come in through
    // its command line, quoted the way the C runtime reads it.
    std::wstring wideLine = line + L" \"/elevated-install-into\" \"" + folder_ +
                            L"\\\\\" \"say \\\"hi\\\"\" \"a\\\\\\\\\" \"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    ASSERT_TRUE(::CreateProcessW(nullptr, wideLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &startup, &started));
    ::WaitForSingleObject(started.hProcess, 30000);
    DWORD code = 0;
    ::GetExitCodeProcess(started.hProcess, &code);
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    EXPECT_EQ(code, 5u) << "the copy's exit code comes back through WaitForElevatedCopy";
    HANDLE in = ::CreateFileW(report.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    char bytes[4096] = {};
    DWORD got = 0;
    ::ReadFile(in, bytes, sizeof bytes - 1, &got, nullptr);
    ::CloseHandle(in);
    ::DeleteFileW(report.c_str());
    std::string expected = "arguments\n" + TextToUtf8(FromWide(report)) + "\n";
    for (const std::wstring& argument : given) expected += TextToUtf8(FromWide(argument)) + "\n";
    EXPECT_EQ(std::string(bytes, got), expected);
}

TEST(WideHostLeadBytes, LeadBytesAreCodePage936sWhateverTheSystemsCodePage) {
    Win32Host host;
    for (uint8_t lead : {0x81, 0x95, 0xFE}) EXPECT_TRUE(host.IsLeadByte(lead)) << int(lead);
    for (uint8_t plain : {0x00, 0x41, 0x5C, 0x80, 0xFF}) EXPECT_FALSE(host.IsLeadByte(plain)) << int(plain);
}

}  // namespace
}  // namespace setup
