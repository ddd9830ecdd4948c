// The registry view against the real registry (run under Wine): keys and values written by
// the test, read back through the view under their root keys. The i686 build runs this on
// 64-bit Windows (as a WOW64 process) and on a 32-bit Windows, where the answers differ.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/registry_api.h"
#include "host/win32/wide.h"
#include "host/win32/win32_host.h"
#include "installer/folder_proposal.h"
#include "installer/registry_view.h"

namespace setup {
namespace {

// Asked of the system directly, not through the code under test.
bool IsWow64() {
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}
bool IsWindows64Bit() { return sizeof(void*) == 8 || IsWow64(); }

// The machine field of a PE file's header; 0 when unreadable.
WORD PeMachine(const char* path) {
    HANDLE file =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    unsigned char header[4096] = {};
    DWORD read = 0;
    ReadFile(file, header, sizeof header, &read, nullptr);
    CloseHandle(file);
    if (read < 0x40) return 0;
    DWORD pe = 0;
    std::memcpy(&pe, header + 0x3C, sizeof pe);
    if (pe + 6 > read || std::memcmp(header + pe, "PE\0\0", 4) != 0) return 0;
    WORD machine = 0;
    std::memcpy(&machine, header + pe + 4, sizeof machine);
    return machine;
}

// ctest runs the cases of this program side by side, each in its own process: every
// process keeps a key of its own, so one case's clean-up never removes another's values.
std::string TestKey() {
    return "Software\\SetupKitRegistryViewTest-" + std::to_string(GetCurrentProcessId());
}

class RealRegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        registry_ = MakeWin32Registry();
        RegDeleteTreeA(HKEY_CURRENT_USER, TestKey().c_str());
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, TestKey().c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
        SetValue("Text", REG_SZ, "hello", 6);
        DWORD number = 65;
        SetValue("Number", REG_DWORD, &number, sizeof number);
        SetValue("Empty", REG_BINARY, nullptr, 0);
        SetValue("", REG_SZ, "default", 8);
        HKEY sub = nullptr;
        ASSERT_EQ(
            RegCreateKeyExA(key_, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_SUCCESS);
        RegCloseKey(sub);
    }
    void TearDown() override {
        if (key_) RegCloseKey(key_);
        RegDeleteTreeA(HKEY_CURRENT_USER, TestKey().c_str());
    }
    void SetValue(const char* name, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(RegSetValueExA(key_, name, 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
    }
    std::string Path(const char* rest) { return TestKey() + rest; }

    std::unique_ptr<RegistryApi> registry_;
    HKEY key_ = nullptr;
};

TEST_F(RealRegistryTest, SystemWidthAndTheFourEntryPoints) {
    EXPECT_EQ(IsSystem64Bit(*registry_), IsWindows64Bit());
    if (IsWindows64Bit()) {
        for (const char* name :
             {"Wow64DisableWow64FsRedirection", "Wow64RevertWow64FsRedirection"}) {
            EXPECT_NE(registry_->LookUpEntryPoint("kernel32.dll", name), 0u) << name;
        }
        for (const char* name : {"RegDisableReflectionKey", "RegEnableReflectionKey"}) {
            EXPECT_NE(registry_->LookUpEntryPoint("advapi32.dll", name), 0u) << name;
        }
    }
    EXPECT_EQ(registry_->LookUpEntryPoint("kernel32.dll", "NoSuchEntryPoint"), 0u);
    EXPECT_EQ(registry_->LookUpEntryPoint("nosuchmodule.dll", "RegCloseKey"), 0u);
}

TEST(RootKeyTest, ConstantsAreTheSystemsHandles) {
    EXPECT_EQ(kRootClassesRoot, reinterpret_cast<RegKey>(HKEY_CLASSES_ROOT));
    EXPECT_EQ(kRootCurrentUser, reinterpret_cast<RegKey>(HKEY_CURRENT_USER));
    EXPECT_EQ(kRootLocalMachine, reinterpret_cast<RegKey>(HKEY_LOCAL_MACHINE));
    EXPECT_EQ(kRootUsers, reinterpret_cast<RegKey>(HKEY_USERS));
    EXPECT_EQ(kRootCurrentConfig, reinterpret_cast<RegKey>(HKEY_CURRENT_CONFIG));
}

TEST_F(RealRegistryTest, SystemInformationStaysInsideTheBuffer) {
    std::vector<uint8_t> buffer(64, 0xCC);
    registry_->GetNativeSystemInfo(buffer.data(), 44);
    for (size_t i = 44; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xCC) << i;
    SYSTEM_INFO info;
    ::GetNativeSystemInfo(&info);
    // The record is 48 bytes on x86_64 and 36 on i686, where the rest of the 44 stays as it was.
    const size_t filled = std::min<size_t>(44, sizeof info);
    EXPECT_EQ(std::memcmp(buffer.data(), &info, filled), 0);
    for (size_t i = filled; i < 44; ++i) EXPECT_EQ(buffer[i], 0xCC) << i;

    std::vector<uint8_t> small(8, 0xCC);
    registry_->GetNativeSystemInfo(small.data(), 2);
    EXPECT_EQ(small[0] | (small[1] << 8), info.wProcessorArchitecture);
    EXPECT_EQ(small[2], 0xCC);
}

// A 32-bit process on 64-bit Windows can switch file-system redirection off: the system
// folder then holds the 64-bit programs' files, and the switch is put back; the view's
// operations leave it as they found it. Outside WOW64 the switch does not exist, and the
// view must not depend on it.
TEST_F(RealRegistryTest, RedirectionSwitchesOnlyInsideWow64) {
    SavedRedirectionValue saved = 0;
    if (!IsWow64()) {
        EXPECT_FALSE(DisableFileSystemRedirection(*registry_, saved));
        if (kThisProcessWidth == ProcessWidth::k64Bit) {
            // Followed to the letter, a 32-bit process's steps would answer false for all.
            EXPECT_FALSE(
                RegistryItemExists(*registry_, kRootCurrentUser, Path("\\"), ProcessWidth::k32Bit));
        }
        EXPECT_TRUE(RegistryItemExists(*registry_, kRootCurrentUser, Path("\\")));
        return;
    }
    ASSERT_EQ(kThisProcessWidth, ProcessWidth::k32Bit);
    char windows[MAX_PATH] = {};
    ASSERT_GT(GetWindowsDirectoryA(windows, MAX_PATH), 0u);
    const std::string kernel = std::string(windows) + "\\system32\\kernel32.dll";
    EXPECT_EQ(PeMachine(kernel.c_str()), IMAGE_FILE_MACHINE_I386);

    ASSERT_TRUE(DisableFileSystemRedirection(*registry_, saved));
    EXPECT_EQ(PeMachine(kernel.c_str()), IMAGE_FILE_MACHINE_AMD64);
    EXPECT_TRUE(RevertFileSystemRedirection(*registry_, saved));
    EXPECT_EQ(PeMachine(kernel.c_str()), IMAGE_FILE_MACHINE_I386);

    EXPECT_TRUE(RegistryItemExists(*registry_, kRootCurrentUser, Path("\\Text")));
    EXPECT_EQ(ReadRegistryText(*registry_, kRootCurrentUser, Path("\\Text")), Text("hello"));
    EXPECT_EQ(PeMachine(kernel.c_str()), IMAGE_FILE_MACHINE_I386) << "redirection left off";
}

// Values of one name in both views of HKLM\Software: the operations read the 64-bit one,
// whatever the process's width. A 32-bit Windows has one view.
TEST_F(RealRegistryTest, ReadsTheSixtyFourBitViewOfLocalMachine) {
    const std::string key = "SOFTWARE\\SetupKitViewTest-" + std::to_string(GetCurrentProcessId());
    const std::vector<std::pair<REGSAM, std::string>> views =
        IsWindows64Bit() ? std::vector<std::pair<REGSAM, std::string>>{{KEY_WOW64_32KEY, "32"},
                                                                       {KEY_WOW64_64KEY, "64"}}
                         : std::vector<std::pair<REGSAM, std::string>>{{0, "one view"}};
    for (const auto& [view, data] : views) {
        HKEY opened = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS | view, nullptr, &opened, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(opened, "View", 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>(data.size() + 1));
        RegCloseKey(opened);
    }
    EXPECT_TRUE(RegistryItemExists(*registry_, kRootLocalMachine, key + "\\"));
    EXPECT_EQ(ReadRegistryText(*registry_, kRootLocalMachine, key + "\\View"),
              Text(views.back().second));
    for (const auto& view : views) RegDeleteKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), view.first, 0);
}

TEST_F(RealRegistryTest, ItemsExistAsKeysThatOpenAndValuesWithData) {
    EXPECT_TRUE(RegistryItemExists(*registry_, kRootCurrentUser, Path("\\")));
    EXPECT_TRUE(RegistryItemExists(*registry_, kRootCurrentUser, Path("\\Sub\\")));
    EXPECT_TRUE(RegistryItemExists(*registry_, kRootCurrentUser, Path("\\Text")));
    EXPECT_TRUE(RegistryItemExists(*registry_, kRootCurrentUser, Path("\\Number")));
    EXPECT_FALSE(RegistryItemExists(*registry_, kRootCurrentUser, Path("\\Empty")));
    EXPECT_FALSE(RegistryItemExists(*registry_, kRootCurrentUser, Path("\\Missing")));
    EXPECT_FALSE(RegistryItemExists(*registry_, kRootCurrentUser, Path("\\Missing\\")));
    // Without the trailing backslash "Sub" is a value name, and there is no such value.
    EXPECT_FALSE(RegistryItemExists(*registry_, kRootCurrentUser, Path("\\Sub")));
    // A key directly under the root.
    EXPECT_TRUE(RegistryItemExists(*registry_, kRootCurrentUser, "Software"));
    EXPECT_FALSE(RegistryItemExists(*registry_, kRootLocalMachine, Path("\\")));
}

TEST_F(RealRegistryTest, ReadsTextsIntegersAndDefaultValues) {
    EXPECT_EQ(ReadRegistryText(*registry_, kRootCurrentUser, Path("\\Text")), Text("hello"));
    EXPECT_EQ(ReadRegistryText(*registry_, kRootCurrentUser, Path("\\Number")), Text("A"));
    EXPECT_EQ(ReadRegistryBytes(*registry_, kRootCurrentUser, Path("\\Number")).size(), 4);
    EXPECT_EQ(ReadRegistryText(*registry_, kRootCurrentUser, Path("\\")), Text("default"));
    EXPECT_EQ(ReadRegistryText(*registry_, kRootCurrentUser, Path("\\Missing")), Text());
    EXPECT_EQ(ReadRegistryText(*registry_, kRootCurrentUser, Path("\\Missing\\Text")), Text());
    EXPECT_TRUE(ReadRegistryBytes(*registry_, kRootCurrentUser, Path("\\Empty")).empty());
}

// The writes store a text as REG_SZ in UTF-16, whatever of it code page 936 lacks included,
// and a number as REG_DWORD; the view's reads and the system's own wide call find them, and
// the key goes again, but never one with keys below it.
TEST_F(RealRegistryTest, WritesTextsAndNumbersThenDeletesTheKey) {
    const std::wstring wideText = L"C:\\\u5B89\u88C5 \uAC00\uB098";  // 安装 and two Hangul
    const Text text = FromWide(wideText);
    ASSERT_TRUE(HasEscapes(text.view()));
    const Text key = JoinTexts(Path("\\"), FromWide(L"\u5199\u5165"));  // 写入
    ASSERT_TRUE(WriteRegistryText(*registry_, kRootCurrentUser, JoinTexts(key, "\\Folder"), text));
    ASSERT_TRUE(
        WriteRegistryNumber(*registry_, kRootCurrentUser, JoinTexts(key, "\\Size"), 0x12345678));
    ASSERT_TRUE(WriteRegistryText(*registry_, kRootCurrentUser, JoinTexts(key, "\\"), "default"));

    EXPECT_EQ(ReadRegistryText(*registry_, kRootCurrentUser, JoinTexts(key, "\\Folder")), text);
    EXPECT_EQ(ReadRegistryText(*registry_, kRootCurrentUser, JoinTexts(key, "\\")),
              Text("default"));
    EXPECT_EQ(std::string(
                  ReadRegistryBytes(*registry_, kRootCurrentUser, JoinTexts(key, "\\Size")).view()),
              std::string("\x78\x56\x34\x12", 4));

    const std::wstring wideKey = Wide(key);
    wchar_t stored[64] = {};
    DWORD type = 0, size = sizeof stored;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, wideKey.c_str(), L"Folder", RRF_RT_ANY, &type, stored,
                           &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, (wideText.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(std::wstring(stored), wideText);
    DWORD number = 0;
    size = sizeof number;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, wideKey.c_str(), L"Size", RRF_RT_ANY, &type, &number,
                           &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(number, 0x12345678u);

    EXPECT_FALSE(
        DeleteRegistryKey(*registry_, kRootCurrentUser, Path("")));  // "Sub" and 写入 below
    EXPECT_TRUE(RegistryItemExists(*registry_, kRootCurrentUser, Path("\\")));
    EXPECT_TRUE(DeleteRegistryKey(*registry_, kRootCurrentUser, JoinTexts(key, "\\")));
    EXPECT_FALSE(RegistryItemExists(*registry_, kRootCurrentUser, JoinTexts(key, "\\")));
    EXPECT_TRUE(DeleteRegistryKey(*registry_, kRootCurrentUser, key));  // gone already
}

// On 64-bit Windows the writes and the delete go to the 64-bit view of HKLM\Software, where
// the reads look, whatever the process's width.
TEST_F(RealRegistryTest, WritesAndDeletesInTheSixtyFourBitViewOfLocalMachine) {
    const std::string key = "SOFTWARE\\SetupKitViewWrite-" + std::to_string(GetCurrentProcessId());
    auto opens = [&](REGSAM view) {
        HKEY opened = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | view, &opened) !=
            ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(opened);
        return true;
    };
    ASSERT_TRUE(WriteRegistryNumber(*registry_, kRootLocalMachine, key + "\\Number", 64));
    EXPECT_EQ(ReadRegistryText(*registry_, kRootLocalMachine, key + "\\Number"), Text("@"));
    if (IsWindows64Bit()) {
        EXPECT_TRUE(opens(KEY_WOW64_64KEY));
        EXPECT_FALSE(opens(KEY_WOW64_32KEY));
        // A key of that name in the 32-bit view stays when the 64-bit one goes.
        HKEY other = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &other, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(other);
    }
    EXPECT_TRUE(DeleteRegistryKey(*registry_, kRootLocalMachine, key));
    EXPECT_FALSE(opens(IsWindows64Bit() ? KEY_WOW64_64KEY : 0));
    if (IsWindows64Bit()) {
        EXPECT_TRUE(opens(KEY_WOW64_32KEY));
        RegDeleteKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_32KEY, 0);
    }
}

