// `mksetup install`: the installer's whole run into a folder of this machine, driven from
// outside as the benchmark runs it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "mksetup_test_support.h"

namespace setup {
namespace {

namespace fs = std::filesystem;
using testing::CommandRun;
using testing::FolderTree;
using testing::ReadFile;
using testing::RunMksetup;
using testing::WriteFile;

class MksetupInstallTest : public testing::TempFolderTest {
  protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        WriteFile(Path("stub.exe"), testing::FakePeImage());
        WriteFile(Path("settings.toml"), Utf8(u8"software_name = \"你好\"\npayload = \"payload\"\n"
                                              u8"run_after_install = \"你好\\\\hello.exe\"\n"));
        Put(Utf8(u8"你好/hello.exe"), "MZ program");
        Put(Utf8(u8"你好/说明.txt"), "read me");
        Put("data/big.bin", std::string(300000, 'z'));
    }

    std::string Path(const std::string& name) const { return root_ + "/" + name; }
    void Put(const std::string& relative, const std::string& bytes) {
        const fs::path path = Path("payload/" + relative);
        fs::create_directories(path.parent_path());
        WriteFile(path.string(), bytes);
    }
    CommandRun Mksetup(const std::string& arguments) {
        return RunMksetup(MKSETUP_PATH, arguments, root_);
    }
};

TEST_F(MksetupInstallTest, InstallsThePayloadAsTheInstallerDoesAndLeavesNoArchive) {
    ASSERT_EQ(Mksetup("build " + Path("settings.toml") + " -o " + Path("setup.exe") + " --stub " +
                      Path("stub.exe"))
                  .exitCode,
              0);
    const CommandRun run = Mksetup("install " + Path("setup.exe") + " " + Path("into/new"));
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(FolderTree(Path("into/new")), FolderTree(Path("payload")));

    // The run's own status lines, in order, and what it left undone on this machine.
    const std::string expected[] = {Utf8(u8"正在准备安装。。。"),
                                    Utf8(u8"正在提取文件。。。"),
                                    Utf8(u8"正在解压文件。。。"),
                                    Utf8(u8"正在解压完毕！"),
                                    Utf8(u8"正在创建桌面快捷方式图标！"),
                                    Utf8(u8"安装成功！正在打开软件主程序！"),
                                    "would run:",
                                    "result:    installed"};
    size_t at = 0;
    for (const std::string& line : expected) {
        at = run.out.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << run.out;
    }
    EXPECT_NE(run.out.find(Utf8(u8"你好\\hello.exe\"")), std::string::npos) << run.out;
    // Six status lines of 10 ms and the second before the exit; nothing was ended, so nothing
    // is waited for before the files are written.
    EXPECT_NE(run.out.find("waits:     1060 ms"), std::string::npos) << run.out;
}

// Names and a target folder with characters code page 936 lacks travel through the run as
// escapes: the files land under their own names, and what the run prints shows them.
TEST_F(MksetupInstallTest, KoreanNamesInstallIntoAKoreanFolder) {
    Put(Utf8(u8"你好/한국어/안내.txt"), "ko");
    Put(Utf8(u8"😀.txt"), "emoji");
    ASSERT_EQ(Mksetup("build " + Path("settings.toml") + " -o " + Path("setup.exe") + " --stub " +
                      Path("stub.exe"))
                  .exitCode,
              0);
    const std::string target = Path(Utf8(u8"설치/目标"));
    const CommandRun run = Mksetup("install " + Path("setup.exe") + " '" + target + "'");
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(FolderTree(target), FolderTree(Path("payload")));
    const std::string program = Utf8(u8"설치\\目标\\你好\\hello.exe");  // not in a macro
    EXPECT_NE(run.out.find(program), std::string::npos) << run.out;
}

// With the uninstall entry asked for: the uninstaller lands beside the software (it carries
// the record of the run) and the entry the installer would write is told, value by value.
TEST_F(MksetupInstallTest, TheUninstallEntryIsToldAndTheUninstallerPlaced) {
    WriteFile(Path("settings.toml"), Utf8(u8"software_name = \"你好\"\npayload = \"payload\"\n"
                                          u8"[uninstall]\nenabled = true\nversion = \"1.2\"\n"));
    ASSERT_EQ(Mksetup("build " + Path("settings.toml") + " -o " + Path("setup.exe") + " --stub " +
                      Path("stub.exe"))
                  .exitCode,
              0);
    const CommandRun run = Mksetup("install " + Path("setup.exe") + " " + Path("into"));
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string uninstaller = Path(Utf8(u8"into/你好/uninstall.exe"));
    ASSERT_TRUE(fs::exists(uninstaller));
    fs::remove(uninstaller);
    ASSERT_TRUE(fs::remove(Path(Utf8(u8"into/你好/uninstall.dat"))));  // its record
    EXPECT_EQ(FolderTree(Path("into")), FolderTree(Path("payload")));
    const std::string key =
        Utf8(u8"registry:  HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
             u8"Uninstall\\你好\\");
    for (const std::string& value :
         {Utf8(u8"DisplayName = 你好 "), std::string("DisplayVersion = 1.2 "),
          std::string("NoModify = 1 (a number)"), std::string("QuietUninstallString = \"Z:\\"),
          std::string("uninstall.exe\" /S (not written here)")}) {
        EXPECT_NE(run.out.find(value), std::string::npos) << value << "\n" << run.out;
    }
    EXPECT_NE(run.out.find(key + "UninstallString = \"Z:\\"), std::string::npos) << run.out;
}

TEST_F(MksetupInstallTest, ADamagedInstallerIsRefusedAndInstallsNothing) {
    ASSERT_EQ(Mksetup("build " + Path("settings.toml") + " -o " + Path("setup.exe") + " --stub " +
                      Path("stub.exe"))
                  .exitCode,
              0);
    std::string bytes = ReadFile(Path("setup.exe"));
    const size_t payload = bytes.find("PK\x03\x04");
    ASSERT_NE(payload, std::string::npos);
    bytes[payload + 40] ^= 0x40;
    WriteFile(Path("damaged.exe"), bytes);
    const CommandRun run = Mksetup("install " + Path("damaged.exe") + " " + Path("into"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find(Utf8(u8"安装程序不完整！无法安装，请重新下载！")), std::string::npos)
        << run.out;
    EXPECT_TRUE(fs::is_empty(Path("into")));
}

TEST_F(MksetupInstallTest, AFailedRunShowsItsHintsAndFails) {
    // A payload file where the installer must make a folder of the same name.
    ASSERT_EQ(Mksetup("build " + Path("settings.toml") + " -o " + Path("setup.exe") + " --stub " +
                      Path("stub.exe"))
                  .exitCode,
              0);
    fs::create_directories(Path("into"));
    WriteFile(Path("into/data"), "a file, not a folder");
    const CommandRun run = Mksetup("install " + Path("setup.exe") + " " + Path("into"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find(Utf8(u8"正在解压文件失败！错误代码：0")), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(Utf8(u8"点击 [取消] 退出本次安装。")), std::string::npos) << run.out;
    // The payload is extracted from the installer: no archive is written, not even on failure.
    EXPECT_FALSE(fs::exists(Path("into") + "/" + Utf8(u8"你好安装包文件.zip")));
    EXPECT_EQ(run.out.find("would open:"), std::string::npos) << "no error page set";

    // With an error page, the failed run tells the page it opens.
    WriteFile(Path("settings.toml"),
              ReadFile(Path("settings.toml")) + "error_page = \"https://example.com/help?e=1\"\n");
    ASSERT_EQ(Mksetup("build " + Path("settings.toml") + " -o " + Path("setup.exe") + " --stub " +
                      Path("stub.exe"))
                  .exitCode,
              0);
    const CommandRun paged = Mksetup("install " + Path("setup.exe") + " " + Path("into"));
    EXPECT_EQ(paged.exitCode, 1);
    EXPECT_NE(paged.out.find("would open: https://example.com/help?e=1\n"), std::string::npos)
        << paged.out;
}

// A payload file of 4.5 GiB (zeros: a few megabytes deflated, a sparse file to start with)
// through build, inspect and install, each in little memory. Heavy: the installation writes
// 4.5 GiB to the disk.
TEST_F(MksetupInstallTest, AFileOfMoreThan4GiBIsBuiltInspectedAndInstalled) {
    if (std::getenv("MKSETUP_HEAVY_TESTS") == nullptr) {
        GTEST_SKIP() << "writes 4.5 GiB: run with MKSETUP_HEAVY_TESTS=1";
    }
    constexpr uintmax_t kHuge = (uintmax_t{9} << 29) + 7;
    Put("data/zeros.bin", "");
    fs::resize_file(Path("payload/data/zeros.bin"), kHuge);
    auto run = [this](const std::string& arguments) {
        const CommandRun run = Mksetup(arguments);
        EXPECT_EQ(run.exitCode, 0) << arguments << run.out << run.err;
        return run;
    };
    run("build " + Path("settings.toml") + " -o " + Path("setup.exe") + " --stub " +
        Path("stub.exe") + " --level 1");
    EXPECT_LT(fs::file_size(Path("setup.exe")), uintmax_t{64} << 20);
    const CommandRun inspected = run("inspect " + Path("setup.exe"));
    EXPECT_NE(inspected.out.find("integrity: ok"), std::string::npos) << inspected.out;
    run("install " + Path("setup.exe") + " " + Path("into"));
    EXPECT_EQ(fs::file_size(Path("into/data/zeros.bin")), kHuge);
    EXPECT_EQ(ReadFile(Path("into/data/big.bin")), std::string(300000, 'z'));
    // The largest resident set of any command run (the children waited for, and theirs).
    rusage usage{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 256 * 1024) << "KiB";
}

}  // namespace
}  // namespace setup
