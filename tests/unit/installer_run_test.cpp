// The installation run, the closing shortcut and launch, and stopping in the middle, on
// the headless window and the simulated host with its virtual clock.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "installer/installation_run.h"
#include "installer/launch_command.h"
#include "installer/run_arguments.h"
#include "installer/stub_run.h"
#include "package/integrity.h"
#include "installer_test_support.h"

namespace setup::testing {
namespace {

constexpr const char* kTarget = "C:\\Program Files (x86)\\";
// Where an installer that writes its payload out as a temporary archive would put it.
constexpr const char* kArchive = "C:\\Program Files (x86)\\Demo安装包文件.zip";

class RunTest : public InstallerTest {
  protected:
    // An installer proposing C:\Program Files (x86), where a planted C:\Program.exe waits
    // for an unquoted command line.
    void Prepare(const PackageFields& fields = DemoFields()) {
        WriteInstaller(fields);
        MakeFolder("C:\\Program Files (x86)");
        WriteFile("C:\\Program.exe", "MZ planted");
    }
    // The same with a listed program that outlasts the wait for it: the run waits its full
    // three seconds after the first status line, and the window is answered meanwhile.
    void PrepareWithALingeringProgram() {
        PackageFields fields = DemoFields();
        fields.ProcessesToEnd = "app.exe";
        Prepare(fields);
        host_->AddProcess(1000, "app.exe");
        host_->LingerAfterEnd(1000, 60000);
    }
    // Accept, install; the rest is up to the run.
    int Install(const Text& folder = Text()) {
        return Run([&] {
            ToInstallPage(folder);
            ASSERT_TRUE(window_->Click(kAccept));
        });
    }
};

TEST_F(RunTest, SuccessInstallsLinksStartsAndExits) {
    Prepare();
    // Another user's archive where a temporary one would go: never read, never removed.
    const std::string planted = BuildZip({TestMember::File("Demo/planted.exe", "MZ planted")});
    WriteFile(kArchive, planted);
    const auto diskBefore = Disk();
    // What the window looked like when the program was started.
    bool windowVisibleAtStart = true;
    std::string displayAtStart;
    host_->OnRunProgram([&](const SimStartedProgram&) {
        windowVisibleAtStart = window_->IsVisible(WindowName());
        displayAtStart = Display();
        return true;
    });

    EXPECT_EQ(Install(), 0);

    const std::string lines =
        StatusText({kPreparing, kExtracting, kUnpacking, kUnpacked, kCreatingShortcut, kSucceeded});
    EXPECT_EQ(Display(), lines);
    EXPECT_EQ(displayAtStart, lines);
    EXPECT_FALSE(windowVisibleAtStart);
    EXPECT_EQ(ReadFile("C:\\Program Files (x86)\\Demo\\Demo.exe"), "MZ demo");
    EXPECT_EQ(ReadFile("C:\\Program Files (x86)\\Demo\\readme.txt"), "read me");
    EXPECT_EQ(ReadFile(kArchive), planted);
    // The folder holds exactly the payload besides what was there: nothing else was written.
    const std::string folder = Posix("C:\\Program Files (x86)") + "/";
    std::map<std::string, std::string> added;
    for (const auto& [path, bytes] : Disk()) {
        if (path.starts_with(folder) && !diskBefore.contains(path)) {
            added[path.substr(folder.size())] = bytes;
        }
    }
    EXPECT_EQ(added,
              (std::map<std::string, std::string>{
                  {"Demo/", ""}, {"Demo/Demo.exe", "MZ demo"}, {"Demo/readme.txt", "read me"}}));
    // Three members: an event after each and one at the end.
    EXPECT_EQ(recorder_->positions, (std::vector<int32_t>{0, 33, 66, 100}));
    EXPECT_EQ(window_->GetPosition(kProgress), 100);
    EXPECT_FALSE(window_->IsEnabled(kAccept));
    EXPECT_TRUE(window_->Navigations().empty());

    ASSERT_EQ(host_->Shortcuts().size(), 1u);
    EXPECT_EQ(host_->Shortcuts()[0].linkPath.str(), "C:\\Users\\Public\\Desktop\\Demo.lnk");
    EXPECT_EQ(host_->Shortcuts()[0].target.str(), "C:\\Program Files (x86)\\Demo\\Demo.exe");
    EXPECT_EQ(host_->Shortcuts()[0].description.str(), "Demo - 桌面快捷图标");
    EXPECT_EQ(host_->Shortcuts()[0].workingFolder.str(), "C:\\Program Files (x86)\\Demo");

    ASSERT_EQ(host_->StartedPrograms().size(), 1u);
    EXPECT_EQ(host_->StartedPrograms()[0].commandLine.str(),
              "\"C:\\Program Files (x86)\\Demo\\Demo.exe\"");
    EXPECT_FALSE(host_->StartedPrograms()[0].wait);
    // In its own folder, not the download folder the installer was started from.
    EXPECT_EQ(host_->StartedPrograms()[0].currentFolder.str(), "C:\\Program Files (x86)\\Demo");

    // 10 ms after each status line and 1000 ms before the exit; nothing was ended, so
    // nothing is waited for before writing.
    EXPECT_EQ(host_->Delays(), (std::vector<int>{10, 10, 10, 10, 10, 10, 1000}));
    EXPECT_EQ(host_->ExitCodes(), std::vector<int>{0});
    EXPECT_EQ(host_->ShutdownRoutineRuns(), 1);
    EXPECT_EQ(recorder_->callsAfterClose, 0);
}

// Both failure paths: the hints, the error page, the install button left disabled, and the
// program still there until the user cancels.
struct Failure {
    const char* name;
    const char* folder;   // chosen in the picker
    std::string payload;  // what the package carries as its ZIP
    std::vector<std::string> lines;
    std::vector<std::string> filesAbsent;  // below the folder: a failed run leaves none
};

void PrintTo(const Failure& c, std::ostream* out) { *out << c.name; }

class FailureTest : public RunTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(FailureTest, ShowsHintsOpensTheErrorPageAndWaitsForCancel) {
    const Failure& failure = GetParam();
    PackageFields fields = DemoFields();
    fields.PayloadZip = ByteBlock(failure.payload);
    Prepare(fields);
    MakeFolder("D:\\Apps");
    // A folder where a member's file should go: that member cannot be written.
    MakeFolder("D:\\Apps\\second.txt");