TEST_F(RealRegistryTest, ReadsTheSystemsOwnValuesUnderLocalMachine) {
    const Text path = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProductName";
    EXPECT_TRUE(RegistryItemExists(*registry_, kRootLocalMachine, path));
    char expected[256] = {};
    DWORD size = sizeof expected;
    ASSERT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                           "ProductName", RRF_RT_REG_SZ, nullptr, expected, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(ReadRegistryText(*registry_, kRootLocalMachine, path), Text(expected));
    EXPECT_NE(std::string(expected), "");
}

// ---- The folder proposal against an uninstall entry written with reg.exe ----

// A name of this process's own, for the same reason as TestKey().
std::string Software() { return "SetupKitProposalTest-" + std::to_string(GetCurrentProcessId()); }
std::string UninstallKey() {
    return "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + Software();
}

// The entry is written and removed in the 64-bit view, where the proposal looks (and where
// 64-bit software writes it); the flag is ignored on a 32-bit Windows.
void DeleteUninstallEntry() {
    HKEY uninstall = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                      0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &uninstall) == ERROR_SUCCESS) {
        RegDeleteTreeA(uninstall, Software().c_str());
        RegCloseKey(uninstall);
    }
}

// Runs reg.exe with the arguments, in the 64-bit view on 64-bit Windows (a 32-bit process
// starts the 32-bit reg.exe, which writes to the 32-bit view by default), and gives its exit
// code (-1 when it did not start).
int RunReg(const std::string& arguments) {
    std::string commandLine = "reg.exe " + arguments + (IsWindows64Bit() ? " /reg:64" : "");
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &process)) {
        return -1;
    }
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

