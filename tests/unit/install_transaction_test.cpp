// An installation happens whole or not at all, on the simulated host: a failure at any step
// (a held file, a full disk, a refused rename, the uninstaller, the entry, the window closed,
// the process killed) leaves every file and the registry as they were before the run, and a
// failed run says why.
#include <gtest/gtest.h>

#include <functional>
#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/forwarding_host.h"
#include "installer/install_transaction.h"
#include "installer/run_arguments.h"
#include "installer/stub_run.h"
#include "installer/uninstaller.h"
#include "installer_test_support.h"
#include "package/package_reader.h"
#include "text/wide_text.h"

namespace setup::testing {
namespace {

constexpr const char* kTarget = "C:\\up";
constexpr const char* kFolder = "C:\\up\\Up";
constexpr const char* kJournal = "C:\\up\\Up\\~setup-journal.txt";
constexpr const char* kTemp = "C:\\Users\\User\\AppData\\Local\\Temp";
constexpr const char* kLog = "C:\\Users\\User\\AppData\\Local\\Temp\\Up-setup.log";
constexpr const char* kMenuFolder = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Up";
constexpr const char* kEntry = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Up";
// Members large enough that the journal's few lines never reach a write limit set between
// them.
constexpr size_t kMemberSize = 100000;

std::string Content(char version, char name) { return std::string(kMemberSize, name) + version; }

PackageFields Version(char version) {
    PackageFields fields = DemoFields();
    fields.SoftwareName = "Up";
    std::vector<TestMember> members = {
        TestMember::Folder("Up/"),
        TestMember::File("Up/a.txt", Content(version, 'a')),
        TestMember::File("Up/b.bin", Content(version, 'b')),
        TestMember::File("Up/m.txt", Content(version, 'm')),
        TestMember::File("Up/z.txt", Content(version, 'z')),
    };
    // The second version adds a folder and a file.
    if (version == '2') members.push_back(TestMember::File("Up/new/n.txt", Content(version, 'n')));
    fields.PayloadZip = ByteBlock(BuildZip(members));
    fields.RunAfterInstall = "Up\\a.txt";
    fields.DesktopShortcut = version == '2' ? "Up\\a.txt|Up|Up 2" : "Up\\a.txt|Up|Up 1";
    fields.Options.Uninstall.Enabled = true;
    fields.Options.Uninstall.Version = version == '2' ? "2.0" : "1.0";
    return fields;
}

class InstallRollbackTest : public InstallerTest {
  protected:
    void SetUp() override {
        InstallerTest::SetUp();
        host_->SetElevated(true);
        // As on every Windows: the list of installed programs is there before anything is.
        host_->OwnRegistry().AddKey(kRootLocalMachine,
                                    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
    }

    // The installer of that version run unattended into C:\up; its exit code.
    int InstallSilently(char version) {
        host_->StartAgain();
        PackageFields fields = Version(version);
        fields.Options.StartMenu.Enabled = startMenu_;
        WriteInstaller(fields);
        host_->SetExecutablePath("C:\\dist\\setup.exe");
        host_->SetArguments({"/S", "/D=C:\\up"});
        host_->SetArgumentsText("/S /D=C:\\up");
        return RunStub(*host_, [] { return -1; });
    }

    // Every file and folder of the simulated machine but the temporary folder (where a failed
    // run leaves its log) and the installers' folder, and the whole registry.
    std::string Machine() const {
        std::string all;
        const std::string temp = Posix(kTemp);
        const std::string installers = Posix("C:\\dist");
        for (const auto& [path, bytes] : Disk()) {
            if (path.rfind(temp, 0) == 0 || path.rfind(installers, 0) == 0) continue;
            all += path + " " + std::to_string(bytes.size()) + " " +
                   std::to_string(std::hash<std::string>{}(bytes)) + "\n";
        }
        return all + host_->OwnRegistry().Contents();
    }

    std::string Log() const { return ReadFile(kLog); }
    bool startMenu_ = false;  // the packages ask for a Start menu link
    std::string ErrorText() const {
        std::string text;
        for (const Text& line : host_->ErrorLines()) text += line.str() + "\n";
        return text;
    }
};

// The table: a failure at each step of the run, into a fresh folder and over the first
// version, each ending with the machine exactly as before the run.
TEST_F(InstallRollbackTest, AFailureAtAnyStepLeavesEveryFileAndTheRegistryAsBefore) {
    // Renames a run of the second version makes: over the first version, each earlier file
    // aside and the new one in (four), and the new file in; fresh, one each.
    struct Step {
        const char* name;
        std::function<void(SimHost&, bool upgrade)> inject;
        bool logged = true;  // a full disk has no room for the log either
    };
    const std::vector<Step> steps = {
        {"the first member (disk full)", [](SimHost& host, bool) { host.FailWritesAfter(1000); },
         false},
        {"a middle member (disk full)",
         [](SimHost& host, bool) { host.FailWritesAfter(2 * kMemberSize + 1000); }, false},
        {"the last member (its rename refused)",
         [](SimHost& host, bool upgrade) {
             host.FailRenamesAfter(upgrade ? 8 : 4, kErrorAccessDenied);
         }},
        {"after the link (the uninstaller)",
         [](SimHost& host, bool upgrade) {
             // Over version 1 the earlier link is renamed aside too (the tenth).
             host.FailRenamesAfter(upgrade ? 10 : 5, kErrorAccessDenied);
         }},
        {"after the entry (its values refused)",
         [](SimHost& host, bool) {
             host.OwnRegistry().FailCalls(RegistryCallKind::SetValue,
                                          static_cast<int32_t>(kErrorAccessDenied));
         }},
    };
    for (const bool upgrade : {false, true}) {
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(step.name) + (upgrade ? ", over version 1" : ", fresh"));
            TearDown();
            SetUp();
            if (upgrade) {
                ASSERT_EQ(InstallSilently('1'), kExitSuccess);
            }
            const std::string before = Machine();
            step.inject(*host_, upgrade);
            EXPECT_EQ(InstallSilently('2'), kExitFailed);
            host_->FailWritesAfter(-1);
            host_->FailRenamesAfter(-1, 0);
            host_->OwnRegistry().FailCalls(RegistryCallKind::SetValue, 0);
            EXPECT_EQ(Machine(), before);
            // Said on standard error and in the log: the earlier state is back.
            EXPECT_NE(ErrorText().find("所有改动均已撤销"), std::string::npos) << ErrorText();
            if (step.logged) {
                EXPECT_NE(Log().find(TextToUtf8(Text("所有改动均已撤销"))), std::string::npos);
            }
        }
    }
}

// The Start menu link is part of the run: a failure after it (the entry refused) removes the
// link and the folder made for it, or puts back the earlier version's link; a run killed
// after it is taken back by the next one from the journal.
// The run looks up only what it does not know. A file bound for a folder the run made
// itself has nothing beside it: neither its place nor its staged name is looked up. One bound
// for a folder that was there is, since anything may stand there. And every file takes its
// last attributes through the handle it was written through, never by its path again.
TEST_F(InstallRollbackTest, OnlyFilesOfFoldersThatWereThereAreLookedUp) {
    struct Case {
        const char* what;
        bool versionOneFirst;
        std::vector<std::string> lookedUp;     // destinations looked up before staging
        std::vector<std::string> notLookedUp;  // destinations the run knew empty
    };
    const Case cases[] = {
        {"a new installation", false, {},
         {"C:\\up\\Up\\b.bin", "C:\\up\\Up\\z.txt", "C:\\up\\Up\\new\\n.txt"}},
        {"version 2 over version 1", true, {"C:\\up\\Up\\b.bin", "C:\\up\\Up\\z.txt"},
         {"C:\\up\\Up\\new\\n.txt"}},
    };
    const std::vector<std::string> members = {"C:\\up\\Up\\a.txt", "C:\\up\\Up\\b.bin",
                                              "C:\\up\\Up\\m.txt", "C:\\up\\Up\\z.txt",
                                              "C:\\up\\Up\\new\\n.txt"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        if (c.versionOneFirst) {
            ASSERT_EQ(InstallSilently('1'), kExitSuccess);
        }
        std::multiset<std::string> existsCalls;
        std::vector<std::string> attributeCalls;
        host_->OnFileCall([&](const char* call, const Text& path) {
            if (std::string(call) == "FileExists") existsCalls.insert(path.str());
            if (std::string(call) == "SetFileAttributesOf") attributeCalls.push_back(path.str());
        });
        ASSERT_EQ(InstallSilently('2'), kExitSuccess) << ErrorText();
        host_->OnFileCall(nullptr);

        for (const std::string& path : c.lookedUp) EXPECT_EQ(existsCalls.count(path), 1u) << path;
        for (const std::string& path : c.notLookedUp) EXPECT_EQ(existsCalls.count(path), 0u) << path;
        // Staged names of a known folder are not looked up either: the payload's five files
        // take the transaction's first five numbers ("~setup-TAG-N.new"); the uninstaller's
        // files, placed after the payload is in place, are looked up.
        for (const std::string& path : existsCalls) {
            if (!path.ends_with(".new")) continue;
            EXPECT_EQ(path.rfind("C:\\up\\Up\\new\\", 0), std::string::npos) << path;
            const size_t dash = path.rfind('-');
            const int n = std::stoi(path.substr(dash + 1));
            if (!c.versionOneFirst) {
                EXPECT_GE(n, 5) << path;
            }
        }
        for (const std::string& path : attributeCalls) {
            EXPECT_FALSE(path.ends_with(".new")) << path;
            EXPECT_EQ(std::find(members.begin(), members.end(), path), members.end()) << path;
        }
        for (const std::string& path : members) {
            EXPECT_EQ(host_->AttributesOf(Text(path)), 0x80u) << path;  // FILE_ATTRIBUTE_NORMAL
        }
        EXPECT_EQ(ReadFile("C:\\up\\Up\\m.txt"), Content('2', 'm'));
        EXPECT_EQ(ReadFile("C:\\up\\Up\\new\\n.txt"), Content('2', 'n'));
    }
}

TEST_F(InstallRollbackTest, TheStartMenuLinkAndItsFolderGoBackWithTheRun) {
    startMenu_ = true;
    for (const bool upgrade : {false, true}) {
        SCOPED_TRACE(upgrade ? "over version 1" : "fresh");
        TearDown();
        SetUp();
        startMenu_ = true;
        MakeFolder(kTarget);  // made by none of the runs below
        if (upgrade) {
            ASSERT_EQ(InstallSilently('1'), kExitSuccess);
            ASSERT_NE(ReadFile(std::string(kMenuFolder) + "\\Up.lnk").find("Up 1"), std::string::npos);
        }
        const std::string before = Machine();
        host_->OwnRegistry().FailCalls(RegistryCallKind::SetValue,
                                       static_cast<int32_t>(kErrorAccessDenied));
        EXPECT_EQ(InstallSilently('2'), kExitFailed);
        host_->OwnRegistry().FailCalls(RegistryCallKind::SetValue, 0);
        EXPECT_EQ(Machine(), before);
        EXPECT_EQ(Exists(kMenuFolder), upgrade);

        // Killed at the first file call once the link is made: the next run takes the
        // killed one back from the journal before it does anything (and fails at once, on a
        // full disk).
        struct Killed {};
        const std::string link = std::string(kMenuFolder) + "\\Up.lnk";
        bool linked = false;
        host_->OnFileCall([&](const char*, const Text&) {
            linked = Exists(link) && ReadFile(link).find("Up 2") != std::string::npos;
            if (linked) throw Killed{};
        });
        EXPECT_THROW(InstallSilently('2'), Killed);
        host_->OnFileCall(nullptr);
        ASSERT_TRUE(linked);
        EXPECT_NE(Machine(), before);
        host_->FailWritesAfter(1000);
        EXPECT_EQ(InstallSilently('2'), kExitFailed);
        host_->FailWritesAfter(-1);
        EXPECT_EQ(Machine(), before);
    }
}

// The run a user saw: version 2 over version 1 while another program holds one of its files.
TEST_F(InstallRollbackTest, AHeldFileFailsTheUpdateWhichLeavesVersionOneWholeAndSaysWhy) {
    ASSERT_EQ(InstallSilently('1'), kExitSuccess);
    const std::string before = Machine();
    host_->HoldFile("C:\\up\\Up\\m.txt");
    const int64_t started = host_->NowMs();
    EXPECT_EQ(InstallSilently('2'), kExitFailed);
    EXPECT_EQ(Machine(), before);
    EXPECT_EQ(ReadFile("C:\\up\\Up\\a.txt"), Content('1', 'a'));
    EXPECT_EQ(ReadFile("C:\\up\\Up\\z.txt"), Content('1', 'z'));
    // The held file was tried again for a while before the run failed.
    EXPECT_GE(host_->NowMs() - started, 2000);

    const std::string said = ErrorText();
    EXPECT_NE(said.find("文件被其他程序占用：C:\\up\\Up\\m.txt"), std::string::npos) << said;
    EXPECT_NE(said.find("is held by another program"), std::string::npos) << said;
    EXPECT_NE(said.find(kLog), std::string::npos) << said;
    const std::string log = Log();
    EXPECT_EQ(log.rfind("\xEF\xBB\xBF", 0), 0u);  // UTF-8, marked
    EXPECT_NE(log.find("C:\\up\\Up\\m.txt is held by another program"), std::string::npos) << log;

    // Once the program lets go, the same installer updates every file. They reach the disk
    // together, by one flush of the volume before the journal says the run is done, not one
    // file at a time (the journal, the uninstaller and its record are written through on
    // their own).
    host_->ReleaseFile("C:\\up\\Up\\m.txt");
    const int volumeFlushes = host_->VolumeFlushCount();
    const int fileFlushes = host_->FlushCount();
    EXPECT_EQ(InstallSilently('2'), kExitSuccess);
    EXPECT_EQ(host_->VolumeFlushCount(), volumeFlushes + 1);
    EXPECT_LE(host_->FlushCount() - fileFlushes, 9);
    for (const char name : {'a', 'b', 'm', 'z'}) {
        EXPECT_EQ(ReadFile(std::string("C:\\up\\Up\\") + name + (name == 'b' ? ".bin" : ".txt")),
                  Content('2', name));
    }
    // No backup, no staged file, no journal stays after a success.
    for (const auto& [path, bytes] : Disk()) {
        EXPECT_EQ(path.find("~setup-"), std::string::npos) << path;
    }
}

// A host that fails one kind of call on paths holding a given part, giving the failure a
// host of its own would: here a Chinese Windows, whose words no table of codes holds.
class WordyHost final : public ForwardingHost {
  public:
    WordyHost(Host& inner, std::string operation, std::string pathPart, HostFailure failure)
        : ForwardingHost(inner),
          operation_(std::move(operation)),
          pathPart_(std::move(pathPart)),
          failure_(std::move(failure)) {}

