// Installations by the real installer under Wine, driven from outside: the files, the
// progress, the status lines, the desktop link and the started program for each form of
// the desktop shortcut; the listed processes ended; the two failure paths, each taken back
// whole; and a cancel in the middle of the run.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "e2e_support.h"
#include "package/overlay.h"
#include "package/package_fields.h"
#include "package/package_format.h"
#include "package/package_writer.h"
#include "text/text.h"

namespace setup::e2e {
namespace {

namespace format = package_format;

constexpr DWORD kExitMs = 15000;
const std::string kFailPage = "https://example.com/e2e/fail";

// The installer's folder, which is its current folder and so the started program's.
std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

// Accepts the licence and picks `folder` with the folder picker.
void OpenInstallPageWithFolder(const InstallerUi& ui, const std::string& folder) {
    ASSERT_TRUE(ui.Click(kAccept));
    ASSERT_TRUE(WaitUntil([&] { return ui.Text(kAccept) == "安 装"; }, 5000));
    ASSERT_TRUE(ui.BrowseTo(folder)) << AnsiToUtf8(ui.Text(kPathBox));
}

// What the driver saw of a run, from the click on "安 装" until the program ended.
struct RunSeen {
    std::string display;  // the display box as last read
    int progress = -1;    // the progress bar as last read
    bool installDisabled = false;
    DWORD clickedAt = 0;
    DWORD hiddenAt = 0;  // when the window was first seen hidden
    DWORD endedAt = 0;
};

RunSeen InstallAndWatch(const RunningInstaller& installer, DWORD milliseconds) {
    const InstallerUi& ui = installer.ui;
    RunSeen seen;
    seen.clickedAt = GetTickCount();
    EXPECT_TRUE(ui.Click(kAccept));
    const HWND window = ui.Window();
    while (GetTickCount() - seen.clickedAt < milliseconds) {
        if (installer.program.WaitForExit(15)) {
            seen.endedAt = GetTickCount();
            break;
        }
        const std::string display = ui.Text(kDisplay);
        // A read that came too late (the window gone) answers empty; keep what was there.
        if (display.size() >= seen.display.size()) seen.display = display;
        const int progress = ui.Progress();
        if (progress >= 0) seen.progress = progress;
        if (IsWindow(window) && !ui.Enabled(kAccept)) seen.installDisabled = true;
        if (seen.hiddenAt == 0 && IsWindow(window) && !IsWindowVisible(window)) {
            seen.hiddenAt = GetTickCount();
        }
    }
    return seen;
}

// After the failure: everything taken back, where the cause is written, then the hints.
std::vector<std::string> FailureLines(const std::string& first) {
    return {first,
            "所有改动均已撤销，电脑上的文件已恢复到安装前的状态。",
            "详细原因已写入：" + FailureLogPath("E2eFail"),
            "可能没有相应系统权限！",
            "请尝试 [以管理员身份运行] 安装：" + kFailPage,
            "点击 [取消] 退出本次安装。"};
}

// A started stand-in process under a given file name, in a folder of its own.
std::optional<StartedProgram> StartStandIn(const std::string& folder, const std::string& name) {
    if (!FreshFolder(folder)) return std::nullopt;
    const std::string program = folder + "\\" + name;
    if (!CopyFileA(HelperProgram().c_str(), program.c_str(), FALSE)) return std::nullopt;
    return StartProgram("\"" + program + "\" idle 60");
}

// The builder writes at most three shortcut items; this one gets a fourth, which the
// installer must ignore. Written with the same package writer, from the fields of an
// installer the builder made.
std::string WriteFourItemInstaller(const std::string& shortcut) {
    const std::optional<std::string> base = ReadWholeFile(PackagePath("four"));
    const std::optional<std::string> stub = ReadWholeFile(StubProgram());
    if (!base || !stub) return {};
    const std::optional<ByteBlock> package = FindOverlayPackage(ByteBlock(*base));
    if (!package) return {};
    int32_t position = 0;
    const ByteBlock data = BytesBetween(*package, ByteBlock(format::kInstallDataStart),
                                        ByteBlock(format::kInstallDataEnd), 0, false, position);
    auto field = [&](format::FieldIndex index) {
        return BytesBetween(data, ByteBlock(format::kFields[index].startTag),
                            ByteBlock(format::kFields[index].endTag), 0, false, position);
    };
    PackageFields fields;
    fields.PayloadZip = field(format::kPayloadZip);
    fields.RunAfterInstall = BytesToText(field(format::kRunAfterInstall));
    fields.SoftwareName = BytesToText(field(format::kSoftwareName));
    fields.ErrorPageAddress = BytesToText(field(format::kErrorPageAddress));
    fields.DesktopShortcut = Text(shortcut);
    const std::string folder = WorkFolder() + "\\four-items";
    const std::string path = folder + "\\e2e-four-items-setup.exe";
    std::string error;
    if (!FreshFolder(folder) || !WriteInstaller(ByteBlock(*stub), fields, path, error)) {
        ADD_FAILURE() << "cannot write the four-item installer: " << error;
        return {};
    }
    return path;
}

struct InstallCase {
    const char* name;
    const char* package;  // made by make-test-installers.sh; "four" gets its fourth item here
    const char* software;
    const char* folder;     // below the work folder, chosen in the folder picker
    const char* program;    // below the folder: what the installer starts
    const char* arguments;  // as they follow the quoted program on its command line
    const char* linkName;
    const char* linkTarget;  // below the folder
    const char* description;
    bool endsProcesses;
};

const InstallCase kInstallCases[] = {
    {"EmptyShortcut", "plain", "E2ePlain", "plain", "E2ePlain\\E2ePlain.exe", "", "E2ePlain",
     "E2ePlain\\E2ePlain.exe", "E2ePlain - 桌面快捷图标", false},
    {"NameOnlyBlankFolderArgumentsProcesses", "named", "E2eNamed", "with blanks\\target folder",
     "E2eNamed\\E2eNamed.exe", " --installed two", "命名的快捷方式", "E2eNamed\\E2eNamed.exe",
     "E2eNamed - 桌面快捷图标", true},
    {"ThreeItemsBlankProgramPath", "three", "E2eThree", "three", "My App\\My Hello.exe",
     " --flag \"quoted arg\"", "E2e Three", "My App\\My Hello.exe", "三项：目标、名称、描述",
     false},
    {"FourItems", "four", "E2eFour", "four", "Four\\Four.exe", "", "E2e Four", "Four\\Four.exe",
     "四项中的第三项", false},
};

class FullInstallation : public ::testing::TestWithParam<InstallCase> {};

TEST_P(FullInstallation, InstallsLinksStartsAndEnds) {
    const InstallCase& c = GetParam();
    const std::string folder = WorkFolder() + "\\" + c.folder;
    const std::string payload = PackagesFolder() + "\\payload-" + c.package;
    const std::string link = DesktopFolder() + c.linkName + ".lnk";
    ASSERT_TRUE(FreshFolder(folder));
    DeleteFileA(link.c_str());
    std::string installerPath = PackagePath(c.package);
    if (std::string(c.package) == "four") {
        installerPath =
            WriteFourItemInstaller("Four\\Four.exe|E2e Four|四项中的第三项|第四项不用.lnk");
        ASSERT_FALSE(installerPath.empty());
    }

    // Listed: two of one name, the installer's own name (held by another program too);
    // written otherwise in the list: other letter case, a blank after the comma.
    std::vector<StartedProgram> ended, kept;
    if (c.endsProcesses) {
        const std::string root = WorkFolder() + "\\processes";
        for (const char* name :
             {"one\\E2eIdle.exe", "two\\E2eIdle.exe", "own\\e2e-named-setup.exe"}) {
            const std::string relative = name;
            auto started = StartStandIn(root + "\\" + FolderOf(relative),
                                        relative.substr(relative.find('\\') + 1));
            ASSERT_TRUE(started.has_value()) << name;
            ended.push_back(std::move(*started));
        }
        for (const char* name : {"OtherCase.exe", "Spaced.exe"}) {
            auto started = StartStandIn(root + "\\" + name + ".folder", name);
            ASSERT_TRUE(started.has_value()) << name;
            kept.push_back(std::move(*started));
        }
    }

    auto installer = StartInstallerWithWindow(installerPath);
    ASSERT_TRUE(installer);
    OpenInstallPageWithFolder(installer->ui, folder);
    if (HasFatalFailure()) return;
    const RunSeen seen = InstallAndWatch(*installer, 60000);

    // The run, as the window showed it; then hidden, and gone a second later.
    ASSERT_NE(seen.endedAt, 0u) << "the installer did not end";
    EXPECT_EQ(installer->program.ExitCode(), 0u);
    EXPECT_EQ(
        StatusLines(seen.display),
        (std::vector<std::string>{"正在准备安装。。。", "正在提取文件。。。", "正在解压文件。。。",
                                  "正在解压完毕！", "正在创建桌面快捷方式图标！",
                                  "安装成功！正在打开软件主程序！"}))
        << AnsiToUtf8(seen.display);
    EXPECT_EQ(seen.progress, 100);
    EXPECT_TRUE(seen.installDisabled);
    ASSERT_NE(seen.hiddenAt, 0u) << "the window was never seen hidden";
    EXPECT_GE(seen.endedAt - seen.hiddenAt, 950u) << "ended before the one-second wait";
    EXPECT_LT(seen.endedAt - seen.hiddenAt, 8000u);

    // Every payload file below the folder with its bytes, normal attributes and time; the
    // temporary archive gone.
    const std::string startedLog =
        std::string(c.program).substr(0, std::string(c.program).find_last_of('\\') + 1) +
        "hello.log";
    std::vector<std::string> installed;
    for (const std::string& file : FilesBelow(folder)) {
        if (file != startedLog) installed.push_back(file);
    }
    const std::vector<std::string> expected = FilesBelow(payload);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(installed, expected);
    for (const std::string& file : expected) {
        SCOPED_TRACE(AnsiToUtf8(file));
        EXPECT_EQ(ReadWholeFile(folder + "\\" + file), ReadWholeFile(payload + "\\" + file));
        const DWORD attributes = GetFileAttributesA((folder + "\\" + file).c_str());
        EXPECT_EQ(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY),
                  0u);
        EXPECT_EQ(ModifiedSecond(folder + "\\" + file), ModifiedSecond(payload + "\\" + file));
    }
    EXPECT_FALSE(Exists(folder + "\\" + c.software + "安装包文件.zip"));