bool FolderExists(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

class ProposalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DeleteUninstallEntry();
        char temp[MAX_PATH] = {};
        ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
        base_ = std::string(temp) + "SetupKitProposal" + std::to_string(GetCurrentProcessId());
        installed_ = base_ + "\\" + Software();
        ASSERT_TRUE(CreateDirectoryA(base_.c_str(), nullptr) || FolderExists(base_.c_str()));
        ASSERT_TRUE(CreateDirectoryA(installed_.c_str(), nullptr) ||
                    FolderExists(installed_.c_str()));
        // On 64-bit Windows both program folders exist and the 32-bit one wins.
        defaultFolder_ = IsWindows64Bit() ? "C:\\Program Files (x86)" : "C:\\Program Files";
    }
    void TearDown() override {
        DeleteUninstallEntry();
        RemoveDirectoryA(installed_.c_str());
        RemoveDirectoryA(base_.c_str());
    }
    void AddUninstallString(const std::string& command) {
        ASSERT_EQ(RunReg("add \"HKLM\\" + UninstallKey() + "\" /v UninstallString /t REG_SZ /d \"" +
                         command + "\" /f"),
                  0);
    }
    std::string Propose() { return ProposeInstallFolder(host_, Software()).str(); }

    Win32Host host_;
    std::string base_, installed_, defaultFolder_;
};