    std::unique_ptr<HostFile> CreateFileForWriting(const Text& path, uint32_t attributes) override {
        if (Fails("create", path)) return nullptr;
        return ForwardingHost::CreateFileForWriting(path, attributes);
    }
    bool CreateFolder(const Text& path) override {
        return !Fails("folder", path) && ForwardingHost::CreateFolder(path);
    }
    bool RenameFile(const Text& from, const Text& to, bool replace) override {
        return !Fails("rename", to) && ForwardingHost::RenameFile(from, to, replace);
    }
    HostFailure LastFailure() const override {
        return failed_ ? failure_ : ForwardingHost::LastFailure();
    }

  private:
    bool Fails(const char* operation, const Text& path) {
        failed_ = operation_ == operation && path.str().find(pathPart_) != std::string::npos;
        return failed_;
    }
    std::string operation_;
    std::string pathPart_;
    HostFailure failure_;
    bool failed_ = false;
};

// What the host says of a failure reaches standard error of an unattended run, and the log,
// in the host's own words and with its code: never words made up again from the code.
TEST_F(InstallRollbackTest, AHostsOwnWordsForAFailureReachStandardErrorAndTheLogUnchanged) {
    struct Case {
        const char* operation;
        const char* pathPart;
        HostFailure failure;
        std::string said;  // the cause as the run tells it
    };
    const HostFailure denied{FailureKind::Denied, kErrorAccessDenied, "拒绝访问。", {}};
    const HostFailure gone{FailureKind::Other, kErrorNetNameDeleted, "指定的网络名不再可用。", {}};
    const Case cases[] = {
        {"create", ".new", denied, " can't be created: 拒绝访问。 (error 5)"},
        {"folder", "\\Up\\new", denied, "folder C:\\up\\Up\\new"},
        {"rename", "\\Up\\new\\n.txt", gone,
         "file C:\\up\\Up\\new\\n.txt can't be put in place: 指定的网络名不再可用。 (error 64)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.pathPart);
        TearDown();
        SetUp();
        WordyHost wordy(*host_, c.operation, c.pathPart, c.failure);
        host_->StartAgain();
        WriteInstaller(Version('2'));
        host_->SetArguments({"/S", "/D=C:\\up"});
        host_->SetArgumentsText("/S /D=C:\\up");
        EXPECT_EQ(RunStub(wordy, [] { return -1; }), kExitFailed);

        const std::string said = ErrorText();
        const std::string words = c.failure.reason + " (error " +
                                  std::to_string(c.failure.code) + ")";
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_NE(said.find(words), std::string::npos) << said;
        const std::string log = Log();
        EXPECT_NE(log.find(TextToUtf8(Text(c.said))), std::string::npos) << log;
        EXPECT_NE(log.find(TextToUtf8(Text(words))), std::string::npos) << log;
    }
}

// The journal lives in the software's folder; a payload that keeps its files elsewhere (and
// has no uninstaller) finds no such folder left after it.
TEST_F(InstallRollbackTest, ASoftwareFolderMadeOnlyForTheJournalGoesWithIt) {
    PackageFields fields = Version('1');
    fields.PayloadZip = ByteBlock(BuildZip({TestMember::File("tool.txt", "tool")}));
    fields.Options.Uninstall.Enabled = false;
    host_->StartAgain();
    WriteInstaller(fields);
    host_->SetArguments({"/S", "/D=C:\\up"});
    host_->SetArgumentsText("/S /D=C:\\up");
    EXPECT_EQ(RunStub(*host_, [] { return -1; }), kExitSuccess);
    EXPECT_EQ(ReadFile("C:\\up\\tool.txt"), "tool");
    EXPECT_FALSE(Exists(kFolder));
}

TEST_F(InstallRollbackTest, AFolderWhereAFileGoesRefusesTheRunBeforeAnythingIsWritten) {
    MakeFolder("C:\\up\\Up\\m.txt");
    const std::string before = Machine();
    EXPECT_EQ(InstallSilently('2'), kExitFailed);
    EXPECT_EQ(Machine(), before);
    EXPECT_NE(Log().find("C:\\up\\Up\\m.txt can't be replaced"), std::string::npos) << Log();
}

TEST_F(InstallRollbackTest, APayloadLargerThanTheFreeSpaceWritesNothing) {
    host_->SetFreeBytes(3 * kMemberSize);
    const std::string before = Machine();
    EXPECT_EQ(InstallSilently('2'), kExitFailed);
    EXPECT_EQ(Machine(), before);
    EXPECT_FALSE(Exists(kTarget));
    EXPECT_NE(ErrorText().find("磁盘空间不足！需要 1 MB，目标磁盘只有 0 MB 可用。"), std::string::npos)
        << ErrorText();
    EXPECT_NE(Log().find("bytes free"), std::string::npos) << Log();

    host_->SetFreeBytes(5 * kMemberSize + 5);
    EXPECT_EQ(InstallSilently('2'), kExitSuccess);
}

// The user closes the window once the files are in place, before the link and the entry: the
// shut-down takes the run back.
TEST_F(InstallRollbackTest, ClosingTheWindowHalfWayTakesTheRunBack) {
    ASSERT_EQ(InstallSilently('1'), kExitSuccess);
    const std::string before = Machine();
    host_->StartAgain();
    WriteInstaller(Version('2'));
    host_->SetExecutablePath("C:\\dist\\setup.exe");
    host_->SetArguments({});
    bool closedAfterFilesWereIn = false;
    Run([&] {
        ToInstallPage();
        window_->SetText(kPathBox, Text("C:\\up\\"));
        // In the wait of the status line that follows the files put in place.
        host_->After(35, [&] {
            closedAfterFilesWereIn = ReadFile("C:\\up\\Up\\a.txt") == Content('2', 'a');
            window_->Close();
        });
        ASSERT_TRUE(window_->Click(kAccept));
    });
    EXPECT_TRUE(closedAfterFilesWereIn);
    EXPECT_EQ(Machine(), before);
    EXPECT_NE(Log().find(TextToUtf8(Text("安装在完成之前被取消。"))), std::string::npos) << Log();
}

// The process stops half-way (killed, or the machine lost power): nothing can take the run
// back then. The next run of an installer of the software into the folder does, first.
TEST_F(InstallRollbackTest, AKilledRunIsTakenBackByTheNextRunBeforeItDoesAnythingElse) {
    struct Kill {
        const char* name;
        const char* call;
        int nth;        // the nth such call (from 1) never returns
        bool tookBack;  // the next run takes the killed one back (else: finishes it)
    };
    // Over version 1, the renames are: each earlier file aside and the new one in (1 to 8),
    // the new file in (9), the earlier link aside (10), the earlier uninstaller aside (11)
    // and the new one in (12); then the entry, then the backups go.
    const std::vector<Kill> kills = {
        {"while the members are written", "CreateFileForWriting", 3, true},
        {"between putting an earlier file aside and the new one in", "RenameFile", 4, true},
        {"after the link, before the uninstaller", "RenameFile", 11, true},
        {"after the entry, while the backups go", "RemoveFile", 1, false},
    };
    struct Killed {};
    for (const Kill& kill : kills) {
        SCOPED_TRACE(kill.name);
        TearDown();
        SetUp();
        ASSERT_EQ(InstallSilently('1'), kExitSuccess);
        const std::string before = Machine();
        int calls = 0;
        host_->OnFileCall([&](const char* call, const Text&) {
            if (std::string(call) == kill.call && ++calls == kill.nth) throw Killed{};
        });
        EXPECT_THROW(InstallSilently('2'), Killed);
        host_->OnFileCall(nullptr);
        ASSERT_TRUE(Exists(kJournal));

        if (kill.tookBack) {
            // The next run fails at once (a full disk) once it has taken the killed one back:
            // what it leaves is the machine as before the killed run.
            EXPECT_NE(Machine(), before);
            host_->FailWritesAfter(1000);
            EXPECT_EQ(InstallSilently('2'), kExitFailed);
            host_->FailWritesAfter(-1);
            EXPECT_EQ(Machine(), before);
            EXPECT_NE(ErrorText().find("上次安装没有完成"), std::string::npos) << ErrorText();
        }
        // A run that is not cut off installs version 2 whole, and leaves nothing of its own.
        EXPECT_EQ(InstallSilently('2'), kExitSuccess);
        EXPECT_EQ(ReadFile("C:\\up\\Up\\m.txt"), Content('2', 'm'));
        EXPECT_EQ(ReadFile("C:\\up\\Up\\new\\n.txt"), Content('2', 'n'));
        for (const auto& [path, bytes] : Disk()) {
            EXPECT_EQ(path.find("~setup-"), std::string::npos) << path;
        }
    }
}

// The uninstaller also finishes an interrupted installation first: what it then removes is
// the installation as it stood.
TEST_F(InstallRollbackTest, TheUninstallerTakesAKilledRunBackFirst) {
    ASSERT_EQ(InstallSilently('1'), kExitSuccess);
    struct Killed {};
    int renames = 0;
    host_->OnFileCall([&](const char* call, const Text&) {
        if (std::string(call) == "RenameFile" && ++renames == 5) throw Killed{};
    });
    EXPECT_THROW(InstallSilently('2'), Killed);
    host_->OnFileCall(nullptr);
    host_->StartAgain();
    host_->SetExecutablePath("C:\\up\\Up\\uninstall.exe");
    host_->SetArguments({"/S"});
    EXPECT_EQ(RunStub(*host_, [] { return -1; }), kExitSuccess);
    // Only the uninstaller and its record stay, for its clean-up copy; nothing of the killed
    // run either.
    EXPECT_EQ(Disk().count(Posix("C:\\up\\Up\\uninstall.exe")), 1u);
    for (const auto& [path, bytes] : Disk()) {
        if (path.rfind(Posix(kFolder) + "/", 0) == 0 && path != Posix(kFolder) + "/") {
            EXPECT_TRUE(path == Posix("C:\\up\\Up\\uninstall.exe") ||
                        path == Posix("C:\\up\\Up\\uninstall.dat"))
                << path;
        }
    }
    EXPECT_FALSE(host_->OwnRegistry().HasKey(kRootLocalMachine, kEntry));
}

// The journal lies in a folder its writer may share with others: one written by another
// user acts only inside the software's folder, on names of its own form.
TEST_F(InstallRollbackTest, AForgedJournalTouchesNothingOutsideTheSoftwareFolder) {
    ASSERT_EQ(InstallSilently('1'), kExitSuccess);
    WriteFile("C:\\other.txt", "someone's");
    WriteFile("C:\\up\\Up\\~setup-0000abcd-1.old", "planted");
    WriteFile("C:\\Users\\Public\\Desktop\\Other.lnk", "someone's link");
    MakeFolder("C:\\Empty");
    MakeFolder(kMenuFolder);
    ASSERT_TRUE(host_->CreateShortcut(std::string(kMenuFolder) + "\\Other.lnk", "C:\\other.txt", "", ""));
    WriteFile(kJournal,
              "setup-journal\t1\t0000abcd\n"
              "file\t0\t0\tC:\\other.txt\n"
              "file\t1\t1\tC:\\up\\..\\other.txt\n"
              "folder\tC:\\Users\n"
              "commit\n"
              "link\t0\tC:\\Users\\Public\\Desktop\\Other.lnk\n"
              "linkfolder\tC:\\Empty\n"
              "link\t0\t" + std::string(kMenuFolder) + "\\Other.lnk\n");
    EXPECT_EQ(InstallSilently('2'), kExitSuccess);
    EXPECT_EQ(ReadFile("C:\\other.txt"), "someone's");
    EXPECT_EQ(ReadFile("C:\\Users\\Public\\Desktop\\Other.lnk"), "someone's link");
    EXPECT_TRUE(Exists("C:\\Users"));
    EXPECT_TRUE(Exists("C:\\Empty"));
    EXPECT_TRUE(Exists(std::string(kMenuFolder) + "\\Other.lnk"));
    EXPECT_EQ(ReadFile("C:\\up\\Up\\a.txt"), Content('2', 'a'));
}

// The installer's own file on a share that drops (or a drive pulled out) from its Nth read on,
// for every read an unattended run makes: at start-up the package is refused as a file that
// can no longer be read (not as damaged), later the run fails with that cause and is taken
// back; either way the machine is as before and standard error says why, in the system's
// words.
TEST_F(InstallRollbackTest, TheInstallerFileFailingAnyReadEndsTheRunCleanlyAndSaysSo) {
    // The reads start-up makes, and those of a whole run.
    WriteInstaller(Version('2'));
    host_->FailExecutableReadsFrom(0);
    IsUninstaller(*host_);
    PackageFields read;
    ASSERT_TRUE(ReadSetupPackage(*host_, read));
    const int64_t startUpReads = host_->ExecutableViewsRead();
    host_->FailExecutableReadsFrom(0);
    ASSERT_EQ(InstallSilently('2'), kExitSuccess);
    const int64_t allReads = host_->ExecutableViewsRead();
    ASSERT_GT(allReads, startUpReads);  // the extraction and the uninstaller read it too

    const std::string words = "the network name is no longer available";
    for (const bool upgrade : {false, true}) {
        for (int64_t nth = 1; nth <= allReads; ++nth) {
            SCOPED_TRACE("read " + std::to_string(nth) +
                         (upgrade ? ", over version 1" : ", fresh"));
            TearDown();
            SetUp();
            if (upgrade) {
                ASSERT_EQ(InstallSilently('1'), kExitSuccess);
            }
            const std::string before = Machine();
            host_->FailExecutableReadsFrom(nth);
            const bool atStartUp = nth <= startUpReads;
            EXPECT_EQ(InstallSilently('2'), atStartUp ? kExitRefused : kExitFailed);
            EXPECT_EQ(Machine(), before);
            const std::string said = ErrorText();
            EXPECT_NE(said.find("安装程序文件已无法读取：" + words), std::string::npos) << said;
            EXPECT_EQ(said.find("损坏"), std::string::npos) << said;
            if (!atStartUp) {
                EXPECT_NE(said.find("所有改动均已撤销"), std::string::npos) << said;
                const std::string cause =
                    "the installer file can no longer be read: " + words + " (error 64)";
                EXPECT_NE(said.find(cause), std::string::npos) << said;
                EXPECT_NE(Log().find(cause), std::string::npos) << Log();
            }
        }
    }
}

}  // namespace
}  // namespace setup::testing
