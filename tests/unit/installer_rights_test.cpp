// Administrator rights at the click on "安 装": asked for only where the chosen folder
// needs them, once, through a copy of the installer started with them; declining writes
// nothing. On the simulated host, whose folders can refuse writes to a process without the
// rights and whose consent prompt answers as the test says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/rights.h"
#include "installer_test_support.h"

namespace setup::testing {
namespace {

constexpr const char* kProgramFiles = "C:\\Program Files (x86)";
constexpr const char* kProgramFilesFolder = "C:\\Program Files (x86)\\";

class RightsTest : public InstallerTest {
  protected:
    void SetUp() override {
        InstallerTest::SetUp();
        WriteInstaller(DemoFields());
        MakeFolder(kProgramFiles);
        MakeFolder("C:\\Users\\me\\Programs");
        host_->DenyWritesWithoutRights(kProgramFiles);
    }
    int Install(const Text& folder = Text()) {
        return Run([&] {
            ToInstallPage(folder);
            ASSERT_TRUE(window_->Click(kAccept));
        });
    }
    bool Installed(const Text& folder) const {
        return Exists(JoinTexts(folder, "Demo\\Demo.exe"));
    }
};

TEST_F(RightsTest, AFolderThatNeedsRightsGetsThemThroughOneCopyAndThisOneWritesNothing) {
    host_->SetElevatedStartAnswer(Host::ElevatedStart::Started, 0);
    const auto before = Disk();
    EXPECT_EQ(Install(), 0);
    // One copy, for the folder the user chose, with the switch the copy knows.
    ASSERT_EQ(host_->ElevatedStarts().size(), 1u);
    EXPECT_EQ(host_->ElevatedStarts()[0],
              (std::vector<Text>{kElevatedInstallSwitch, kProgramFilesFolder}));
    // This process hid its window, wrote nothing and ended with the copy's exit code.
    EXPECT_FALSE(window_->IsVisible(WindowName()));
    EXPECT_EQ(Disk(), before);
    EXPECT_EQ(host_->ExitCodes(), std::vector<int>{0});
    EXPECT_TRUE(host_->MessageBoxes().empty());
}

TEST_F(RightsTest, TheCopysExitCodeIsThisOnes) {
    host_->SetElevatedStartAnswer(Host::ElevatedStart::Started, 3);
    Install();
    EXPECT_EQ(host_->ExitCodes(), std::vector<int>{3});
}

TEST_F(RightsTest, DecliningShowsWhyWritesNothingAndKeepsThePage) {
    host_->SetElevatedStartAnswer(Host::ElevatedStart::Declined);
    const auto before = Disk();
    bool pageKept = false;
    Run([&] {
        ToInstallPage();
        ASSERT_TRUE(window_->Click(kAccept));
        pageKept = window_->IsVisible(WindowName()) && window_->IsEnabled(kAccept) &&
                   window_->GetText(kAccept) == Text("安 装");
        EXPECT_EQ(Disk(), before) << "written although the rights were declined";
        // The user then picks a folder of their own, which needs nothing.
        host_->QueueFolderAnswer("C:\\Users\\me\\Programs");
        ASSERT_TRUE(window_->Click(kBrowse));
        ASSERT_TRUE(window_->Click(kAccept));
    });
    ASSERT_EQ(host_->MessageBoxes().size(), 1u);
    EXPECT_EQ(host_->MessageBoxes()[0].text, Text(kRightsDeclinedText));
    EXPECT_EQ(host_->MessageBoxes()[0].title, Text(kRightsDeclinedTitle));
    EXPECT_TRUE(pageKept);
    EXPECT_EQ(host_->ElevatedStarts().size(), 1u);
    // Nothing written into the folder that was declined; the second folder installed.
    EXPECT_FALSE(Installed(kProgramFilesFolder));
    EXPECT_FALSE(Exists("C:\\Program Files (x86)\\Demo安装包文件.zip"));
    EXPECT_TRUE(Installed("C:\\Users\\me\\Programs\\"));
}

TEST_F(RightsTest, NoPromptWhereTheRightsAreThereOrNotNeeded) {
    struct Case {
        const char* name;
        bool elevated;
        const char* folder;  // chosen in the picker; empty: the proposal
        const char* installedIn;
    } cases[] = {
        {"a folder of the user's own", false, "C:\\Users\\me\\Programs", "C:\\Users\\me\\Programs\\"},
        {"already elevated", true, "", kProgramFilesFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        host_->SetElevated(c.elevated);
        host_->SetElevatedStartAnswer(Host::ElevatedStart::Started, 0);
        EXPECT_EQ(Install(c.folder), 0);
        EXPECT_TRUE(host_->ElevatedStarts().empty());
        EXPECT_TRUE(Installed(c.installedIn));
    }
}

TEST_F(RightsTest, NoWayToTheRightsRunsHereAndReportsAsBefore) {
    host_->SetElevatedStartAnswer(Host::ElevatedStart::Failed);
    Install();
    EXPECT_EQ(host_->ElevatedStarts().size(), 1u);
    // The simulated folder refuses nothing by itself: the run goes on and installs.
    EXPECT_TRUE(Installed(kProgramFilesFolder));
}

TEST_F(RightsTest, TheCopyWithTheRightsInstallsAtOnceIntoItsFolderAndNeverAsksAgain) {
    host_->SetElevated(false);  // even a copy that finds no rights must not loop
    host_->SetElevatedStartAnswer(Host::ElevatedStart::Started, 0);
    host_->SetArguments({kElevatedInstallSwitch, "C:\\Users\\me\\Programs\\"});
    // No user: the copy starts the run itself; the script only watches.
    EXPECT_EQ(Run([] {}), 0);
    EXPECT_TRUE(host_->ElevatedStarts().empty());
    EXPECT_TRUE(Installed("C:\\Users\\me\\Programs\\"));
    EXPECT_EQ(host_->ExitCodes(), std::vector<int>{0});
}

// The copy with the rights runs in a logon session of its own, without the drive letters
// the user mapped: it is given the share's name, and the files land on the share.
TEST_F(RightsTest, AFolderOnAMappedDriveReachesTheCopyAsTheSharesName) {
    PackageFields fields = DemoFields();
    fields.Options.Uninstall.Enabled = true;  // an entry for every user: rights needed
    WriteInstaller(fields);
    ASSERT_TRUE(host_->MapNetworkDrive('Z', "\\\\files\\team"));
    MakeFolder("Z:\\Apps");
    host_->SetElevatedStartAnswer(Host::ElevatedStart::Started, 0);
    EXPECT_EQ(Install("Z:\\Apps"), 0);
    ASSERT_EQ(host_->ElevatedStarts().size(), 1u);
    const std::vector<Text> arguments = host_->ElevatedStarts()[0];
    EXPECT_EQ(arguments, (std::vector<Text>{kElevatedInstallSwitch, "\\\\files\\team\\Apps\\"}));
    EXPECT_FALSE(Installed("Z:\\Apps\\"));

    // The copy: elevated, started with those arguments; Z: means nothing to it.
    host_->StartAgain();
    host_->SetElevated(true);
    host_->SetArguments(arguments);
    installer_.reset();
    window_ = std::make_unique<HeadlessWindow>(InstallerWindowDescription());
    recorder_ = std::make_unique<RecordingWindow>(*window_);
    installer_ = std::make_unique<Installer>(*host_, *recorder_);
    EXPECT_FALSE(host_->FileExists("Z:\\Apps"));
    EXPECT_EQ(Run([] {}), 0);
    EXPECT_EQ(host_->ElevatedStarts().size(), 1u) << "the copy asked again";
    EXPECT_TRUE(Installed("\\\\files\\team\\Apps\\")) << Display();
    host_->SetElevated(false);
    EXPECT_TRUE(Installed("Z:\\Apps\\")) << "the user finds the files on the drive mapped";
}

TEST_F(RightsTest, ADamagedPackageIsRefusedBeforeAnythingIsAsked) {
    WriteFile("C:\\dist\\setup.exe", "MZ not an installer");
    host_->SetArguments({kElevatedInstallSwitch, kProgramFilesFolder});
    host_->SetElevatedStartAnswer(Host::ElevatedStart::Started, 0);
    Run([] {});
    ASSERT_EQ(host_->MessageBoxes().size(), 1u);
    EXPECT_EQ(host_->MessageBoxes()[0].title, Text("安装程序已经损坏"));
    EXPECT_TRUE(host_->ElevatedStarts().empty());
    EXPECT_FALSE(Installed(kProgramFilesFolder));
}

}  // namespace
}  // namespace setup::testing
