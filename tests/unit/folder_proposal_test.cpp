// The install folder proposal on the simulated host: program folders on drive C:, and the
// folder in front of an earlier installation named by its uninstall entry.
#include "installer/folder_proposal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "host/sim/sim_host.h"
#include "host/sim/sim_registry.h"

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
    std::string Propose(const Text& softwareName) {
        return ProposeInstallFolder(host_, softwareName).str();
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
    // No "\App" in the command: the folder is "\", the root of the current drive.
    {"NoSoftwareFolder", "C:\\Other\\uninst.exe", "C:\\Other", "C:\\App", "\\"},
    // The search is case-sensitive: "\app" is not "\App".
    {"OtherLetterCase", "c:\\program files\\app\\uninst.exe", "C:\\Program Files\\App", "C:\\App",
     "\\"},
    // The first "\App" counts, even as the start of "\Apps".
    {"LongerFolderName", "D:\\Apps\\App\\uninst.exe", "D:\\Apps\\App", "D:\\App", "D:\\"},
    {"EmptyValue", "", nullptr, "C:\\App", "\\"},
    {"MissingValue", std::nullopt, nullptr, "C:\\App", "\\"},
    // 0x95 0x5C is one double-byte character: its second byte starts no "\App".
    {"TrailByteBackslash", "D:\\\x95\\App\\uninst.exe", "D:\\\x95\\App", "C:\\App", "\\"},
    {"RelativeToCurrentFolder", "Here\\App\\uninst.exe", nullptr, "C:\\Setup\\Here\\App", "Here\\"},
};

INSTANTIATE_TEST_SUITE_P(Commands, UninstallCommandTest, ::testing::ValuesIn(kUninstallCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace setup