TEST_F(ProposalTest, WithoutEntryProposesAProgramFolder) {
    EXPECT_EQ(Propose(), defaultFolder_);
    EXPECT_TRUE(FolderExists(defaultFolder_.c_str()));
}

TEST_F(ProposalTest, EntryOfAnExistingInstallationGivesItsFolder) {
    AddUninstallString(installed_ + "\\uninst.exe /S");
    EXPECT_EQ(ReadRegistryText(host_.Registry(), kRootLocalMachine, UninstallKey() + "\\UninstallString"),
              Text(installed_ + "\\uninst.exe /S"));
    EXPECT_EQ(Propose(), base_ + "\\");
}

TEST_F(ProposalTest, EntryWhoseFolderIsGoneGivesTheDefault) {
    AddUninstallString(installed_ + "\\uninst.exe");
    ASSERT_TRUE(RemoveDirectoryA(installed_.c_str()));
    EXPECT_EQ(Propose(), defaultFolder_);
}

TEST_F(ProposalTest, ValuesWrittenByRegReadBack) {
    ASSERT_EQ(RunReg("add \"HKLM\\" + UninstallKey() + "\" /v Number /t REG_DWORD /d 65 /f"), 0);
    ASSERT_EQ(RunReg("add \"HKLM\\" + UninstallKey() + "\" /v Nothing /t REG_BINARY /f"), 0);
    RegistryApi& registry = host_.Registry();
    std::string key = UninstallKey();
    EXPECT_TRUE(RegistryItemExists(registry, kRootLocalMachine, key + "\\"));
    EXPECT_TRUE(RegistryItemExists(registry, kRootLocalMachine, key + "\\Number"));
    EXPECT_EQ(ReadRegistryText(registry, kRootLocalMachine, key + "\\Number"), Text("A"));
    EXPECT_FALSE(RegistryItemExists(registry, kRootLocalMachine, key + "\\Nothing"));
    EXPECT_FALSE(RegistryItemExists(registry, kRootLocalMachine, key + "\\UninstallString"));
}

}  // namespace
}  // namespace setup
