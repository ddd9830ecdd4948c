// Installations that fail or are cut off, by the real installer under Wine, unattended: an
// upgrade that meets a file another program holds, a fresh installation that meets a folder
// where a file goes, and upgrades ended while they write, which the next installer or the
// uninstaller takes back. Everything is seen from outside: the bytes of every file, the
// folder's listing, the exit codes, standard error and the log.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace setup::e2e {
namespace {

const std::string kRestored = "所有改动均已撤销，电脑上的文件已恢复到安装前的状态。";
const std::string kRecovered = "上次安装没有完成，已将其改动撤销，恢复到了安装前的状态。";
const std::string kUnpackFailed = "正在解压文件失败！错误代码：0";
const std::string kHeldHead = "文件被其他程序占用：";
const std::string kLogAt = "详细原因已写入：";
const std::string kBigKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\E2eBig";

std::string Unattended(const std::string& package, const std::string& target) {
    return "\"" + PackagePath(package) + "\" /S /D=" + target;
}

// Whether text (UTF-8, as standard error and the log are written) holds ansi (code page 936).
bool Says(const std::string& text, const std::string& ansi) {
    return text.find(AnsiToUtf8(ansi)) != std::string::npos;
}

std::string NameOf(const std::string& path) { return path.substr(path.find_last_of('\\') + 1); }

// The files below folder that the installer names while a run is under way (staged copies,
// earlier versions kept aside, the journal): none may outlast a run that ended by itself.
std::vector<std::string> RunLeftovers(const std::string& folder) {
    std::vector<std::string> left;
    for (const std::string& file : FilesBelow(folder)) {
        if (NameOf(file).rfind("~setup-", 0) == 0) left.push_back(file);
    }
    return left;
}

// The folder holds exactly the payload of package (and the extra files), each file with the
// payload's bytes.
void ExpectInstalledAs(const std::string& target, const std::string& package,
                       std::vector<std::string> extra = {}) {
    const std::string payload = PackagesFolder() + "\\payload-" + package;
    const std::vector<std::string> files = FilesBelow(payload);
    ASSERT_FALSE(files.empty());
    extra.insert(extra.end(), files.begin(), files.end());
    std::sort(extra.begin(), extra.end());
    EXPECT_EQ(FilesBelow(target), extra);
    for (const std::string& file : files) {
        // Compared, not printed: one is 64 MiB.
        EXPECT_TRUE(ReadWholeFile(target + "\\" + file) == ReadWholeFile(payload + "\\" + file))
            << file << " is not the one of " << package;
    }
}

REGSAM View() { return IsWindows64Bit() ? KEY_WOW64_64KEY : 0; }

bool BigEntryExists() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kBigKey.c_str(), 0, KEY_READ | View(), &key) != 0) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

void ForgetBigInstallation() {
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kBigKey.c_str(), View(), 0);
    RemoveTree(DesktopFolder() + "E2eBig.lnk");
}

// Starts package unattended into target and ends it as a crash or a power cut would: while
// it writes the staged copy of a member (a "~setup-*.new" file in the software's folder seen
// to grow), before anything is put in place. What it left is checked: its journal, the staged
// file, and the earlier installation (version 1 of the big package) untouched.
void CutOffWhileStaging(const std::string& package, const std::string& target) {
    const std::string installed = target + "\\E2eBig";
    std::optional<CapturedProgram> run = StartCapturingErrors(Unattended(package, target));
    ASSERT_TRUE(run);
    // The largest staged file, as last seen: once it is seen again larger, it is being written.
    std::string staged;
    uint64_t stagedSize = 0;
    const bool growing = WaitUntil(
        [&] {
            std::string largest;
            uint64_t largestSize = 0;
            for (const std::string& file : RunLeftovers(installed)) {
                if (!file.ends_with(".new")) continue;
                const uint64_t size = FileSize(installed + "\\" + file).value_or(0);
                if (size >= largestSize) {
                    largest = file;
                    largestSize = size;
                }
            }
            if (!largest.empty() && largest == staged && largestSize > stagedSize) return true;
            staged = largest;
            stagedSize = largestSize;
            return false;
        },
        60000, 2);
    ASSERT_TRUE(growing) << "no staged file was seen growing; the run ended with "
                         << run->program.ExitCode().value_or(0xFFFFFFFF) << "\n"
                         << run->StandardError();
    // Unconditionally: nothing of the installer's own runs any more (no shut-down routine
    // that would take the run back itself), as after a crash.
    ASSERT_TRUE(TerminateProcess(run->program.Handle(), 1));
    ASSERT_TRUE(run->program.WaitForExit(10000));

    // Cut off half-way: the journal and the staged file stay, the earlier files are whole.
    const std::vector<std::string> left = RunLeftovers(installed);
    EXPECT_NE(std::find(left.begin(), left.end(), "~setup-journal.txt"), left.end())
        << ::testing::PrintToString(left);
    EXPECT_TRUE(std::any_of(left.begin(), left.end(), [](const std::string& file) {
        return file.ends_with(".new");
    })) << ::testing::PrintToString(left);
    const std::string payload = PackagesFolder() + "\\payload-big1";
    for (const std::string& file : FilesBelow(payload)) {
        EXPECT_TRUE(ReadWholeFile(target + "\\" + file) == ReadWholeFile(payload + "\\" + file))
            << file << " was touched before the run was cut off";
    }
}