    // The desktop link.
    const std::optional<ShortcutInfo> shortcut = ReadShortcut(link);
    ASSERT_TRUE(shortcut.has_value()) << AnsiToUtf8(link);
    EXPECT_EQ(shortcut->target, folder + "\\" + c.linkTarget);
    EXPECT_EQ(shortcut->description, c.description);
    EXPECT_EQ(shortcut->arguments, "");
    EXPECT_EQ(shortcut->workingFolder, FolderOf(folder + "\\" + c.linkTarget));
    DeleteFileA(link.c_str());

    // The started program, quoted, with its arguments, in its own folder (not the one the
    // installer was started from).
    const std::string program = folder + "\\" + c.program;
    const std::string log = folder + "\\" + startedLog;
    ASSERT_TRUE(WaitUntil([&] { return Exists(log); }, 10000)) << "the program did not start";
    // (The program writes its log in UTF-8.)
    EXPECT_EQ(ReadWholeFile(log), AnsiToUtf8("command line: \"" + program + "\"" + c.arguments +
                                             "\r\nworking folder: " + FolderOf(program) +
                                             "\r\nprogram: " + program + "\r\n"));

    for (const StartedProgram& process : ended) {
        EXPECT_TRUE(process.WaitForExit(0)) << "a listed process is still running";
        EXPECT_EQ(process.ExitCode(), 0u) << "ended by itself, not by the installer";
    }
    for (const StartedProgram& process : kept) {
        EXPECT_TRUE(process.Running()) << "a process that is not listed exactly was ended";
    }
}

// The example installed where the installer proposes: the program folder of this Windows
// (on 64-bit Windows the 32-bit one, which the shipping build is), with its desktop link and
// the started program. The i686 build runs this on a 32-bit Windows too.
TEST(ProposedFolder, InstallsTheExampleIntoTheProgramFolder) {
    const std::string installed = ProgramFolder() + "\\Hello";
    const std::string link = DesktopFolder() + "你好.lnk";
    ASSERT_TRUE(RemoveTree(installed));
    DeleteFileA(link.c_str());

    auto installer = StartInstallerWithWindow(PackagePath("hello"));
    ASSERT_TRUE(installer);
    const InstallerUi& ui = installer->ui;
    ASSERT_TRUE(ui.Click(kAccept));
    ASSERT_TRUE(WaitUntil([&] { return ui.Text(kAccept) == "安 装"; }, 5000));
    EXPECT_EQ(ui.Text(kPathBox), ProgramFolder());
    const RunSeen seen = InstallAndWatch(*installer, 60000);
    ASSERT_NE(seen.endedAt, 0u) << "the installer did not end";
    EXPECT_EQ(installer->program.ExitCode(), 0u);
    EXPECT_EQ(seen.progress, 100);

    const std::string program = installed + "\\Hello.exe";
    const std::optional<std::string> bytes = ReadWholeFile(program);
    ASSERT_TRUE(bytes.has_value()) << AnsiToUtf8(program);
    EXPECT_EQ(bytes, ReadWholeFile(PackagesFolder() + "\\payload-hello\\Hello\\Hello.exe"));
    const std::optional<ShortcutInfo> shortcut = ReadShortcut(link);
    ASSERT_TRUE(shortcut.has_value()) << AnsiToUtf8(link);
    EXPECT_EQ(shortcut->target, program);
    const std::string log = installed + "\\hello.log";
    ASSERT_TRUE(WaitUntil([&] { return Exists(log); }, 10000)) << "the program did not start";
    EXPECT_NE(ReadWholeFile(log).value_or("").find(AnsiToUtf8("program: " + program + "\r\n")),
              std::string::npos);

    // The example closes by itself after a few seconds; then its folder can go.
    EXPECT_TRUE(WaitUntil([&] { return RemoveTree(installed); }, 20000));
    DeleteFileA(link.c_str());
}

// A per-user package: proposed into the user's own programs folder, which a fresh profile
// lacks until the installer makes it, installed there, linked on the user's own desktop
// (none on the one every user sees), the program started in its folder.
TEST(PerUser, InstallsIntoTheUsersProgramsFolderAndLinksOnTheUsersDesktop) {
    const std::string programs = UserProgramsFolder();
    const std::string installed = programs + "\\E2eUser";
    const std::string link = UserDesktopFolder() + "E2eUser.lnk";
    const std::string commonLink = DesktopFolder() + "E2eUser.lnk";
    ASSERT_TRUE(RemoveTree(installed));
    DeleteFileA(link.c_str());
    DeleteFileA(commonLink.c_str());

    auto installer = StartInstallerWithWindow(PackagePath("user"));
    ASSERT_TRUE(installer);
    const InstallerUi& ui = installer->ui;
    ASSERT_TRUE(ui.Click(kAccept));
    ASSERT_TRUE(WaitUntil([&] { return ui.Text(kAccept) == "安 装"; }, 5000));
    EXPECT_EQ(ui.Text(kPathBox), programs);
    EXPECT_TRUE(Exists(programs)) << "the proposed folder is there to install into";
    const RunSeen seen = InstallAndWatch(*installer, 60000);
    ASSERT_NE(seen.endedAt, 0u) << "the installer did not end";
    EXPECT_EQ(installer->program.ExitCode(), 0u);
    EXPECT_EQ(seen.progress, 100);

    const std::string program = installed + "\\E2eUser.exe";
    EXPECT_EQ(ReadWholeFile(program),
              ReadWholeFile(PackagesFolder() + "\\payload-user\\E2eUser\\E2eUser.exe"));
    const std::optional<ShortcutInfo> shortcut = ReadShortcut(link);
    ASSERT_TRUE(shortcut.has_value()) << AnsiToUtf8(link);
    EXPECT_EQ(shortcut->target, program);
    EXPECT_EQ(shortcut->workingFolder, installed);
    EXPECT_FALSE(Exists(commonLink)) << "a per-user link on the desktop every user sees";
    const std::string log = installed + "\\hello.log";
    ASSERT_TRUE(WaitUntil([&] { return Exists(log); }, 10000)) << "the program did not start";
    EXPECT_EQ(ReadWholeFile(log), AnsiToUtf8("command line: \"" + program + "\"" +
                                             "\r\nworking folder: " + installed +
                                             "\r\nprogram: " + program + "\r\n"));

    EXPECT_TRUE(WaitUntil([&] { return RemoveTree(installed); }, 20000));
    DeleteFileA(link.c_str());
}

INSTANTIATE_TEST_SUITE_P(InstallRuns, FullInstallation, ::testing::ValuesIn(kInstallCases),
                         [](const ::testing::TestParamInfo<InstallCase>& info) {
                             return std::string(info.param.name);
                         });

// Shared by the failure cases: the run's lines, the disabled install button that a click
// no longer starts, the error page, and "取 消" ending the program with exit code 0.
void ExpectFailedRunAndCancel(const RunningInstaller& installer, const std::string& display,
                              const std::vector<std::string>& lines, int pagesBefore) {
    const InstallerUi& ui = installer.ui;
    EXPECT_EQ(StatusLines(display), lines) << AnsiToUtf8(display);
    EXPECT_TRUE(WaitUntil([&] { return TimesOpened(kFailPage) == pagesBefore + 1; }, 15000))
        << "the error page was not opened";
    EXPECT_FALSE(ui.Enabled(kAccept));
    EXPECT_TRUE(ui.Visible(kWindow));
    ASSERT_TRUE(ui.ClickAndWaitForAnswer(kAccept, 60000)) << "the click was not answered";
    EXPECT_EQ(ui.Text(kDisplay), display) << "a second run started";
    EXPECT_FALSE(ui.Enabled(kAccept));
    ASSERT_TRUE(ui.Click(kReject));
    EXPECT_EQ(installer.ExitCodeWithin(kExitMs), 0u);
}

bool LinesShown(const InstallerUi& ui, size_t count) {
    return StatusLines(ui.Text(kDisplay)).size() >= count;
}

// The chosen folder is gone by the time of the run: the archive can't be written.
TEST(InstallFailures, WriteFailsWhenTheFolderIsGone) {
    const std::string folder = WorkFolder() + "\\gone";
    ASSERT_TRUE(FreshFolder(folder));
    auto installer = StartInstallerWithWindow(PackagePath("fail"));
    ASSERT_TRUE(installer);
    OpenInstallPageWithFolder(installer->ui, folder);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(RemoveDirectoryA(folder.c_str()));
    const int pages = TimesOpened(kFailPage);

    const std::vector<std::string> lines = [] {
        std::vector<std::string> all = {"正在准备安装。。。"};
        for (const std::string& line : FailureLines("正在提取文件失败！")) all.push_back(line);
        return all;
    }();
    ASSERT_TRUE(installer->ui.Click(kAccept));
    ASSERT_TRUE(WaitUntil([&] { return LinesShown(installer->ui, lines.size()); }, 20000));
    const std::string display = installer->ui.Text(kDisplay);
    EXPECT_EQ(installer->ui.Progress(), 0);
    EXPECT_FALSE(Exists(folder)) << "something was written";
    ExpectFailedRunAndCancel(*installer, display, lines, pages);
}

// A folder stands where the second file must go: the extraction fails before anything is
// put in place, so nothing at all is written, and the log names the file that could not be.
TEST(InstallFailures, ExtractionFailsPartWay) {
    const std::string folder = WorkFolder() + "\\broken";
    ASSERT_TRUE(FreshFolder(folder + "\\E2eFail\\b.txt"));
    DeleteFileA(FailureLogPath("E2eFail").c_str());
    auto installer = StartInstallerWithWindow(PackagePath("fail"));
    ASSERT_TRUE(installer);
    OpenInstallPageWithFolder(installer->ui, folder);
    if (HasFatalFailure()) return;
    const int pages = TimesOpened(kFailPage);

    std::vector<std::string> lines = {"正在准备安装。。。", "正在提取文件。。。",
                                      "正在解压文件。。。"};
    for (const std::string& line : FailureLines("正在解压文件失败！错误代码：0")) {
        lines.push_back(line);
    }
    ASSERT_TRUE(installer->ui.Click(kAccept));
    ASSERT_TRUE(WaitUntil([&] { return LinesShown(installer->ui, lines.size()); }, 20000));
    const std::string display = installer->ui.Text(kDisplay);
    EXPECT_EQ(FilesBelow(folder), std::vector<std::string>{}) << "something was left written";
    EXPECT_FALSE(Exists(folder + "\\E2eFail\\a.txt"));
    EXPECT_TRUE(IsFolder(folder + "\\E2eFail\\b.txt"));
    const std::string log = ReadWholeFile(FailureLogPath("E2eFail")).value_or("");
    EXPECT_NE(log.find(AnsiToUtf8(folder + "\\E2eFail\\b.txt")), std::string::npos) << log;
    ExpectFailedRunAndCancel(*installer, display, lines, pages);
}

// "取 消" during the three-second wait ends the program at once; nothing is written.
TEST(InstallFailures, CancelDuringTheWaitEndsAtOnce) {
    const std::string folder = WorkFolder() + "\\cancelled";
    ASSERT_TRUE(FreshFolder(folder));
    auto installer = StartInstallerWithWindow(PackagePath("fail"));
    ASSERT_TRUE(installer);
    OpenInstallPageWithFolder(installer->ui, folder);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(installer->ui.Click(kAccept));
    ASSERT_TRUE(WaitUntil([&] { return LinesShown(installer->ui, 1); }, 10000));
    const DWORD cancelledAt = GetTickCount();
    ASSERT_TRUE(installer->ui.Click(kReject));
    EXPECT_EQ(installer->ExitCodeWithin(kExitMs), 0u);
    // A ceiling for a hang, which a busy machine passes. That the wait was cut short shows
    // in what is left: a run that went on past it would have written the archive, and the
    // program has ended, so nothing more comes.
    EXPECT_LT(GetTickCount() - cancelledAt, 60000u) << "the program did not end";
    EXPECT_EQ(FilesBelow(folder), std::vector<std::string>{});
}

}  // namespace
}  // namespace setup::e2e