    EXPECT_EQ(Run([&] {
                  ToInstallPage(failure.folder);
                  ASSERT_TRUE(window_->Click(kAccept));
                  // The run is over and nothing ended the program.
                  EXPECT_TRUE(window_->IsOpen());
                  EXPECT_FALSE(host_->Exited());
                  EXPECT_FALSE(window_->IsEnabled(kAccept));
                  EXPECT_FALSE(window_->Click(kAccept));
                  EXPECT_EQ(Display(), StatusText(failure.lines));
                  ASSERT_TRUE(window_->Click(kReject));
              }),
              0);

    EXPECT_EQ(window_->Navigations(), std::vector<Text>{"https://example.com/help"});
    EXPECT_TRUE(host_->Shortcuts().empty());
    EXPECT_TRUE(host_->StartedPrograms().empty());
    EXPECT_FALSE(Exists(std::string("D:\\Apps\\Demo安装包文件.zip")));
    for (const std::string& file : failure.filesAbsent) {
        EXPECT_FALSE(Exists("D:\\Apps\\" + file)) << file;
    }
    EXPECT_EQ(host_->ExitCodes(), std::vector<int>{0});
    EXPECT_EQ(host_->ShutdownRoutineRuns(), 1);
}

const std::vector<std::string> kHints = {kNoRights, kTryAsAdmin, kClickCancel};
// A failed run is taken back, and says so and where its log is, before the hints.
const std::vector<std::string> kTakenBack = {
    "所有改动均已撤销，电脑上的文件已恢复到安装前的状态。",
    "详细原因已写入：C:\\Users\\User\\AppData\\Local\\Temp\\Demo-setup.log", kNoRights,
    kTryAsAdmin, kClickCancel};

std::vector<std::string> With(std::vector<std::string> lines,
                              const std::vector<std::string>& more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Run, FailureTest,
    ::testing::Values(
        // The picker gave a folder that is gone by the run: it is not made again.
        Failure{"FolderMissing",
                "D:\\Missing",
                DemoPayload(),
                With({kPreparing, "正在提取文件失败！"}, kTakenBack),
                {}},
        Failure{
            "NotAZip",
            "D:\\Apps",
            "this is no archive at all, only some bytes",
            With({kPreparing, kExtracting, kUnpacking, "正在解压文件失败！错误代码：0"}, kTakenBack),
            {}},
        // The second member's place is taken by a folder: refused before the first is written.
        Failure{
            "MemberFails",
            "D:\\Apps\\",
            BuildZip({TestMember::File("first.txt", "never"),
                      TestMember::File("second.txt", "lost")}),
            With({kPreparing, kExtracting, kUnpacking, "正在解压文件失败！错误代码：0"}, kTakenBack),
            {"first.txt"}}),
    [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

// Start-up tells of a refused package in the check's words: with the window, one error box
// and exit code 0, the window never shown; with /S, the same text on standard error, no box,
// and the exit code of a refused package.
TEST_F(RunTest, StartUpTellsOfARefusedPackageInABoxOrOnStandardErrorAndEndsTheProgram) {
    PackageFields empty = DemoFields();
    empty.PayloadZip = ByteBlock();
    const std::string damaged = "setup.exe\r\n" + IntegrityCode(ByteBlock()).str() +
                                "\r\n安装程序不完整！无法安装，请重新下载！";
    const std::string incomplete = "setup.exe\r\n\r\n安装程序已经损坏！无法安装，请重新下载！";
    const std::string unreadable =
        "setup.exe\r\n安装程序文件已无法读取：read fault\r\n"
        "请确认安装程序所在的网络位置或移动磁盘仍然可用，然后重新运行安装程序。";
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string message;
        std::string title;
    };
    const Case cases[] = {
        {"damaged", [this] { WriteFile("C:\\dist\\setup.exe", "MZ not an installer"); },
         damaged, "安装程序已经损坏"},
        {"incomplete", [&] { WriteInstaller(empty); }, incomplete, "安装程序已经损坏"},
        {"unreadable",
         [this] {
             WriteInstaller(DemoFields());
             host_->FailExecutableReadsFrom(1, kErrorReadFault);
         },
         unreadable, "无法读取安装程序"},
    };
    for (const Case& c : cases) {
        for (const bool silent : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (silent ? " /S" : " with the window"));
            TearDown();
            SetUp();
            c.prepare();
            if (silent) host_->SetArguments({"/S"});
            const int exitCode = RunStub(*host_, [this] { return Run([] {}); });
            if (silent) {
                EXPECT_EQ(exitCode, kExitRefused);
                EXPECT_TRUE(host_->MessageBoxes().empty());
                ASSERT_EQ(host_->ErrorLines().size(), 1u);
                EXPECT_EQ(host_->ErrorLines()[0].str(), c.message);
                EXPECT_EQ(host_->ExitCodes(), std::vector<int>{kExitRefused});
            } else {
                EXPECT_EQ(exitCode, 0);
                ASSERT_EQ(host_->MessageBoxes().size(), 1u);
                EXPECT_EQ(host_->MessageBoxes()[0].text.str(), c.message);
                EXPECT_EQ(host_->MessageBoxes()[0].title.str(), c.title);
                EXPECT_EQ(host_->MessageBoxes()[0].requestedFlags, 16);
                EXPECT_TRUE(host_->ErrorLines().empty());
                EXPECT_EQ(host_->ExitCodes(), std::vector<int>{0});
                EXPECT_FALSE(window_->HasBeenShown());
            }
        }
    }
}

TEST_F(RunTest, EndsListedProcessesFromOneSnapshotSkippingItself) {
    PackageFields fields = DemoFields();
    // A blank after a comma is part of the name; empty names match nothing.
    fields.ProcessesToEnd = "app.exe,setup.exe, tool.exe,,tool.exe,";
    Prepare(fields);
    host_->AddProcess(host_->OwnProcessId(), "setup.exe");
    host_->AddProcess(1000, "app.exe");
    host_->AddProcess(1001, "App.exe");
    host_->AddProcess(1002, "setup.exe");
    host_->AddProcess(1003, "app.exe");
    host_->AddProcess(1004, "tool.exe");
    host_->ProtectProcess(1004);

    Install();

    std::vector<uint32_t> ended;
    for (const SimEndProcessCall& call : host_->EndProcessCalls()) ended.push_back(call.processId);
    EXPECT_EQ(ended, (std::vector<uint32_t>{1000, 1003, 1002, 1004}));
    EXPECT_EQ(host_->ListProcessesCount(), 1);
    // One that could not be ended is passed over silently.
    EXPECT_EQ(host_->ExitCodes(), std::vector<int>{0});
}

// After ending the listed programs the run waits for those to be gone, in short steps with
// the window answered, three seconds at most; when nothing was ended it does not wait.
TEST_F(RunTest, WaitsForEndedProgramsToBeGoneAndNoLonger) {
    struct Case {
        const char* name;
        const char* listed;
        int64_t lingerMs;  // how long app.exe stays after it is ended; -1: not ended
        int64_t waitedMs;  // between the first status line's pause and the next line
    } cases[] = {
        {"nothing listed", "", -1, 0},
        {"listed, not running", "other.exe", -1, 0},
        {"gone at once", "app.exe", 0, 0},
        {"gone after 100 ms", "app.exe", 100, 105},
        {"still there after 3 s", "app.exe", 10000, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        PackageFields fields = DemoFields();
        fields.ProcessesToEnd = c.listed;
        Prepare(fields);
        host_->AddProcess(1000, "app.exe");
        if (c.lingerMs >= 0) host_->LingerAfterEnd(1000, c.lingerMs);
        EXPECT_EQ(Install(), 0);
        // Six status lines of 10 ms each and the second before the exit, beside the wait.
        EXPECT_EQ(host_->NowMs() - 6 * 10 - 1000, c.waitedMs);
        for (int delay : host_->Delays()) {
            if (delay != 1000) {
                EXPECT_LE(delay, 15);  // the window is answered in between
            }
        }
    }
}

// An unattended run starts nothing and shows nothing: it leaves without the pause a
// windowed run makes for the program it started.
TEST_F(RunTest, AnUnattendedRunLeavesWithoutAPause) {
    Prepare();
    host_->SetArguments({"/S"});
    host_->SetArgumentsText("/S");
    EXPECT_EQ(RunStub(*host_, [] { return -1; }), 0);
    EXPECT_TRUE(host_->FileExists("C:\\Program Files (x86)\\Demo\\Demo.exe"));
    EXPECT_TRUE(host_->StartedPrograms().empty());
    EXPECT_EQ(host_->Delays(), std::vector<int>(6, 10));
}

TEST_F(RunTest, TargetFolderEndsWithARealBackslash) {
    struct Case {
        const char* pathBox;
        const char* target;
    };
    // 0x95 0x5C is one double-byte character whose second byte is the backslash byte.
    const Case cases[] = {
        {"C:\\Apps", "C:\\Apps\\"},
        {"C:\\Apps\\", "C:\\Apps\\"},
        {"D:\\", "D:\\"},
        {"", "\\"},
        {"C:\\\x95\x5C", "C:\\\x95\x5C\\"},
        {"C:\\\x95\x5C\\", "C:\\\x95\x5C\\"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TargetFolderOf(*host_, c.pathBox).str(), c.target) << c.pathBox;
    }
}

TEST_F(RunTest, InstallsIntoTheFolderNamedByTheLastDoubleByteCharacter) {
    Prepare();
    MakeFolder("D:\\\x95\x5C");
    Install("D:\\\x95\x5C");
    EXPECT_EQ(ReadFile("D:\\\x95\x5C\\Demo\\Demo.exe"), "MZ demo");
    ASSERT_EQ(host_->Shortcuts().size(), 1u);
    EXPECT_EQ(host_->Shortcuts()[0].target.str(), "D:\\\x95\x5C\\Demo\\Demo.exe");
    EXPECT_FALSE(Exists("D:\\\x95\x5C\\Demo安装包文件.zip"));
    EXPECT_FALSE(
        Exists("D:\\\x95\x5C"
               "Demo安装包文件.zip"));
}

// A per-user package: proposed into the user's programs folder, which the profile did not
// have yet, installed there, linked on the user's own desktop, started in its folder.
TEST_F(RunTest, PerUserInstallationGoesToTheUsersOwnFolders) {
    const std::string programs = "C:\\Users\\User\\AppData\\Local\\Programs";
    PackageFields fields = DemoFields();
    fields.Options.Scope = InstallScope::User;
    Prepare(fields);
    ASSERT_FALSE(Exists(programs));

    EXPECT_EQ(Install(), 0);

    EXPECT_EQ(ReadFile(programs + "\\Demo\\Demo.exe"), "MZ demo");
    EXPECT_FALSE(Exists("C:\\Program Files (x86)\\Demo"));
    ASSERT_EQ(host_->Shortcuts().size(), 1u);
    EXPECT_EQ(host_->Shortcuts()[0].linkPath.str(), "C:\\Users\\User\\Desktop\\Demo.lnk");
    EXPECT_EQ(host_->Shortcuts()[0].target.str(), programs + "\\Demo\\Demo.exe");
    EXPECT_EQ(host_->Shortcuts()[0].workingFolder.str(), programs + "\\Demo");
    EXPECT_FALSE(Exists("C:\\Users\\Public\\Desktop\\Demo.lnk"));
    ASSERT_EQ(host_->StartedPrograms().size(), 1u);
    EXPECT_EQ(host_->StartedPrograms()[0].commandLine.str(),
              "\"" + programs + "\\Demo\\Demo.exe\"");
    EXPECT_EQ(host_->StartedPrograms()[0].currentFolder.str(), programs + "\\Demo");
    EXPECT_EQ(host_->ExitCodes(), std::vector<int>{0});
}

// The desktop shortcut's three items and their defaults.
struct ShortcutCase {
    const char* name;
    const char* desktopShortcut;
    const char* link;
    const char* target;
    const char* description;
    const char* workingFolder;  // the target's folder
};

void PrintTo(const ShortcutCase& c, std::ostream* out) { *out << c.name; }

class ShortcutTest : public RunTest, public ::testing::WithParamInterface<ShortcutCase> {};

TEST_P(ShortcutTest, LinkOnTheDesktop) {
    const ShortcutCase& c = GetParam();
    PackageFields fields = DemoFields();
    fields.DesktopShortcut = c.desktopShortcut;
    Prepare(fields);
    Install();
    ASSERT_EQ(host_->Shortcuts().size(), 1u);
    EXPECT_EQ(host_->Shortcuts()[0].linkPath.str(),
              std::string("C:\\Users\\Public\\Desktop\\") + c.link);
    EXPECT_EQ(host_->Shortcuts()[0].target.str(), std::string(kTarget) + c.target);
    EXPECT_EQ(host_->Shortcuts()[0].description.str(), c.description);
    EXPECT_EQ(host_->Shortcuts()[0].workingFolder.str(), c.workingFolder);
    EXPECT_EQ(host_->ExitCodes(), std::vector<int>{0});
}

INSTANTIATE_TEST_SUITE_P(
    Run, ShortcutTest,
    ::testing::Values(ShortcutCase{"Empty", "", "Demo.lnk", "Demo\\Demo.exe", "Demo - 桌面快捷图标",
                                   "C:\\Program Files (x86)\\Demo"},
                      ShortcutCase{"NameOnly", "|演示", "演示.lnk", "Demo\\Demo.exe",
                                   "Demo - 桌面快捷图标", "C:\\Program Files (x86)\\Demo"},
                      ShortcutCase{"ThreeItems", "bin\\run.exe|Run It| runs it ", "Run It.lnk",
                                   "bin\\run.exe", " runs it ", "C:\\Program Files (x86)\\bin"},
                      ShortcutCase{"FourItems", "a.exe|B|C|D", "B.lnk", "a.exe", "C",
                                   "C:\\Program Files (x86)"},
                      ShortcutCase{"EmptyItems", "||", "Demo.lnk", "Demo\\Demo.exe",
                                   "Demo - 桌面快捷图标", "C:\\Program Files (x86)\\Demo"},
                      ShortcutCase{"NameWithLnk", "|x.lnk", "x.lnk.lnk", "Demo\\Demo.exe",
                                   "Demo - 桌面快捷图标", "C:\\Program Files (x86)\\Demo"},
                      // 0x95 0x5C is one character: its trail byte ends no folder.
                      ShortcutCase{"TrailByteBackslash", "\x95\\d.exe", "Demo.lnk", "\x95\\d.exe",
                                   "Demo - 桌面快捷图标", "C:\\Program Files (x86)"}),
    [](const ::testing::TestParamInfo<ShortcutCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(RunTest, NoDesktopFolderIsSaidAndStillLaunchesAndExits) {
    Prepare();
    host_->SetDesktopFolder(Text());
    Install();
    // No link is written anywhere else (such as the current folder), and the status says so.
    EXPECT_TRUE(host_->Shortcuts().empty());
    EXPECT_NE(Display().find("桌面快捷方式无法创建：Demo"), std::string::npos) << Display();
    EXPECT_EQ(host_->StartedPrograms().size(), 1u);
    EXPECT_EQ(host_->ExitCodes(), std::vector<int>{0});
}

// The program to start is looked for inside the target folder only and passed quoted.
struct LaunchCase {
    const char* name;
    const char* runAfterInstall;
    std::optional<std::string> commandLine;
    const char* folder = "C:\\Program Files (x86)\\My App";  // the program's, to start in
};

void PrintTo(const LaunchCase& c, std::ostream* out) { *out << c.name; }

class LaunchTest : public RunTest, public ::testing::WithParamInterface<LaunchCase> {
  protected:
    void SetUp() override {
        RunTest::SetUp();
        WriteFile("C:\\Program.exe", "MZ planted");
        MakeFolder("C:\\Program Files (x86)\\My App\\tool.d");
        MakeFolder("C:\\Program Files (x86)\\My");
        WriteFile("C:\\Program Files (x86)\\My App\\run app.exe", "MZ");
        WriteFile("C:\\Program Files (x86)\\go.exe", "MZ");
        WriteFile("C:\\Program Files (x86)\\go.exe now.exe", "MZ");
    }
};

TEST_P(LaunchTest, CommandLine) {
    const LaunchCase& c = GetParam();
    std::optional<LaunchCommand> command = LaunchCommandLine(*host_, kTarget, c.runAfterInstall);
    ASSERT_EQ(command.has_value(), c.commandLine.has_value());
    if (command) {
        EXPECT_EQ(command->commandLine.str(), *c.commandLine);
        EXPECT_EQ(command->folder.str(), c.folder);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Run, LaunchTest,
    ::testing::Values(LaunchCase{"BlanksInFolderAndPath", "My App\\run app.exe",
                                 "\"C:\\Program Files (x86)\\My App\\run app.exe\""},
                      LaunchCase{"Arguments", "My App\\run app.exe --flag \"x y\"",
                                 "\"C:\\Program Files (x86)\\My App\\run app.exe\" --flag \"x y\""},
                      LaunchCase{"ExeAdded", "My App\\run app -q",
                                 "\"C:\\Program Files (x86)\\My App\\run app.exe\" -q"},
                      LaunchCase{"ShortestPrefix", "go.exe now.exe",
                                 "\"C:\\Program Files (x86)\\go.exe\" now.exe",
                                 "C:\\Program Files (x86)"},
                      LaunchCase{"TabSeparates", "go.exe\tnow",
                                 "\"C:\\Program Files (x86)\\go.exe\"\tnow",
                                 "C:\\Program Files (x86)"},
                      LaunchCase{"NoSuchFile", "missing.exe -x", std::nullopt},
                      LaunchCase{"FolderIsNoProgram", "My App\\tool.d", std::nullopt},
                      LaunchCase{"Empty", "", std::nullopt}),
    [](const ::testing::TestParamInfo<LaunchCase>& info) { return std::string(info.param.name); });

TEST_F(RunTest, StartsTheProgramWithItsArguments) {
    PackageFields fields = DemoFields();
    fields.RunAfterInstall = "Demo\\Demo.exe /welcome";
    Prepare(fields);
    Install();
    ASSERT_EQ(host_->StartedPrograms().size(), 1u);
    EXPECT_EQ(host_->StartedPrograms()[0].commandLine.str(),
              "\"C:\\Program Files (x86)\\Demo\\Demo.exe\" /welcome");
    EXPECT_TRUE(host_->StartedPrograms()[0].started);
}

class NothingToStartTest : public RunTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NothingToStartTest, StillWaitsAndExits) {
    PackageFields fields = DemoFields();
    fields.RunAfterInstall = GetParam();
    Prepare(fields);
    Install();
    EXPECT_TRUE(host_->StartedPrograms().empty());
    EXPECT_EQ(host_->Delays().back(), 1000);
    EXPECT_EQ(host_->ExitCodes(), std::vector<int>{0});
    EXPECT_FALSE(window_->IsVisible(WindowName()));
}

INSTANTIATE_TEST_SUITE_P(Run, NothingToStartTest, ::testing::Values("", "Demo\\Missing.exe"));

// The user cancels or closes the window while the run waits. The program must end at
// once: nothing more on disk or on the screen, no program started, no call on a closed
// window, the shut-down routine once.
//
// The run's clock: status line waits end at 10, then 3010 (the three-second wait), 3020,
// 3030, 3040, 3050, 3060; the final second ends at 4060.
struct Interruption {
    const char* name;
    int64_t atMs;
    bool close;  // else the cancel button
    bool installed;  // the run had finished: its files stay (else it is taken back)
    bool linked;
};

void PrintTo(const Interruption& c, std::ostream* out) { *out << c.name; }

class InterruptionTest : public RunTest, public ::testing::WithParamInterface<Interruption> {
  protected:
    // The disk but the user's temporary folder, where a run that was taken back leaves its log.
    std::map<std::string, std::string> WithoutTemporaryFolder(
        std::map<std::string, std::string> disk) const {
        const std::string temp = Posix("C:\\Users\\User\\AppData\\Local\\Temp");
        std::erase_if(disk, [&](const auto& entry) { return entry.first.rfind(temp + "/", 0) == 0; });
        return disk;
    }
};

TEST_P(InterruptionTest, EndsAtOnce) {
    const Interruption& at = GetParam();
    PrepareWithALingeringProgram();
    const std::map<std::string, std::string> diskBefore = WithoutTemporaryFolder(Disk());
    std::map<std::string, std::string> diskThen;
    std::string displayThen;
    host_->At(at.atMs, [&] {
        displayThen = Display();
        if (at.close) {
            // As on Windows: the destroyed window's last message ends the wait.
            window_->Close();
            host_->PostQuit();
        } else {
            ASSERT_TRUE(window_->Click(kReject));
        }
        diskThen = Disk();
    });

    EXPECT_EQ(Install(), 0);

    EXPECT_EQ(host_->NowMs(), at.atMs);
    // Stopped half-way, the run is taken back (as the program ends, after the moment of the
    // stop): only its log stays. Otherwise nothing more happened after the stop.
    if (at.atMs > 3030 && !at.installed) {
        EXPECT_EQ(WithoutTemporaryFolder(Disk()), diskBefore);
    } else {
        EXPECT_EQ(Disk(), diskThen);
    }
    if (!at.close) {
        EXPECT_EQ(Display(), displayThen);
    }
    EXPECT_EQ(recorder_->callsAfterClose, 0);
    EXPECT_TRUE(host_->StartedPrograms().empty());
    EXPECT_EQ(host_->ExitCodes(), at.close ? std::vector<int>{} : std::vector<int>{0});
    EXPECT_EQ(host_->ShutdownRoutineRuns(), 1);
    EXPECT_TRUE(installer_->state.Fields.PayloadZip.empty());

    // Where the run was stopped: what it left is what it had finished.
    EXPECT_FALSE(Exists(kArchive));
    EXPECT_EQ(Exists("C:\\Program Files (x86)\\Demo\\Demo.exe"), at.installed);
    EXPECT_EQ(host_->Shortcuts().size(), at.linked ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Run, InterruptionTest,
    ::testing::Values(Interruption{"CancelDuringFirstLine", 5, false, false, false},
                      Interruption{"CancelDuringSettle", 1500, false, false, false},
                      Interruption{"CancelBeforeExtraction", 3015, false, false, false},
                      Interruption{"CancelAfterExtraction", 3035, false, false, false},
                      Interruption{"CancelBeforeLink", 3045, false, false, false},
                      Interruption{"CancelAfterLink", 3055, false, true, true},
                      Interruption{"CloseDuringFirstLine", 5, true, false, false},
                      Interruption{"CloseDuringSettle", 1500, true, false, false},
                      Interruption{"CloseBeforeExtraction", 3015, true, false, false},
                      Interruption{"CloseAfterExtraction", 3035, true, false, false},
                      Interruption{"CloseAfterLink", 3055, true, true, true}),
    [](const ::testing::TestParamInfo<Interruption>& info) {
        return std::string(info.param.name);
    });

TEST_F(RunTest, ClosingTheHiddenWindowBeforeTheExitEndsTheLoop) {
    PrepareWithALingeringProgram();
    host_->At(3500, [&] {
        window_->Close();
        host_->PostQuit();
    });
    EXPECT_EQ(Install(), 0);
    EXPECT_EQ(host_->StartedPrograms().size(), 1u);
    EXPECT_TRUE(host_->ExitCodes().empty());
    EXPECT_EQ(host_->ShutdownRoutineRuns(), 1);
    EXPECT_EQ(recorder_->callsAfterClose, 0);
}

TEST_F(RunTest, BrowseAndCoverWorkDuringTheRunWithoutChangingIt) {
    PrepareWithALingeringProgram();
    host_->At(1000, [&] {
        host_->QueueFolderAnswer("D:\\Elsewhere");
        ASSERT_TRUE(window_->Click(kBrowse));
        ASSERT_TRUE(window_->ReleaseLeftButton(kCover, 1, 1));
        // The install button is disabled: no second run.
        EXPECT_FALSE(window_->Click(kAccept));
    });
    Install();
    EXPECT_EQ(ReadFile("C:\\Program Files (x86)\\Demo\\Demo.exe"), "MZ demo");
    EXPECT_EQ(window_->Navigations().size(), 1u);
    EXPECT_EQ(host_->ListProcessesCount(), 1);
    EXPECT_EQ(host_->ExitCodes(), std::vector<int>{0});
}

}  // namespace
}  // namespace setup::testing