// An upgrade meets a file another program holds: the files already put in place before it
// (a.txt, b.bin) are taken back, so every file is version 1 and nothing of the run is left;
// standard error and the log say which file and that all was taken back. With the file let
// go, the same upgrade goes through.
TEST(Rollback, AnUpgradeThatMeetsAHeldFileIsTakenBackWhole) {
    const std::string target = WorkFolder() + "\\held";
    const std::string installed = target + "\\Up";
    const std::string log = FailureLogPath("Up");
    ASSERT_TRUE(FreshFolder(target));
    ASSERT_TRUE(RemoveTree(log));
    const Finished first = RunToEnd(Unattended("up1", target));
    ASSERT_EQ(first.exitCode, 0u) << first.standardError;
    ExpectInstalledAs(target, "up1");

    HeldFile held(installed + "\\m.txt");
    ASSERT_TRUE(held.Held());
    const Finished failed = RunToEnd(Unattended("up2", target));
    EXPECT_EQ(failed.exitCode, 3u) << failed.standardError;
    EXPECT_FALSE(failed.windowSeen);
    // (Let go first: nobody can read the held file either.)
    held.Release();
    ExpectInstalledAs(target, "up1");
    // What went wrong, that all was put back, and where the log is, in that order.
    const std::string& told = failed.standardError;
    const size_t failure = told.find(AnsiToUtf8(kUnpackFailed));
    const size_t heldLine = told.find(AnsiToUtf8(kHeldHead + installed + "\\m.txt"));
    const size_t restored = told.find(AnsiToUtf8(kRestored));
    const size_t logLine = told.find(AnsiToUtf8(kLogAt + log));
    EXPECT_EQ(failure, 0u) << told;
    EXPECT_LT(failure, heldLine) << told;
    EXPECT_LT(heldLine, restored) << told;
    EXPECT_LT(restored, logLine) << told;
    EXPECT_NE(logLine, std::string::npos) << told;
    const std::optional<std::string> written = ReadWholeFile(log);
    ASSERT_TRUE(written.has_value()) << AnsiToUtf8(log);
    EXPECT_TRUE(written->starts_with("\xEF\xBB\xBF")) << "no UTF-8 mark";
    EXPECT_TRUE(Says(*written, "Up: " + target)) << *written;
    EXPECT_TRUE(Says(*written, kHeldHead + installed + "\\m.txt")) << *written;
    EXPECT_TRUE(Says(*written, "原因：")) << *written;
    EXPECT_TRUE(Says(*written, kRestored)) << *written;

    const Finished again = RunToEnd(Unattended("up2", target));
    EXPECT_EQ(again.exitCode, 0u) << again.standardError;
    ExpectInstalledAs(target, "up2");
    EXPECT_FALSE(Says(again.standardError, kRecovered))
        << "the failed run left something to take back";
    std::string desktop = DesktopFolder();
    desktop.pop_back();
    EXPECT_EQ(RunLeftovers(desktop), std::vector<std::string>{}) << "the earlier link was kept";
    RemoveTree(DesktopFolder() + "Up.lnk");
}

