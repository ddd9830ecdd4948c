// The install folder proposal on the simulated host: the machine's program folders or the
// user's own programs folder, and the folder in front of an earlier installation named by
// its uninstall entry.
#include "installer/folder_proposal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "support/sim/sim_host.h"
#include "support/sim/sim_registry.h"

namespace setup {
namespace {

const Text kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App";

class FolderProposalTest : public ::testing::Test {
  protected:
    FolderProposalTest() : root_(MakeRoot()), host_(root_) {
        MakeFolder("C:\\Setup");
        host_.SetCurrentFolder("C:\\Setup");
    }
    ~FolderProposalTest() override { std::filesystem::remove_all(root_); }

    static std::string MakeRoot() {
        std::string pattern = ::testing::TempDir() + "folder_proposal_XXXXXX";
        return ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    void MakeFolder(const Text& path) {
        std::string posix = host_.PosixPath(path);
        ASSERT_FALSE(posix.empty()) << path.str();
        std::filesystem::create_directories(posix);
    }
    void RemoveFolder(const Text& path) { std::filesystem::remove_all(host_.PosixPath(path)); }
    SimRegistry& Registry() { return host_.OwnRegistry(); }
    std::string Propose(const Text& softwareName, InstallScope scope = InstallScope::Machine) {
        return ProposeInstallFolder(host_, softwareName, scope).str();
    }

    std::string root_;
    SimHost host_;
};

TEST_F(FolderProposalTest, WithoutUninstallEntryTheProgramFoldersDecide) {
    EXPECT_EQ(Propose("App"), "C:\\");
    MakeFolder("C:\\Program Files");
    EXPECT_EQ(Propose("App"), "C:\\Program Files");
    MakeFolder("C:\\Program Files (x86)");
    EXPECT_EQ(Propose("App"), "C:\\Program Files (x86)");
    RemoveFolder("C:\\Program Files");
    EXPECT_EQ(Propose("App"), "C:\\Program Files (x86)");
}

// Windows installed on D: names its program folders there; a stale C:\Program Files (x86)
// left from an earlier Windows must not win.
TEST_F(FolderProposalTest, TheProgramFoldersAreWhereTheSystemSaysTheyAre) {
    host_.SetProgramFilesFolders("D:\\Program Files (x86)", "D:\\Program Files");
    MakeFolder("C:\\Program Files (x86)");
    EXPECT_EQ(Propose("App"), "D:\\");
    MakeFolder("D:\\Program Files");
    EXPECT_EQ(Propose("App"), "D:\\Program Files");
    MakeFolder("D:\\Program Files (x86)");
    EXPECT_EQ(Propose("App"), "D:\\Program Files (x86)");
}

TEST_F(FolderProposalTest, LooksUpTheEntryInTheLocalMachineRootOnly) {
    MakeFolder("D:\\Tools\\App");
    Registry().SetTextValue(kRootCurrentUser, kUninstallKey, "UninstallString",
                            "D:\\Tools\\App\\u.exe");
    EXPECT_EQ(Propose("App"), "C:\\");
    Registry().SetTextValue(kRootLocalMachine, kUninstallKey, "UninstallString",
                            "D:\\Tools\\App\\u.exe");
    EXPECT_EQ(Propose("App"), "D:\\Tools\\");
    EXPECT_EQ(Registry().OpenKeyCount(), 0);
}

TEST_F(FolderProposalTest, FindsTheEntryOnA32BitSystemToo) {
    MakeFolder("D:\\Tools\\App");
    Registry().SetSystem64Bit(false);
    Registry().SetTextValue(kRootLocalMachine, kUninstallKey, "UninstallString",
                            "D:\\Tools\\App\\u.exe");
    EXPECT_EQ(Propose("App"), "D:\\Tools\\");
}

TEST_F(FolderProposalTest, DoubleByteSoftwareName) {
    MakeFolder("D:\\工具\\测试");
    Registry().SetTextValue(kRootLocalMachine,
                            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\测试",
                            "UninstallString", "D:\\工具\\测试\\卸载.exe");
    EXPECT_EQ(Propose("测试"), "D:\\工具\\");
}

// With software name App and both program folders present.
struct UninstallCase {
    const char* name;
    std::optional<std::string> command;  // none: the key exists without the value
    const char* decoy;                   // a folder present in both runs, or null
    const char* tested;                  // the folder whose existence decides
    const char* proposal;                // the proposal when it exists
};

void PrintTo(const UninstallCase& c, std::ostream* out) { *out << c.name; }

class UninstallCommandTest : public FolderProposalTest,
                             public ::testing::WithParamInterface<UninstallCase> {};

TEST_P(UninstallCommandTest, ProposesTheFolderInFrontOfTheSoftwareFolder) {
    const UninstallCase& c = GetParam();
    MakeFolder("C:\\Program Files");
    MakeFolder("C:\\Program Files (x86)");
    if (c.decoy) MakeFolder(c.decoy);
    Registry().AddKey(kRootLocalMachine, kUninstallKey);
    if (c.command) {
        Registry().SetTextValue(kRootLocalMachine, kUninstallKey, "UninstallString",
                                Text(*c.command));
    }

    EXPECT_EQ(Propose("App"), "C:\\Program Files (x86)") << "without " << c.tested;
    MakeFolder(c.tested);
    EXPECT_EQ(Propose("App"), c.proposal) << "with " << c.tested;
    EXPECT_EQ(Registry().OpenKeyCount(), 0);
}

const UninstallCase kUninstallCases[] = {
    {"ProgramFiles", "C:\\Program Files\\App\\uninst.exe", nullptr, "C:\\Program Files\\App",
     "C:\\Program Files\\"},
    {"OtherDriveWithArguments", "D:\\Tools\\App\\uninst.exe /S", nullptr, "D:\\Tools\\App",
     "D:\\Tools\\"},
    // The cut keeps the quote, and a folder starting with a quote never exists; so the
    // proposal stays even where the installation is.
    {"Quoted", "\"C:\\Program Files\\App\\uninst.exe\"", nullptr, "C:\\Program Files\\App",
     "C:\\Program Files (x86)"},
    // No "\App" in the command: the cut leaves "\", the root of whatever drive the installer
    // runs from, which is no place to propose even where it holds an App folder.
    {"NoSoftwareFolder", "C:\\Other\\uninst.exe", "C:\\Other", "C:\\App", "C:\\Program Files (x86)"},
    // The search is case-sensitive: "\app" is not "\App".
    {"OtherLetterCase", "c:\\program files\\app\\uninst.exe", "C:\\Program Files\\App", "C:\\App",
     "C:\\Program Files (x86)"},
    // The first "\App" counts, even as the start of "\Apps".
    {"LongerFolderName", "D:\\Apps\\App\\uninst.exe", "D:\\Apps\\App", "D:\\App", "D:\\"},
    {"EmptyValue", "", nullptr, "C:\\App", "C:\\Program Files (x86)"},
    {"MissingValue", std::nullopt, nullptr, "C:\\App", "C:\\Program Files (x86)"},
    // 0x95 0x5C is one double-byte character: its second byte starts no "\App".
    {"TrailByteBackslash", "D:\\\x95\\App\\uninst.exe", "D:\\\x95\\App", "C:\\App",
     "C:\\Program Files (x86)"},
    // Relative to wherever the installer was started: not proposed.
    {"RelativeToCurrentFolder", "Here\\App\\uninst.exe", nullptr, "C:\\Setup\\Here\\App",
     "C:\\Program Files (x86)"},
    {"CurrentDrive", "\\Tools\\App\\uninst.exe", nullptr, "C:\\Tools\\App",
     "C:\\Program Files (x86)"},
};

INSTANTIATE_TEST_SUITE_P(Commands, UninstallCommandTest, ::testing::ValuesIn(kUninstallCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Per-machine and per-user proposals side by side: each scope reads its own root's entry
// and falls back to its own default. Both program folders exist; the user's programs
// folder does not until the proposal makes it.
struct ScopeCase {
    const char* name;
    InstallScope scope;
    RegKey entryRoot;       // where the uninstall entry is, 0 for none
    const char* command;    // its UninstallString
    const char* installed;  // a folder made before the proposal, or null
    const char* proposal;
};

void PrintTo(const ScopeCase& c, std::ostream* out) { *out << c.name; }

class ScopeTest : public FolderProposalTest, public ::testing::WithParamInterface<ScopeCase> {};

constexpr const char* kUserPrograms = "C:\\Users\\User\\AppData\\Local\\Programs";

TEST_P(ScopeTest, ProposesTheScopesFolder) {
    const ScopeCase& c = GetParam();
    MakeFolder("C:\\Program Files");
    MakeFolder("C:\\Program Files (x86)");
    if (c.installed) MakeFolder(c.installed);
    if (c.entryRoot != 0) {
        Registry().SetTextValue(c.entryRoot, kUninstallKey, "UninstallString", c.command);
    }
    const std::string proposal = Propose("App", c.scope);
    EXPECT_EQ(proposal, c.proposal);
    EXPECT_EQ(Registry().OpenKeyCount(), 0);
    // A folder to install into.
    EXPECT_TRUE(std::filesystem::is_directory(host_.PosixPath(Text(proposal))));
}

const ScopeCase kScopeCases[] = {
    {"MachineDefault", InstallScope::Machine, 0, "", nullptr, "C:\\Program Files (x86)"},
    {"UserDefault", InstallScope::User, 0, "", nullptr, kUserPrograms},
    // (Not below AppData: the first "\App" counts, and "\AppData" begins with it.)
    {"UserEarlierInstallation", InstallScope::User, kRootCurrentUser,
     "C:\\Users\\User\\Tools\\App\\uninst.exe", "C:\\Users\\User\\Tools\\App",
     "C:\\Users\\User\\Tools\\"},
    {"UserEarlierInstallationElsewhere", InstallScope::User, kRootCurrentUser,
     "D:\\Mine\\App\\uninst.exe /S", "D:\\Mine\\App", "D:\\Mine\\"},
    {"UserIgnoresTheMachinesEntry", InstallScope::User, kRootLocalMachine,
     "D:\\Tools\\App\\uninst.exe", "D:\\Tools\\App", kUserPrograms},
    {"MachineIgnoresTheUsersEntry", InstallScope::Machine, kRootCurrentUser,
     "D:\\Mine\\App\\uninst.exe", "D:\\Mine\\App", "C:\\Program Files (x86)"},
    {"UserEntryWithoutItsFolder", InstallScope::User, kRootCurrentUser,
     "D:\\Mine\\App\\uninst.exe", nullptr, kUserPrograms},
    // The cut leaves "\" (the current drive's root): the user's default stays.
    {"UserEntryLeadingToTheCurrentDrive", InstallScope::User, kRootCurrentUser,
     "C:\\Other\\uninst.exe", "C:\\App", kUserPrograms},
};

INSTANTIATE_TEST_SUITE_P(Scopes, ScopeTest, ::testing::ValuesIn(kScopeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FolderProposalTest, UserProgramsFolderIsMadeWhenMissingAndKeptWhenPresent) {
    EXPECT_FALSE(host_.FileExists(kUserPrograms));
    EXPECT_EQ(Propose("App", InstallScope::User), kUserPrograms);
    EXPECT_TRUE(host_.FileExists(kUserPrograms));
    MakeFolder("C:\\Users\\User\\AppData\\Local\\Programs\\Other");
    EXPECT_EQ(Propose("App", InstallScope::User), kUserPrograms);
    EXPECT_TRUE(host_.FileExists("C:\\Users\\User\\AppData\\Local\\Programs\\Other"));
}

TEST_F(FolderProposalTest, WithoutAUserProgramsFolderAPerUserPackageGetsTheProgramFolder) {
    MakeFolder("C:\\Program Files");
    host_.SetUserProgramsFolder(Text());
    EXPECT_EQ(Propose("App", InstallScope::User), "C:\\Program Files");
}

TEST_F(FolderProposalTest, OnlyAbsoluteFoldersCount) {
    const std::pair<const char*, bool> cases[] = {
        {"C:\\", true},
        {"d:\\Tools\\", true},
        {"\\\\server\\share\\", true},
        {"\\\\server\\共享\\Tools\\", true},
        {"\\", false},
        {"\\Tools\\", false},
        {"Here\\", false},
        {"C:Tools\\", false},
        {"1:\\", false},
        {"\"C:\\Program Files\\", false},
        {"\\\\server\\", false},
        {"\\\\\\share\\", false},
        {"\\\\server\\\\", false},
        // 0x95 0x5C is one character: the server's name runs on, no share follows.
        {"\\\\server\x95\\", false},
    };
    for (const auto& [folder, absolute] : cases) {
        EXPECT_EQ(IsAbsoluteFolder(host_, folder), absolute) << folder;
    }
}

}  // namespace
}  // namespace setup
