// The registry view against the real registry (run under Wine, x86_64 build): keys and
// values written by the test, read back through the view with root numbers.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/registry_api.h"
#include "host/win32/win32_host.h"
#include "installer/folder_proposal.h"
#include "installer/registry_view.h"

namespace setup {
namespace {

constexpr int32_t kCurrentUser = 3;
constexpr int32_t kLocalMachine = 4;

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

TEST_F(RealRegistryTest, ThisSystemIs64BitAndHasTheFourEntryPoints) {
    EXPECT_TRUE(IsSystem64Bit(*registry_));
    EXPECT_NE(registry_->LookUpEntryPoint("kernel32.dll", "Wow64DisableWow64FsRedirection"), 0u);
    EXPECT_NE(registry_->LookUpEntryPoint("kernel32.dll", "Wow64RevertWow64FsRedirection"), 0u);
    EXPECT_NE(registry_->LookUpEntryPoint("advapi32.dll", "RegDisableReflectionKey"), 0u);
    EXPECT_NE(registry_->LookUpEntryPoint("advapi32.dll", "RegEnableReflectionKey"), 0u);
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
    EXPECT_EQ(std::memcmp(buffer.data(), &info, 44), 0);

    std::vector<uint8_t> small(8, 0xCC);
    registry_->GetNativeSystemInfo(small.data(), 2);
    EXPECT_EQ(small[0] | (small[1] << 8), info.wProcessorArchitecture);
    EXPECT_EQ(small[2], 0xCC);
}

// Outside WOW64 the redirection switch does not exist; the view must not depend on it.
TEST_F(RealRegistryTest, ThisProcessCannotSwitchRedirection) {
    ASSERT_EQ(kThisProcessWidth, ProcessWidth::k64Bit);
    SavedRedirectionValue saved = 0;
    EXPECT_FALSE(DisableFileSystemRedirection(*registry_, saved));
    // Followed to the letter, a 32-bit process's steps would answer false for everything.
    EXPECT_FALSE(RegistryItemExists(*registry_, kCurrentUser, Path("\\"), ProcessWidth::k32Bit));
    EXPECT_TRUE(RegistryItemExists(*registry_, kCurrentUser, Path("\\")));
}

TEST_F(RealRegistryTest, ItemsExistAsKeysThatOpenAndValuesWithData) {
    EXPECT_TRUE(RegistryItemExists(*registry_, kCurrentUser, Path("\\")));
    EXPECT_TRUE(RegistryItemExists(*registry_, kCurrentUser, Path("\\Sub\\")));
    EXPECT_TRUE(RegistryItemExists(*registry_, kCurrentUser, Path("\\Text")));
    EXPECT_TRUE(RegistryItemExists(*registry_, kCurrentUser, Path("\\Number")));
    EXPECT_FALSE(RegistryItemExists(*registry_, kCurrentUser, Path("\\Empty")));
    EXPECT_FALSE(RegistryItemExists(*registry_, kCurrentUser, Path("\\Missing")));
    EXPECT_FALSE(RegistryItemExists(*registry_, kCurrentUser, Path("\\Missing\\")));
    // Without the trailing backslash "Sub" is a value name, and there is no such value.
    EXPECT_FALSE(RegistryItemExists(*registry_, kCurrentUser, Path("\\Sub")));
    // A key directly under the root.
    EXPECT_TRUE(RegistryItemExists(*registry_, kCurrentUser, "Software"));
    EXPECT_FALSE(RegistryItemExists(*registry_, kLocalMachine, Path("\\")));
}

TEST_F(RealRegistryTest, ReadsTextsIntegersAndDefaultValues) {
    EXPECT_EQ(ReadRegistryText(*registry_, kCurrentUser, Path("\\Text")), Text("hello"));
    EXPECT_EQ(ReadRegistryText(*registry_, kCurrentUser, Path("\\Number")), Text("A"));
    EXPECT_EQ(ReadRegistryBytes(*registry_, kCurrentUser, Path("\\Number")).size(), 4);
    EXPECT_EQ(ReadRegistryText(*registry_, kCurrentUser, Path("\\")), Text("default"));
    EXPECT_EQ(ReadRegistryText(*registry_, kCurrentUser, Path("\\Missing")), Text());
    EXPECT_EQ(ReadRegistryText(*registry_, kCurrentUser, Path("\\Missing\\Text")), Text());
    EXPECT_TRUE(ReadRegistryBytes(*registry_, kCurrentUser, Path("\\Empty")).empty());
}

TEST_F(RealRegistryTest, ReadsTheSystemsOwnValuesUnderLocalMachine) {
    const Text path = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProductName";
    EXPECT_TRUE(RegistryItemExists(*registry_, kLocalMachine, path));
    char expected[256] = {};
    DWORD size = sizeof expected;
    ASSERT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                           "ProductName", RRF_RT_REG_SZ, nullptr, expected, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(ReadRegistryText(*registry_, kLocalMachine, path), Text(expected));
    EXPECT_NE(std::string(expected), "");
}

// ---- The folder proposal against an uninstall entry written with reg.exe ----

// A name of this process's own, for the same reason as TestKey().
std::string Software() { return "SetupKitProposalTest-" + std::to_string(GetCurrentProcessId()); }
std::string UninstallKey() {
    return "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + Software();
}

// Runs reg.exe with the arguments and gives its exit code (-1 when it did not start).
int RunReg(const std::string& arguments) {
    std::string commandLine = "reg.exe " + arguments;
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
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, UninstallKey().c_str());
        char temp[MAX_PATH] = {};
        ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
        base_ = std::string(temp) + "SetupKitProposal" + std::to_string(GetCurrentProcessId());
        installed_ = base_ + "\\" + Software();
        ASSERT_TRUE(CreateDirectoryA(base_.c_str(), nullptr) || FolderExists(base_.c_str()));
        ASSERT_TRUE(CreateDirectoryA(installed_.c_str(), nullptr) ||
                    FolderExists(installed_.c_str()));
        if (FolderExists("C:\\Program Files (x86)")) {
            defaultFolder_ = "C:\\Program Files (x86)";
        } else if (FolderExists("C:\\Program Files")) {
            defaultFolder_ = "C:\\Program Files";
        } else {
            defaultFolder_ = "C:\\";
        }
    }
    void TearDown() override {
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, UninstallKey().c_str());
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
    EXPECT_NE(defaultFolder_, "C:\\");  // a Windows prefix has its program folders
}

TEST_F(ProposalTest, EntryOfAnExistingInstallationGivesItsFolder) {
    AddUninstallString(installed_ + "\\uninst.exe /S");
    EXPECT_EQ(ReadRegistryText(host_.Registry(), 4, UninstallKey() + "\\UninstallString"),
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
    EXPECT_TRUE(RegistryItemExists(registry, 4, key + "\\"));
    EXPECT_TRUE(RegistryItemExists(registry, 4, key + "\\Number"));
    EXPECT_EQ(ReadRegistryText(registry, 4, key + "\\Number"), Text("A"));
    EXPECT_FALSE(RegistryItemExists(registry, 4, key + "\\Nothing"));
    EXPECT_FALSE(RegistryItemExists(registry, 4, key + "\\UninstallString"));
}

}  // namespace
}  // namespace setup