// A fresh installation meets a folder where one of its files goes: nothing is written at
// all, not even the files before it.
TEST(Rollback, AFreshInstallationThatFailsWritesNothing) {
    const std::string target = WorkFolder() + "\\fresh";
    const std::string blocking = target + "\\Up\\m.txt";
    ASSERT_TRUE(FreshFolder(blocking));
    const Finished run = RunToEnd(Unattended("up2", target));
    EXPECT_EQ(run.exitCode, 3u) << run.standardError;
    EXPECT_FALSE(run.windowSeen);
    EXPECT_EQ(FilesBelow(target), std::vector<std::string>{});
    EXPECT_TRUE(IsFolder(blocking));
    EXPECT_TRUE(Says(run.standardError, kUnpackFailed)) << run.standardError;
    EXPECT_TRUE(Says(run.standardError, blocking)) << run.standardError;
    EXPECT_TRUE(Says(run.standardError, kRestored)) << run.standardError;
    EXPECT_FALSE(Exists(DesktopFolder() + "Up.lnk"));
}

// An upgrade cut off while it writes: the next run of the installer takes it back first, says
// so, and then installs the new version whole.
TEST(Rollback, AnUpgradeCutOffIsTakenBackByTheNextRun) {
    const std::string target = WorkFolder() + "\\cut off";
    ForgetBigInstallation();
    ASSERT_TRUE(FreshFolder(target));
    const Finished first = RunToEnd(Unattended("big1", target));
    ASSERT_EQ(first.exitCode, 0u) << first.standardError;
    CutOffWhileStaging("big2", target);
    if (HasFatalFailure()) return;

    const Finished next = RunToEnd(Unattended("big2", target));
    EXPECT_EQ(next.exitCode, 0u) << next.standardError;
    EXPECT_TRUE(Says(next.standardError, kRecovered)) << next.standardError;
    ExpectInstalledAs(target, "big2", {"E2eBig\\uninstall.dat", "E2eBig\\uninstall.exe"});
    ForgetBigInstallation();
}

// An upgrade cut off, then the next run fails too (a file held): that run takes back both,
// leaving version 1 exactly. Cut off once more, the uninstaller takes the run back before it
// removes the installation, so that nothing at all is left.
TEST(Rollback, ACutOffUpgradeThenAFailedOneLeaveVersionOneAndTheUninstallerClearsAnother) {
    const std::string target = WorkFolder() + "\\cut off twice";
    const std::string installed = target + "\\E2eBig";
    ForgetBigInstallation();
    ASSERT_TRUE(FreshFolder(target));
    const Finished first = RunToEnd(Unattended("big1", target));
    ASSERT_EQ(first.exitCode, 0u) << first.standardError;
    const std::vector<std::string> uninstaller = {"E2eBig\\uninstall.dat",
                                                  "E2eBig\\uninstall.exe"};
    CutOffWhileStaging("big2", target);
    if (HasFatalFailure()) return;

    {
        // The last file: the two before it are put in place and must be taken back.
        HeldFile held(installed + "\\z.txt");
        ASSERT_TRUE(held.Held());
        const Finished failed = RunToEnd(Unattended("big2", target));
        EXPECT_EQ(failed.exitCode, 3u) << failed.standardError;
        EXPECT_TRUE(Says(failed.standardError, kRecovered)) << failed.standardError;
        EXPECT_TRUE(Says(failed.standardError, kHeldHead + installed + "\\z.txt"))
            << failed.standardError;
        EXPECT_TRUE(Says(failed.standardError, kRestored)) << failed.standardError;
    }
    ExpectInstalledAs(target, "big1", uninstaller);

    CutOffWhileStaging("big2", target);
    if (HasFatalFailure()) return;
    const Finished removal = RunToEnd("\"" + installed + "\\uninstall.exe\" /S");
    EXPECT_EQ(removal.exitCode, 0u) << removal.standardError;
    EXPECT_FALSE(BigEntryExists());
    EXPECT_FALSE(Exists(DesktopFolder() + "E2eBig.lnk"));
    // The uninstaller goes a moment after it ended, and the folder with it.
    EXPECT_TRUE(WaitUntil([&] { return !Exists(installed); }, 20000))
        << ::testing::PrintToString(FilesBelow(target));
    ForgetBigInstallation();
}

}  // namespace
}  // namespace setup::e2e
