// Failures of the system injected through the simulated host: a full disk, access denied,
// a file held by another program, a folder that can't be made, an archive that can't be
// removed, a shortcut that can't be written, a process that can't be ended. In each case:
// the result and status lines defined for it, nothing written outside the target folder,
// and nothing reported as done that was not.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "../support/guarded_host.h"
#include "../support/zip_builder.h"
#include "archive/held_files.h"
#include "archive/zip_component.h"
#include "fake_pe_image.h"
#include "installer/installation_run.h"
#include "installer_test_support.h"
#include "package/integrity.h"
#include "package/package_reader.h"
#include "package/package_writer.h"
#include "support/sim/sim_disk.h"

namespace setup::testing {
namespace {

// ---- The extraction component ----

const Text kArchive = "C:\\pkg.zip";
const Text kTarget = "C:\\T";

std::vector<TestMember> FiveFiles() {
    std::vector<TestMember> members;
    for (int i = 1; i <= 5; ++i) {
        TestMember m =
            TestMember::File("f" + std::to_string(i) + ".bin", std::string(10000, 'a' + i));
        m.method = 0;  // stored: the bytes on disk follow the data exactly
        members.push_back(m);
    }
    return members;
}

struct ExtractFault {
    const char* name;
    std::function<void(GuardedHost&)> inject;
    std::vector<TestMember> members;
    std::vector<int> events;
    std::map<std::string, size_t> files;  // what stays below the target, with its size
    const char* problem;                  // part of LastProblem
};

void PrintTo(const ExtractFault& c, std::ostream* out) { *out << c.name; }

class ExtractFaultTest : public ::testing::TestWithParam<ExtractFault> {};

TEST_P(ExtractFaultTest, GivesZeroKeepsWhatWasDoneAndStaysInside) {
    const ExtractFault& c = GetParam();
    SimDisk disk;
    disk.Write(kArchive, BuildZip(c.members));
    GuardedHost guarded(disk.host());
    guarded.allowedFolder = kTarget.str();
    c.inject(guarded);
    ZipComponent component(guarded);
    std::vector<int> events;
    component.BindExtractProgress([&events](int percent) -> std::optional<bool> {
        events.push_back(percent);
        return std::nullopt;
    });

    EXPECT_EQ(ExtractZipToFolder(component, kArchive, kTarget), 0);

    EXPECT_TRUE(guarded.escapes.empty());
    EXPECT_EQ(events, c.events);
    EXPECT_NE(component.LastProblem().find(c.problem), std::string::npos)
        << component.LastProblem();
    std::map<std::string, size_t> files;
    for (const std::string& entry : disk.Tree()) {
        if (entry.rfind("C/T/", 0) != 0) continue;
        files[entry.substr(4)] = disk.Read(JoinTexts("C:\\T\\", Text(entry.substr(4)))).size();
    }
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(disk.Read(kArchive), BuildZip(c.members));  // the archive is never changed
}

std::vector<TestMember> InAFolder() {
    return {TestMember::File("first.txt", "1"), TestMember::Folder("sub/"),
            TestMember::File("sub/second.txt", "2")};
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ExtractFaultTest,
    ::testing::Values(ExtractFault{"DiskFullInTheThirdMember",
                                   [](GuardedHost& h) { h.diskFreeBytes = 25000; },
                                   FiveFiles(),
                                   {0, 20, 100},
                                   {{"f1.bin", 10000}, {"f2.bin", 10000}, {"f3.bin", 5000}},
                                   "f3.bin"},
                      ExtractFault{"ThirdFileAccessDenied",
                                   [](GuardedHost& h) { h.failCreateFileNumber = 3; },
                                   FiveFiles(),
                                   {0, 20, 100},
                                   {{"f1.bin", 10000}, {"f2.bin", 10000}},
                                   "f3.bin"},
                      ExtractFault{"ArchiveHeldByAnotherProgram",
                                   [](GuardedHost& h) { h.heldFiles.insert("C:\\PKG.ZIP"); },
                                   FiveFiles(),
                                   {0},
                                   {},
                                   "no ZIP archive"},
                      ExtractFault{"FolderMemberDenied",
                                   [](GuardedHost& h) { h.deniedFolders.insert("C:\\T\\SUB"); },
                                   InAFolder(),
                                   {0, 100},
                                   {{"first.txt", 1}},
                                   "sub"},
                      // Every record is checked before the folder is made: the one event
                      // of a failure is the last.
                      ExtractFault{"TargetFolderDenied",
                                   [](GuardedHost& h) { h.deniedFolders.insert("C:\\T"); },
                                   FiveFiles(),
                                   {100},
                                   {},
                                   "target folder"}),
    [](const ::testing::TestParamInfo<ExtractFault>& info) {
        return std::string(info.param.name);
    });

// ---- The package reader at start-up ----

TEST(PackageFaultTest, OwnFileHeldForAMomentIsReadAfterRetryingAndHeldForGoodIsDamaged) {
    SimDisk disk;
    SimHost& host = disk.host();
    PackageFields fields;
    fields.PayloadZip = ByteBlock(BuildZip({TestMember::File("a.txt", "a")}));
    fields.SoftwareName = "Held";
    disk.Write("C:\\setup.exe", WithOverlay(FakePeImage(), BuildPackage(fields).view()));
    host.SetExecutablePath("C:\\setup.exe");

    // A scanner lets go after half a second: the retries outlast it.
    host.HoldFile("C:\\setup.exe", 500);
    PackageFields read;
    EXPECT_TRUE(ReadSetupPackage(host, read));
    EXPECT_EQ(read.SoftwareName, Text("Held"));
    EXPECT_TRUE(host.MessageBoxes().empty());
    EXPECT_FALSE(host.Exited());

    // Held for good: nothing can be read, which is a damaged package (refusal A).
    host.HoldFile("C:\\setup.exe");
    PackageFields untouched;
    const PackageCheck check = ReadSetupPackage(host, untouched);
    EXPECT_EQ(check.refusal, PackageRefusal::Damaged);
    EXPECT_EQ(check.message.str(), "setup.exe\r\n" + IntegrityCode(ByteBlock()).str() +
                                       "\r\n安装程序不完整！无法安装，请重新下载！");
    EXPECT_EQ(check.title.str(), "安装程序已经损坏");
    EXPECT_TRUE(untouched.PayloadZip.empty());
}

// The file on a share that drops, or a drive pulled out, from its Nth read on, for every read
// start-up makes: a file that can no longer be read, in the system's words, never "damaged".
TEST(PackageFaultTest, OwnFileFailingAnyReadIsUnreadableNotDamaged) {
    PackageFields fields;
    fields.PayloadZip = ByteBlock(BuildZip({TestMember::File("a.txt", "a")}));
    fields.SoftwareName = "Gone";
    fields.LicenseText = "licence";
    const std::string installer = WithOverlay(FakePeImage(), BuildPackage(fields).view());
    int64_t reads = 0;
    {
        SimDisk disk;
        disk.Write("C:\\setup.exe", installer);
        disk.host().SetExecutablePath("C:\\setup.exe");
        PackageFields read;
        ASSERT_TRUE(ReadSetupPackage(disk.host(), read));
        reads = disk.host().ExecutableViewsRead();
    }
    ASSERT_GT(reads, 2);
    for (int64_t nth = 1; nth <= reads; ++nth) {
        SimDisk disk;
        SimHost& host = disk.host();
        disk.Write("C:\\setup.exe", installer);
        host.SetExecutablePath("C:\\setup.exe");
        host.FailExecutableReadsFrom(nth);
        PackageFields untouched;
        const PackageCheck check = ReadSetupPackage(host, untouched);
        EXPECT_EQ(check.refusal, PackageRefusal::Unreadable) << nth;
        EXPECT_EQ(check.title.str(), "无法读取安装程序") << nth;
        EXPECT_EQ(
            check.message.str(),
            "setup.exe\r\n安装程序文件已无法读取：the network name is no longer "
            "available\r\n请确认安装程序所在的网络位置或移动磁盘仍然可用，然后重新运行安装程序。")
            << nth;
        // The host's failure as it reported it.
        EXPECT_EQ(check.cause.code, kErrorNetNameDeleted) << nth;
        EXPECT_EQ(check.cause.reason, "the network name is no longer available") << nth;
        EXPECT_TRUE(host.MessageBoxes().empty() && !host.Exited()) << nth;
        EXPECT_TRUE(untouched.PayloadZip.empty()) << nth;
    }
}

// ---- Files held by another program ----

// A file held for a while is tried every 100 ms, the window answered in between, for two
// seconds at most; a failure for another cause is not waited out.
TEST(HeldFileRetryTest, WaitsTwoSecondsInStepsForAHeldFileOnly) {
    struct Case {
        const char* name;
        int64_t heldMs;  // -1: for good; 0: not held
        bool readOnly;
        bool written;
        std::vector<int> delays;
    } cases[] = {
        {"free", 0, false, true, {}},
        {"held for a second", 1000, false, true, std::vector<int>(10, 100)},
        {"held just past the last try", 2001, false, false, std::vector<int>(20, 100)},
        {"held for good", -1, false, false, std::vector<int>(20, 100)},
        {"read-only", 0, true, false, {}},
    };
    for (const Case& c : cases) {
        SimDisk disk;
        SimHost& host = disk.host();
        disk.Write("C:\\f.txt", "old");
        if (c.readOnly) host.SetFileAttributesOf("C:\\f.txt", 0x1);
        if (c.heldMs < 0) host.HoldFile("C:\\f.txt");
        if (c.heldMs > 0) host.HoldFileFor("C:\\f.txt", c.heldMs);
        const int64_t start = host.NowMs();

        std::unique_ptr<HostFile> file = CreateFileRetrying(host, "C:\\f.txt", 0x80);

        EXPECT_EQ(file != nullptr, c.written) << c.name;
        EXPECT_EQ(host.Delays(), c.delays) << c.name;
        EXPECT_EQ(host.NowMs() - start, 100 * static_cast<int64_t>(c.delays.size())) << c.name;
        if (!c.written) {
            EXPECT_EQ(host.LastFailure().kind, c.readOnly ? FailureKind::Denied : FailureKind::Held)
                << c.name;
        }
    }
}

// The extraction names the member's file when another program keeps holding it, and waits
// one out that lets go within the retries.
TEST(HeldFileRetryTest, ExtractionWaitsForAHeldMemberAndNamesOneHeldForGood) {
    for (const bool forGood : {false, true}) {
        SimDisk disk;
        SimHost& host = disk.host();
        disk.Write(kArchive,
                   BuildZip({TestMember::File("a.txt", "new"), TestMember::File("b.txt", "bee")}));
        host.CreateFolder(kTarget);
        disk.Write("C:\\T\\a.txt", "old");
        forGood ? host.HoldFile("C:\\T\\a.txt") : host.HoldFileFor("C:\\T\\a.txt", 1500);
        ZipComponent component(host);

        EXPECT_EQ(ExtractZipToFolder(component, kArchive, kTarget), forGood ? 0 : 1) << forGood;

        EXPECT_EQ(component.HeldFile(), forGood ? Text("C:\\T\\a.txt") : Text()) << forGood;
        host.ReleaseFile("C:\\T\\a.txt");
        EXPECT_EQ(disk.Read("C:\\T\\a.txt"), forGood ? "old" : "new") << forGood;
        EXPECT_EQ(disk.Read("C:\\T\\b.txt"), forGood ? "<missing>" : "bee") << forGood;
        if (forGood) {
            EXPECT_NE(component.LastProblem().find("held by another program"), std::string::npos)
                << component.LastProblem();
        }
    }
}

// ---- The installation run ----

constexpr const char* kFolder = "D:\\Apps";
const std::string kRunArchive = "D:\\Apps\\Demo安装包文件.zip";
const std::vector<std::string> kHints = {kNoRights, kTryAsAdmin, kClickCancel};

std::vector<std::string> Lines(std::vector<std::string> lines, bool hints) {
    if (hints) lines.insert(lines.end(), kHints.begin(), kHints.end());
    return lines;
}

struct RunFault {
    const char* name;
    std::function<void(GuardedHost&, SimHost&)> inject;
    std::vector<std::string> lines;
    bool succeeded;                            // shortcut, launch and exit follow
    std::map<std::string, std::string> files;  // below D:\Apps\Demo, with their bytes
};

void PrintTo(const RunFault& c, std::ostream* out) { *out << c.name; }

class RunFaultTest : public InstallerTest, public ::testing::WithParamInterface<RunFault> {
  protected:
    void SetUp() override {
        InstallerTest::SetUp();
        guarded_ = std::make_unique<GuardedHost>(*host_);
        guarded_->allowedFolder = kFolder;
        guarded_->logFolder = "C:\\Users\\User\\AppData\\Local\\Temp";
        installer_ = std::make_unique<Installer>(*guarded_, *recorder_);
        PackageFields fields = DemoFields();
        fields.ProcessesToEnd = "Demo.exe";
        WriteInstaller(fields);
        MakeFolder(kFolder);
    }
    std::unique_ptr<GuardedHost> guarded_;
};

TEST_P(RunFaultTest, ReportsWhatHappenedAndStaysInTheFolder) {
    const RunFault& c = GetParam();
    c.inject(*guarded_, *host_);
    EXPECT_EQ(Run([&] {
                  ToInstallPage(kFolder);
                  ASSERT_TRUE(window_->Click(kAccept));
                  if (!c.succeeded) {
                      EXPECT_TRUE(window_->IsOpen());
                      EXPECT_FALSE(host_->Exited());
                      EXPECT_FALSE(window_->IsEnabled(kAccept));
                      ASSERT_TRUE(window_->Click(kReject));
                  }
              }),
              0);

    EXPECT_EQ(Display(), StatusText(c.lines));
    EXPECT_TRUE(guarded_->escapes.empty()) << guarded_->escapes.front();
    // The payload is extracted from the installer's image: no archive is ever written.
    EXPECT_FALSE(Exists(kRunArchive));
    std::map<std::string, std::string> files;
    for (const char* name : {"Demo.exe", "readme.txt"}) {
        const std::string path = std::string(kFolder) + "\\Demo\\" + name;
        if (Exists(path)) files[name] = ReadFile(path);
    }
    EXPECT_EQ(files, c.files);
    EXPECT_TRUE(host_->RemovalsAtRestart().empty());
    if (c.succeeded) {
        EXPECT_TRUE(window_->Navigations().empty());
        ASSERT_EQ(host_->StartedPrograms().size(), 1u);
    } else {
        EXPECT_EQ(window_->Navigations(), std::vector<Text>{"https://example.com/help"});
        EXPECT_TRUE(host_->Shortcuts().empty());
        EXPECT_TRUE(host_->StartedPrograms().empty());
    }
    EXPECT_EQ(host_->ExitCodes(), std::vector<int>{0});
    EXPECT_EQ(host_->ShutdownRoutineRuns(), 1);
}

const std::map<std::string, std::string> kAllFiles = {{"Demo.exe", "MZ demo"},
                                                      {"readme.txt", "read me"}};
const std::vector<std::string> kSuccess = {kPreparing, kExtracting,       kUnpacking,
                                           kUnpacked,  kCreatingShortcut, kSucceeded};
const std::string kRestored = "所有改动均已撤销，电脑上的文件已恢复到安装前的状态。";
const std::string kLogged = "详细原因已写入：C:\\Users\\User\\AppData\\Local\\Temp\\Demo-setup.log";
// A failed run is taken back and says so, and where its log is.
const std::vector<std::string> kExtractFailed = {kPreparing, kExtracting, kUnpacking,
                                                 "正在解压文件失败！错误代码：0", kRestored,
                                                 kLogged};
const std::string kRunProgram = "D:\\Apps\\Demo\\Demo.exe";

// Another program takes hold of the file the moment the installer first goes to create,
// rename (or remove) it, and lets go after heldMs (-1: never).
void HoldOnFirstTouch(GuardedHost& g, SimHost& h, const char* operation, std::string path,
                      int64_t heldMs) {
    g.onChange = [&h, operation, path, heldMs, touched = false](const std::string& op,
                                                                const Text& at) mutable {
        if (touched || op != operation || at.str() != path) return;
        touched = true;
        heldMs < 0 ? h.HoldFile(at) : h.HoldFileFor(at, heldMs);
    };
}

// An earlier installation's program, which a scanner may be reading.
void OldProgram(SimHost& h) {
    h.CreateFolder("D:\\Apps\\Demo");
    h.WriteBytesToFile(kRunProgram, ByteBlock(std::string_view("old")));
}

std::string Upper(const std::string& path) { return NormalisedWindowsPath(path); }

INSTANTIATE_TEST_SUITE_P(
    Faults, RunFaultTest,
    ::testing::Values(
        RunFault{"ProgramHeldForASecond",
                 [](GuardedHost& g, SimHost& h) {
                     OldProgram(h);
                     HoldOnFirstTouch(g, h, "rename", kRunProgram, 1000);
                 },
                 kSuccess, true, kAllFiles},
        RunFault{"ProgramHeldForGood",
                 [](GuardedHost& g, SimHost& h) {
                     OldProgram(h);
                     HoldOnFirstTouch(g, h, "rename", kRunProgram, -1);
                 },
                 Lines({kPreparing, kExtracting, kUnpacking, "正在解压文件失败！错误代码：0",
                        "文件被其他程序占用：" + kRunProgram, kRestored, kLogged},
                       true),
                 false,
                 {{"Demo.exe", "old"}}},
        RunFault{"DiskFullInTheSecondMember",
                 [](GuardedHost& g, SimHost&) {
                     // From the first member on, room for Demo.exe whole and three bytes of
                     // readme.txt (and then none for the log).
                     g.onChange = [&g](const std::string& op, const Text& at) {
                         if (op == "create" && at.str().find("~setup-") != std::string::npos &&
                             g.diskFreeBytes < 0) {
                             g.diskFreeBytes = g.totalBytesWritten + 7 + 3;
                         }
                     };
                 },
                 Lines({kPreparing, kExtracting, kUnpacking, "正在解压文件失败！错误代码：0",
                        kRestored},
                       true),
                 false,
                 {}},
        RunFault{"SecondMemberAccessDenied",
                 [](GuardedHost& g, SimHost&) {
                     g.deniedFiles.insert(Upper("D:\\Apps\\Demo\\readme.txt"));
                 },
                 Lines(kExtractFailed, true),
                 false,
                 {}},
        RunFault{"FolderDenied",
                 [](GuardedHost& g, SimHost&) { g.deniedFolders.insert(Upper("D:\\Apps\\Demo")); },
                 Lines(kExtractFailed, true),
                 false,
                 {}},
        // The installer's own file goes away once the run has begun: the extraction's first
        // read of it fails.
        RunFault{"InstallerFileGoneDuringTheRun",
                 [](GuardedHost& g, SimHost& h) {
                     g.onChange = [&h](const std::string& op, const Text& at) {
                         if (op == "create" &&
                             at.str().find("~setup-journal") != std::string::npos) {
                             h.FailExecutableReadsFrom(1);
                         }
                     };
                 },
                 Lines({kPreparing, kExtracting, kUnpacking,
                        "安装程序文件已无法读取：the network name is no longer available",
                        kRestored, kLogged},
                       true),
                 false,
                 {}},
        // The installation stands; the link that could not be made is named.
        RunFault{"ShortcutFails", [](GuardedHost& g, SimHost&) { g.failShortcuts = true; },
                 {kPreparing, kExtracting, kUnpacking, kUnpacked, kCreatingShortcut,
                  "桌面快捷方式无法创建：C:\\Users\\Public\\Desktop\\Demo.lnk", kSucceeded},
                 true, kAllFiles},
        RunFault{"ProcessCannotBeEnded",
                 [](GuardedHost&, SimHost& h) {
                     h.AddProcess(1000, "Demo.exe");
                     h.ProtectProcess(1000);
                 },
                 kSuccess, true, kAllFiles}),
    [](const ::testing::TestParamInfo<RunFault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace setup::testing
