// Administrator rights at the click on "安 装": asked for only where the chosen folder
// needs them, once, through a copy of the installer started with them; declining writes
// nothing. On the simulated host, whose folders can refuse writes to a process without the
// rights and whose consent prompt answers as the test says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/rights.h"
#include "installer/stub_run.h"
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
    bool Installed(const Text& folder) const { return Exists(JoinTexts(folder, "Demo\\Demo.exe")); }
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
        {"a folder of the user's own", false, "C:\\Users\\me\\Programs",
         "C:\\Users\\me\\Programs\\"},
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

// The Start menu every user sees is a place the run writes like the folder: a package that
// asks for a link there gets the rights for it even into a folder the user may write.
TEST_F(RightsTest, AStartMenuLinkForEveryUserAsksForTheRightsItNeeds) {
    const Text programs = host_->GetStartMenuFolder(Host::DesktopOf::AllUsers);
    for (const bool startMenu : {false, true}) {
        SCOPED_TRACE(startMenu ? "with a Start menu link" : "without");
        TearDown();
        SetUp();
        PackageFields fields = DemoFields();
        fields.Options.StartMenu.Enabled = startMenu;
        WriteInstaller(fields);
        host_->DenyWritesWithoutRights(programs);
        host_->SetElevatedStartAnswer(Host::ElevatedStart::Started, 0);
        EXPECT_EQ(Install("C:\\Users\\me\\Programs"), 0);
        EXPECT_EQ(host_->ElevatedStarts().size(), startMenu ? 1u : 0u);
        EXPECT_EQ(Installed("C:\\Users\\me\\Programs\\"), !startMenu);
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

// The whole run, as each kind of user on Windows would get it: the host keeps Windows' rules
// for who may write where, and the elevated copy really runs, as the account the consent
// prompt gives it. Each case ends with the files, the link (which desktop, or none), the
// entry (which hive, or none) and the exit code.
constexpr const char* kEntry = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Demo";
constexpr const char* kPublicLink = "C:\\Users\\Public\\Desktop\\Demo.lnk";
constexpr const char* kOwnLink = "C:\\Users\\User\\Desktop\\Demo.lnk";
constexpr const char* kAdminsLink = "C:\\Users\\Admin\\Desktop\\Demo.lnk";
constexpr const char* kUserPrograms = "C:\\Users\\User\\AppData\\Local\\Programs";

enum class EntryIn { None, Machine, OwnHive, AdminsHive };

class WholeRunTest : public InstallerTest {
  protected:
    // The elevated copy: a new process of the stub on the same machine, with its own window.
    int RunCopy() {
        HeadlessWindow window(InstallerWindowDescription());
        Installer copy(*host_, window);
        return RunStub(*host_, [&] {
            return RunInstaller(copy, [&] {
                if (window.IsOpen()) window.Close();
            });
        });
    }
    std::vector<EntryIn> Entries() {
        std::vector<EntryIn> found;
        SimRegistry& registry = host_->OwnRegistry();
        if (registry.HasKey(kRootLocalMachine, kEntry)) found.push_back(EntryIn::Machine);
        if (registry.HasKey(kRootCurrentUser, kEntry)) found.push_back(EntryIn::OwnHive);
        if (registry.HasKey(kRootUsers,
                            JoinTexts(SimHost::kOtherAdministratorHive, "\\", kEntry))) {
            found.push_back(EntryIn::AdminsHive);
        }
        return found;
    }
    std::vector<std::string> Links() {
        std::vector<std::string> found;
        for (const char* link : {kPublicLink, kOwnLink, kAdminsLink}) {
            if (Exists(link)) found.push_back(link);
        }
        return found;
    }
};

TEST_F(WholeRunTest, EachUserGetsTheFilesTheLinkTheEntryAndTheExitCodeWindowsAllows) {
    using Account = SimAccount;
    constexpr InstallScope kMachine = InstallScope::Machine;
    constexpr InstallScope kUser = InstallScope::User;
    constexpr int kYes = 6;
    constexpr int kNo = 7;
    struct Case {
        const char* name;
        InstallScope scope;
        const char* folder;  // made first for the window, as the folder picker would
        Account account;
        bool silent;
        bool entry;  // [uninstall] enabled
        int answer;  // to a question box of the first process; 0: none expected
        bool installed;
        const char* link;  // null: none anywhere
        EntryIn entryIn;
        int exitCode;
        size_t prompts;          // consent prompts shown
        const char* said;        // in the status (window) or on standard error (unattended)
        int64_t diskBytes = -1;  // what the disk still takes; -1: no limit
    } cases[] = {
        {"a standard user cannot get the rights for Program Files", kMachine, "C:\\Program Files",
         Account::StandardUser, true, true, 0, false, nullptr, EntryIn::None, kExitCancelled, 1,
         "需要管理员权限"},
        {"a filtered administrator says yes and the copy installs for every user", kMachine,
         "C:\\Program Files", Account::FilteredAdministrator, false, true, 0, true, kPublicLink,
         EntryIn::Machine, 0, 1, nullptr},
        {"another administrator's password: nothing lands in that administrator's profile",
         kMachine, "C:\\Program Files", Account::StandardUserWithAdministratorPassword, true, true,
         0, true, kPublicLink, EntryIn::Machine, 0, 1, nullptr},
        {"a data drive needs no rights, but the public desktop does: a filtered administrator "
         "is asked",
         kMachine, "D:\\Apps", Account::FilteredAdministrator, false, false, 0, true, kPublicLink,
         EntryIn::None, 0, 1, nullptr},
        {"a data drive, unattended, no rights to be had: the link goes to the own desktop",
         kMachine, "D:\\Apps", Account::StandardUser, true, false, 0, true, kOwnLink, EntryIn::None,
         kExitIncomplete, 1, "没有管理员权限，快捷方式已放在您自己的桌面上"},
        {"a data drive, the user agrees to the own desktop", kMachine, "D:\\Apps",
         Account::StandardUser, false, false, kYes, true, kOwnLink, EntryIn::None, 0, 1,
         "没有管理员权限，快捷方式已放在您自己的桌面上"},
        {"a data drive, the user keeps the page", kMachine, "D:\\Apps", Account::StandardUser,
         false, false, kNo, false, nullptr, EntryIn::None, 0, 1, nullptr},
        {"a data drive with an entry for every user still needs the rights", kMachine, "D:\\Apps",
         Account::StandardUser, true, true, 0, false, nullptr, EntryIn::None, kExitCancelled, 1,
         "需要管理员权限"},
        {"per user into a new folder on C:, where users may make folders", kUser, "C:\\NewDir",
         Account::StandardUser, true, true, 0, true, kOwnLink, EntryIn::OwnHive, 0, 0, nullptr},
        {"per user into Program Files is refused, never elevated", kUser, "C:\\Program Files",
         Account::StandardUser, true, true, 0, false, nullptr, EntryIn::None,
         kExitFolderNeedsRights, 0, "只为当前用户安装"},
        {"per user into Program Files with an administrator's password at hand", kUser,
         "C:\\Program Files", Account::StandardUserWithAdministratorPassword, false, true, 0, false,
         nullptr, EntryIn::None, 0, 0, "只为当前用户安装"},
        {"per user into the user's programs folder", kUser, kUserPrograms,
         Account::StandardUserWithAdministratorPassword, true, true, 0, true, kOwnLink,
         EntryIn::OwnHive, 0, 0, nullptr},
        {"another administrator's password and a full disk: the cause is told, and no log "
         "lands in either profile",
         kMachine, "C:\\Program Files", Account::StandardUserWithAdministratorPassword, true, true,
         0, false, nullptr, EntryIn::None, kExitFailed, 1, "原因：", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        PackageFields fields = DemoFields();
        fields.Options.Scope = c.scope;
        fields.Options.Uninstall.Enabled = c.entry;
        WriteInstaller(fields);
        MakeFolder("D:\\");  // a data drive
        host_->SetAccount(c.account);
        host_->OnElevatedCopy([&] { return RunCopy(); });
        if (c.answer != 0) host_->QueueMessageBoxAnswer(c.answer);
        host_->FailWritesAfter(c.diskBytes);
        const Text folder(c.folder);
        const auto adminsProfile = [&] {
            return std::filesystem::exists(Posix("C:\\Users\\Admin\\AppData\\Local\\Programs")) ||
                   !std::filesystem::is_empty(Posix("C:\\Users\\Admin\\AppData\\Local\\Temp")) ||
                   !std::filesystem::is_empty(Posix("C:\\Users\\Admin\\Desktop"));
        };
        int exitCode = 0;
        std::string shown;  // the status box at the end
        if (c.silent) {
            host_->SetArguments({kSilentSwitch, JoinTexts(kFolderSwitch, folder)});
            exitCode = RunStub(*host_, [] { return -1; });
        } else {
            MakeFolder(folder);
            Run([&] {
                ToInstallPage(folder);
                ASSERT_TRUE(window_->Click(kAccept));
                shown = Display();
                if (window_->IsOpen()) window_->Close();
            });
        }
        // What the user's process ended with is what the user gets.
        if (!host_->ExitCodes().empty()) exitCode = host_->ExitCodes().front();

        EXPECT_EQ(Exists(JoinTexts(folder, "\\Demo\\Demo.exe")), c.installed);
        EXPECT_EQ(Exists(JoinTexts(folder, "\\Demo\\uninstall.exe")), c.installed && c.entry);
        EXPECT_EQ(Links(), c.link ? std::vector<std::string>{c.link} : std::vector<std::string>{});
        EXPECT_EQ(Entries(), c.entryIn == EntryIn::None ? std::vector<EntryIn>{}
                                                        : std::vector<EntryIn>{c.entryIn});
        EXPECT_EQ(exitCode, c.exitCode);
        EXPECT_EQ(host_->ElevatedStarts().size(), c.prompts);
        EXPECT_FALSE(adminsProfile()) << "written into another account's profile";
        EXPECT_FALSE(Exists("C:\\Users\\User\\AppData\\Local\\Temp\\Demo-setup.log"));
        if (c.said != nullptr) {
            std::string told = shown;
            for (const Text& line : host_->ErrorLines()) told += line.str() + "\n";
            for (const SimMessageBox& box : host_->MessageBoxes()) told += box.text.str() + "\n";
            EXPECT_NE(told.find(Text(c.said).str()), std::string::npos) << told;
        }
    }
}

// The rules the simulated Windows keeps, on the writes themselves and on the probe: what a
// standard user may create where, and the same calls elevated.
TEST_F(WholeRunTest, TheSimulatedWindowsRefusesWhatWindowsRefuses) {
    host_->SetAccount(SimAccount::StandardUser);
    MakeFolder("D:\\");
    struct Write {
        const char* path;
        bool folder;
        bool standardUser;  // allowed unelevated
    } writes[] = {
        {"C:\\NewDir", true, true},          // users may make folders in C:\ ...
        {"C:\\NewDir\\a.txt", false, true},  // ... and write in them
        {"C:\\a.txt", false, false},         // but no files in C:\ itself
        {"C:\\Program Files\\Demo", true, false},
        {"C:\\Users\\Public\\Desktop\\a.lnk", false, false},
        {"C:\\Users\\User\\Desktop\\a.lnk", false, true},
        {"C:\\Users\\Admin\\Desktop\\a.lnk", false, false},  // another user's profile
        {"D:\\Apps", true, true},                            // a data drive: anyone
    };
    MakeFolder("C:\\Program Files");
    std::vector<const Write*> made;
    for (bool elevated : {false, true}) {
        host_->SetElevated(elevated);
        for (const Write& w : writes) {
            SCOPED_TRACE(std::string(w.path) + (elevated ? " elevated" : ""));
            const bool allowed = elevated || w.standardUser;
            const bool written = w.folder ? host_->CreateFolder(w.path)
                                          : host_->WriteBytesToFile(w.path, ByteBlock("x"));
            EXPECT_EQ(written, allowed);
            if (!allowed) {
                EXPECT_EQ(host_->LastFailure().code, kErrorAccessDenied);
            }
            if (written) made.push_back(&w);
        }
        for (auto w = made.rbegin(); w != made.rend(); ++w) {
            EXPECT_TRUE((*w)->folder ? host_->RemoveFolder((*w)->path)
                                     : host_->RemoveFile((*w)->path));
        }
        made.clear();
        // The probe answers what the run's first writes meet: a missing folder in C:\ can be
        // made; one in Program Files can't.
        EXPECT_TRUE(host_->CanWriteInFolder("C:\\NewDir\\"));
        EXPECT_EQ(host_->CanWriteInFolder("C:\\Program Files\\Demo\\"), elevated);
        EXPECT_EQ(host_->CanWriteInFolder("C:\\"), elevated);
        // The machine's registry: elevated only, on the probe and on the write.
        EXPECT_EQ(host_->CanWriteRegistryRoot(kRootLocalMachine), elevated);
        EXPECT_TRUE(host_->CanWriteRegistryRoot(kRootCurrentUser));
        RegKey key = 0;
        const int32_t status = host_->Registry().CreateKey(kRootLocalMachine, kEntry, 2, key);
        EXPECT_EQ(status == 0, elevated);
        if (status == 0) host_->Registry().CloseKey(key);
    }
}

}  // namespace
}  // namespace setup::testing
