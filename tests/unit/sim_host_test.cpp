// The simulated host: the Windows rules that later tests lean on (paths, FileExists,
// file replacement), the virtual clock with events inside a wait, and the recordings.
#include "support/sim/sim_host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "text/wide_text.h"

namespace setup {

void PrintTo(const Text& text, std::ostream* out) { *out << '"' << text.str() << '"'; }

namespace {

namespace fs = std::filesystem;

std::string ReadPosixFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

class SimHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/sim-host-test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        host_ = std::make_unique<SimHost>(root_);
    }
    void TearDown() override {
        host_.reset();
        fs::remove_all(root_);
    }
    // A file below drive C: given by its POSIX path relative to <root>/C.
    void MakeFile(const std::string& relative, const std::string& content = "x") {
        fs::path path = fs::path(root_) / "C" / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    void MakeFolder(const std::string& relative) {
        fs::create_directories(fs::path(root_) / "C" / relative);
    }
    std::string C(const std::string& relative) { return root_ + "/C/" + relative; }

    std::string root_;
    std::unique_ptr<SimHost> host_;
};

TEST_F(SimHostTest, PathsMapOntoDriveFoldersWithWindowsRules) {
    MakeFolder("Work/Sub");
    MakeFolder("Program Files");
    ASSERT_TRUE(host_->SetCurrentFolder("C:\\Work"));
    struct Case {
        const char* path;
        const char* full;
    } cases[] = {
        {"C:\\a\\b.txt", "C:\\a\\b.txt"},
        {"c:/a/b.txt", "C:\\a\\b.txt"},  // "/" separates too; drive letter any case
        {"x.txt", "C:\\Work\\x.txt"},    // relative to the current folder
        {"Sub\\..\\..\\y", "C:\\y"},     // ".." applied to the text
        {"\\..\\..\\z", "C:\\z"},        // never above the root
        {"\\top", "C:\\top"},            // root of the current drive
        {"C:rel", "C:\\Work\\rel"},      // drive-relative, current drive
        {"D:rel", "D:\\rel"},            // drive-relative, other drive: its root
        {"C:\\PROGRAM FILES\\x", "C:\\Program Files\\x"},  // existing parts keep their case
        {"C:\\", "C:\\"},
        {"C:\\Work\\.\\Sub\\", "C:\\Work\\Sub\\"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host_->FullPath(c.path), Text(c.full)) << c.path;
    }
    EXPECT_EQ(host_->PosixPath("C:\\Program Files\\x"), C("Program Files/x"));
    EXPECT_EQ(host_->PosixPath("d:\\q"), root_ + "/D/q");
    for (const char* refused : {"", "\\\\server\\share\\x", "1:\\x", "\\\\server"}) {
        EXPECT_EQ(host_->FullPath(refused), Text()) << refused;
    }
    EXPECT_EQ(host_->GetCurrentFolder(), Text("C:\\Work"));
    EXPECT_FALSE(host_->SetCurrentFolder("C:\\Missing"));
}

// A drive the user mapped to a share: its files are the share's, by either name, as long as
// the process runs in the user's own logon session; an elevated process has the share's name
// only.
TEST_F(SimHostTest, AMappedNetworkDriveIsTheShareAndOnlyTheUsersOwnSessionSeesTheLetter) {
    EXPECT_FALSE(host_->MapNetworkDrive('Z', "\\\\server"));  // no share named
    ASSERT_TRUE(host_->MapNetworkDrive('z', "\\\\Server\\Apps\\"));
    ASSERT_TRUE(host_->CreateFolder("Z:\\Tools"));
    ASSERT_TRUE(host_->WriteBytesToFile("Z:\\Tools\\a.txt", ByteBlock(std::string("a"))));
    struct Case {
        const char* path;
        const char* universal;  // what the user's own process makes of it
    } cases[] = {
        {"Z:\\Tools\\a.txt", "\\\\Server\\Apps\\Tools\\a.txt"},
        {"z:/Tools", "\\\\Server\\Apps/Tools"},
        {"Z:", "\\\\Server\\Apps"},
        {"Z:Tools", "Z:Tools"},  // relative to Z:'s current folder: left as it is
        {"\\\\SERVER\\apps\\x", "\\\\SERVER\\apps\\x"},
        {"C:\\Tools", "C:\\Tools"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host_->UniversalPathOf(c.path), Text(c.universal)) << c.path;
    }
    EXPECT_EQ(host_->FullPath("Z:\\Tools\\a.txt"), Text("Z:\\Tools\\a.txt"));
    EXPECT_EQ(host_->FullPath("\\\\server\\APPS\\Tools\\a.txt"),
              Text("\\\\Server\\Apps\\Tools\\a.txt"));
    EXPECT_EQ(host_->FullPath("\\\\server\\other\\x"), Text()) << "a share nobody mapped";
    EXPECT_TRUE(host_->FileExists("\\\\server\\apps\\Tools\\a.txt"));
    EXPECT_EQ(host_->PosixPath("\\\\server\\apps\\Tools\\a.txt"),
              host_->PosixPath("Z:\\Tools\\a.txt"));

    host_->SetElevated(true);
    EXPECT_FALSE(host_->FileExists("Z:\\Tools\\a.txt"));
    EXPECT_FALSE(host_->CreateFolder("Z:\\Tools\\New"));
    EXPECT_EQ(host_->LastFailure().kind, FailureKind::NotFound);
    EXPECT_EQ(host_->UniversalPathOf("Z:\\Tools"), Text("Z:\\Tools")) << "no mapping to tell";
    EXPECT_TRUE(host_->FileExists("\\\\Server\\Apps\\Tools\\a.txt"));
    ASSERT_TRUE(host_->CreateFolder("\\\\Server\\Apps\\Tools\\New"));
    host_->SetElevated(false);
    EXPECT_TRUE(host_->FileExists("Z:\\Tools\\New"));
}

TEST_F(SimHostTest, TrailByteThatLooksLikeBackslashIsNoSeparator) {
    // "\x81\x5C" is one double-byte character in code page 936.
    const std::string name = "\x81\x5C";
    MakeFile(name + "/inner.txt");
    EXPECT_TRUE(host_->FileExists(Text("C:\\" + name + "\\inner.txt")));
    EXPECT_EQ(host_->PosixPath(Text("C:\\" + name)), C(name));
    EXPECT_TRUE(host_->FileExists(Text("C:\\" + name)));  // no trailing separator seen
    EXPECT_TRUE(host_->WriteBytesToFile(Text("C:\\a\x81|.txt"), ByteBlock(std::string("1"))))
        << "a trail byte 0x7C is no refused character";
}

TEST(AnsiPath, BackslashAndFileNameAreFoundCharacterWise) {
    const LeadByteTest gbk = IsCodePage936LeadByte;
    struct Case {
        const char* path;
        bool endsWithBackslash;
        const char* fileName;
    } cases[] = {
        {"C:\\Users\\", true, ""},
        {"C:\\Users", false, "Users"},
        {"C:\\\x81\x5C", false, "\x81\x5C"},  // a trail byte 0x5C
        {"C:\\\x81\x5C\\", true, ""},
        {"C:\\a\\\x81\x5C\x81\x5C", false, "\x81\x5C\x81\x5C"},
        {"a/b", false, "b"},
        {"", false, ""},
        {"\x81", false, "\x81"},  // a lead byte at the end stands alone
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EndsWithBackslash(c.path, gbk), c.endsWithBackslash) << c.path;
        EXPECT_EQ(FileNamePart(c.path, gbk), std::string_view(c.fileName)) << c.path;
    }
}

TEST_F(SimHostTest, FileExistsAsFindFirstFile) {
    MakeFile("Program Files/App/app.exe");
    MakeFolder("Empty");
    struct Case {
        const char* path;
        bool exists;
    } cases[] = {
        {"C:\\Program Files", true},  // a folder counts
        {"C:\\Program Files\\App\\app.exe", true},
        {"c:\\program files\\APP\\App.EXE", true},  // letter case does not matter
        {"C:\\Program Files\\App\\missing.exe", false},
        {"C:\\Program Files\\", false},  // trailing separator
        {"C:\\", false},                 // drive root
        {"C:", false},
        {"D:\\", false},
        {"", false},
        {"C:\\Program Files\\App\\*.exe", true},
        {"C:\\Program Files\\App\\a?p.*", true},
        {"C:\\Program Files\\App\\*.dll", false},
        {"C:\\Program*", true},  // wildcards at the root, without dot entries
        {"C:\\*\\App", false},   // a wildcard before the last part finds nothing
        {"C:\\Empty\\*", true},  // "." of a folder below the root
        {"C:\\Empty\\x*", false},
        {"C:\\Nowhere\\*", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host_->FileExists(c.path), c.exists) << c.path;
    }
}

TEST_F(SimHostTest, WildcardMatching) {
    const LeadByteTest gbk = IsCodePage936LeadByte;
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"*", "anything", true},    {"*.*", "noext", true},     {"*.txt", "A.TXT", true},
        {"a*b*c", "aXbYbZc", true}, {"a*b*c", "aXbYbZ", false}, {"?", "", false},
        {"??", "\x81\x41", false},  {"?", "\x81\x41", true},    {"\x81\x41", "\x81\x61", false},
        {"*x", "xx", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchesWildcard(c.pattern, c.name, gbk), c.matches)
            << c.pattern << " / " << c.name;
    }
}

TEST_F(SimHostTest, WriteReplaceAndRemoveFollowWindows) {
    MakeFolder("T");
    const ByteBlock payload(std::string("PK\x03\x04 and \0 zero", 15));
    EXPECT_TRUE(host_->WriteBytesToFile("C:\\T\\a.zip", payload));
    EXPECT_EQ(ReadPosixFile(C("T/a.zip")), std::string(payload.view()));
    EXPECT_TRUE(host_->WriteBytesToFile("C:\\T\\a.zip", ByteBlock(std::string("short"))));
    EXPECT_EQ(ReadPosixFile(C("T/a.zip")), "short");  // truncated, not overlaid

    struct Refused {
        const char* path;
        const char* why;
    } refused[] = {
        {"", "empty path"},
        {"C:\\Missing\\a.zip", "no folder is created"},
        {"C:\\T\\", "a folder path"},
        {"C:\\T", "an existing folder"},
        {"C:\\T\\a<b.zip", "a character Windows refuses"},
        {"C:\\T\\a?.zip", "a wildcard"},
        {"\\\\server\\x", "UNC"},
    };
    for (const Refused& r : refused) {
        EXPECT_FALSE(host_->WriteBytesToFile(r.path, payload)) << r.why;
    }

    // Read-only: neither replaced nor removed until its attributes are normal again.
    ASSERT_TRUE(host_->SetFileAttributesOf("C:\\T\\a.zip", kFileAttributeReadOnly));
    EXPECT_FALSE(host_->WriteBytesToFile("C:\\T\\a.zip", payload));
    EXPECT_FALSE(host_->RemoveFile("C:\\T\\a.zip"));
    ASSERT_TRUE(host_->SetFileAttributesOf("C:\\T\\a.zip", kFileAttributeNormal));
    EXPECT_TRUE(host_->RemoveFile("C:\\T\\a.zip"));
    EXPECT_FALSE(host_->FileExists("C:\\T\\a.zip"));
    EXPECT_FALSE(host_->RemoveFile("C:\\T\\a.zip"));
    EXPECT_FALSE(host_->RemoveFile("C:\\T"));  // DeleteFileA removes no folder
    EXPECT_FALSE(host_->SetFileAttributesOf("C:\\T\\a.zip", kFileAttributeNormal));

    // Hidden: replaced only by a file created with the same attribute.
    ASSERT_TRUE(host_->WriteBytesToFile("C:\\T\\h.txt", payload));
    ASSERT_TRUE(host_->SetFileAttributesOf("C:\\T\\h.txt", kFileAttributeHidden));
    EXPECT_EQ(host_->CreateFileForWriting("C:\\T\\h.txt", kFileAttributeNormal), nullptr);
    EXPECT_NE(host_->CreateFileForWriting("C:\\T\\h.txt", kFileAttributeHidden), nullptr);
    EXPECT_EQ(host_->AttributesOf("C:\\T\\h.txt"), kFileAttributeHidden);
    EXPECT_EQ(host_->AttributesOf("C:\\T"), kFileAttributeDirectory);
    EXPECT_EQ(host_->AttributesOf("C:\\T\\none"), kNoFileAttributes);
}

TEST_F(SimHostTest, FoldersAndOpenFiles) {
    EXPECT_TRUE(host_->CreateFolder("C:\\A"));
    EXPECT_TRUE(host_->CreateFolder("C:\\A\\B\\"));  // a trailing separator is accepted
    EXPECT_FALSE(host_->CreateFolder("C:\\A"));      // exists
    EXPECT_FALSE(host_->CreateFolder("C:\\X\\Y"));   // one level only
    EXPECT_FALSE(host_->CreateFolder("C:\\"));
    EXPECT_FALSE(host_->CreateFolder("Q:\\A"));  // a drive that is not there

    std::unique_ptr<HostFile> out = host_->CreateFileForWriting("C:\\A\\B\\f.bin", 0x20);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->Write("hello world", 11), 11);
    // No sharing while it is open for writing.
    EXPECT_EQ(host_->OpenFileForReading("C:\\A\\B\\f.bin"), nullptr);
    EXPECT_FALSE(host_->RemoveFile("C:\\A\\B\\f.bin"));
    const FileTime time = 132000000000000000ULL;  // 2019-04-18
    EXPECT_TRUE(out->SetTimes(time + 1, time + 2, time));
    out.reset();

    std::unique_ptr<HostFile> in = host_->OpenFileForReading("c:\\a\\b\\F.BIN");
    ASSERT_NE(in, nullptr);
    EXPECT_NE(host_->OpenFileForReading("C:\\A\\B\\f.bin"), nullptr);  // readers share
    char buffer[16] = {};
    EXPECT_EQ(in->Seek(6, HostFile::Origin::Begin), 6);
    EXPECT_EQ(in->Read(buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "world");
    EXPECT_EQ(in->Read(buffer, sizeof buffer), 0);
    EXPECT_EQ(in->Seek(-5, HostFile::Origin::End), 6);
    EXPECT_EQ(in->Tell(), 6);
    EXPECT_EQ(in->Write("x", 1), -1);
    EXPECT_EQ(host_->TimesOf("C:\\A\\B\\f.bin").creation, time + 1);
    struct stat info;
    ASSERT_EQ(::stat(C("A/B/f.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, 1555526400);
    {
        // A time of 0 is left as it is.
        std::unique_ptr<HostFile> again = host_->CreateFileForWriting("C:\\A\\B\\g.bin", 0);
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(again->SetTimes(time, 0, time));
        EXPECT_TRUE(again->SetTimes(0, 0, 0));
        EXPECT_EQ(host_->TimesOf("C:\\A\\B\\g.bin").creation, time);
        EXPECT_EQ(host_->TimesOf("C:\\A\\B\\g.bin").modification, time);
    }
    ASSERT_EQ(::stat(C("A/B/g.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, 1555526400);
    EXPECT_EQ(host_->AttributesOf("C:\\A\\B\\f.bin"), 0x20u);
    EXPECT_EQ(host_->OpenFileForReading("C:\\A\\B"), nullptr);  // a folder is no file
    EXPECT_EQ(host_->OpenFileForReading("C:\\A\\B\\none"), nullptr);
}

// Writes are gathered and written behind the caller: whatever the sizes, the file holds
// every byte in order once finished, and times set afterwards stay.
TEST_F(SimHostTest, WritesLandInOrderWhateverTheirSizes) {
    std::string expected;
    std::unique_ptr<HostFile> out = host_->CreateFileForWriting("C:\\big.bin", 0);
    ASSERT_NE(out, nullptr);
    const size_t sizes[] = {1, 16384, 300000, 7, 16384, 1 << 20, 16384, 250000, 3};
    for (int round = 0; round < 12; ++round) {
        for (size_t size : sizes) {
            std::string piece(size, '\0');
            for (size_t i = 0; i < size; ++i) {
                piece[i] = static_cast<char>((expected.size() + i) * 131 + round);
            }
            ASSERT_EQ(out->Write(piece.data(), static_cast<int64_t>(size)),
                      static_cast<int64_t>(size));
            expected += piece;
        }
    }
    const FileTime time = 132000000000000000ULL;
    EXPECT_TRUE(out->Finish());
    EXPECT_TRUE(out->SetTimes(0, 0, time));
    out.reset();
    EXPECT_TRUE(ReadPosixFile(C("big.bin")) == expected);
    struct stat info;
    ASSERT_EQ(::stat(C("big.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, 1555526400);

    // Reading the file back while it is still open sees everything written before.
    std::unique_ptr<HostFile> file = host_->CreateFileForWriting("C:\\again.bin", 0);
    ASSERT_NE(file, nullptr);
    const std::string block(300000, 'q');
    for (int i = 0; i < 5; ++i) ASSERT_EQ(file->Write(block.data(), 16384), 16384);
    EXPECT_EQ(file->Tell(), 5 * 16384);
}

// A disk that refuses the bytes: the failure is reported by a later write or by Finish,
// never lost, and the file stays failed.
TEST_F(SimHostTest, AWriteThatFailsBehindTheCallerIsReported) {
    for (const bool manySteps : {true, false}) {
        const std::string name = manySteps ? "full-a.bin" : "full-b.bin";
        ASSERT_EQ(::symlink("/dev/full", C(name).c_str()), 0);
        std::unique_ptr<HostFile> out = host_->CreateFileForWriting(Text("C:\\" + name), 0);
        ASSERT_NE(out, nullptr);
        const std::string step(16384, 'z');
        bool failed = false;
        for (int i = 0; i < (manySteps ? 200 : 3) && !failed; ++i) {
            failed = out->Write(step.data(), 16384) != 16384;
        }
        EXPECT_EQ(failed, manySteps) << name;  // 3 steps stay within one block
        EXPECT_FALSE(out->Finish()) << name;
        EXPECT_EQ(out->Write(step.data(), 1), -1) << name;
        EXPECT_FALSE(out->Finish()) << name;
    }
}

TEST_F(SimHostTest, VirtualClockRunsEventsInsideTheWait) {
    std::vector<std::string> log;
    host_->At(1500, [&] { log.push_back("click@" + std::to_string(host_->NowMs())); });
    host_->At(400, [&] { log.push_back("early@" + std::to_string(host_->NowMs())); });
    host_->At(400, [&] { log.push_back("same-time@" + std::to_string(host_->NowMs())); });
    host_->At(3001, [&] { log.push_back("late"); });
    host_->DelayWithEvents(3000);
    EXPECT_EQ(host_->NowMs(), 3000);
    EXPECT_EQ(log, (std::vector<std::string>{"early@400", "same-time@400", "click@1500"}));

    host_->DelayWithEvents(0);
    host_->DelayWithEvents(-5);
    EXPECT_EQ(host_->NowMs(), 3000);
    EXPECT_EQ(log.size(), 3u) << "no events without a wait";
    host_->DelayWithEvents(1);
    EXPECT_EQ(log.back(), "late");
    EXPECT_EQ(host_->Delays(), (std::vector<int>{3000, 0, -5, 1}));
}

TEST_F(SimHostTest, NestedWaitsShareTheClock) {
    // A click during a wait starts a handler that waits itself, as the install button does.
    std::vector<int64_t> seen;
    host_->At(100, [&] {
        host_->DelayWithEvents(3000);
        seen.push_back(host_->NowMs());
    });
    host_->At(2000, [&] { seen.push_back(host_->NowMs()); });
    host_->DelayWithEvents(500);
    EXPECT_EQ(seen, (std::vector<int64_t>{2000, 3100}));
    EXPECT_EQ(host_->NowMs(), 3100);
}

TEST_F(SimHostTest, QuitEndsTheWaitAndStaysQueued) {
    bool after = false;
    host_->At(1000, [&] { host_->PostQuit(); });
    host_->At(2000, [&] { after = true; });
    host_->DelayWithEvents(3000);
    EXPECT_EQ(host_->NowMs(), 1000);
    EXPECT_TRUE(host_->QuitQueued());
    host_->DelayWithEvents(3000);  // a queued quit ends any wait at once
    EXPECT_EQ(host_->NowMs(), 1000);
    EXPECT_FALSE(after);
    EXPECT_TRUE(host_->TakeQuit());
    EXPECT_FALSE(host_->QuitQueued());
    host_->DelayWithEvents(3000);
    EXPECT_TRUE(after);
}

TEST_F(SimHostTest, ExitRunsTheShutdownRoutineOnce) {
    int runs = 0;
    host_->SetShutdownRoutine([&] { ++runs; });
    bool eventAfterExit = false;
    host_->At(500, [&] { host_->ExitProgram(0); });  // the cancel button in a wait
    host_->At(600, [&] { eventAfterExit = true; });
    host_->DelayWithEvents(3000);
    EXPECT_EQ(host_->NowMs(), 500);
    host_->DelayWithEvents(3000);
    EXPECT_FALSE(eventAfterExit);
    host_->ExitProgram(3);
    host_->RunShutdownRoutine();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(host_->ShutdownRoutineRuns(), 1);
    EXPECT_EQ(host_->ExitCodes(), (std::vector<int>{0, 3}));
    EXPECT_TRUE(host_->Exited());
}

TEST_F(SimHostTest, NormalReturnRunsTheRoutineOnceToo) {
    int runs = 0;
    host_->SetShutdownRoutine([&] { ++runs; });
    host_->RunShutdownRoutine();
    host_->ExitProgram(0);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(host_->ExitCodes(), (std::vector<int>{0}));
}

TEST_F(SimHostTest, MessageBoxesAreRecordedAndAnswered) {
    struct Case {
        int flags;
        int expected;
    } cases[] = {{16, 0x2010}, {0x1010, 0x1010}, {0x2000, 0x2000}, {0, 0x2000}};
    for (const Case& c : cases) host_->ShowMessageBox("t", c.flags, "T");
    ASSERT_EQ(host_->MessageBoxes().size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(host_->MessageBoxes()[i].flags, cases[i].expected);
        EXPECT_EQ(host_->MessageBoxes()[i].requestedFlags, cases[i].flags);
        EXPECT_EQ(host_->MessageBoxes()[i].answer, 1);
    }
    host_->QueueMessageBoxAnswer(7);
    host_->OnMessageBox([](const SimMessageBox& box) { return box.title == Text("Q") ? 6 : 2; });
    EXPECT_EQ(host_->ShowMessageBox("a", 4, "Q"), 7);  // queued answer first
    EXPECT_EQ(host_->ShowMessageBox("b", 4, "Q"), 6);
    EXPECT_EQ(host_->ShowMessageBox("c", 4, "R"), 2);
    EXPECT_EQ(host_->MessageBoxes().back().text, Text("c"));
}

TEST_F(SimHostTest, FolderPickerAndShell) {
    EXPECT_EQ(host_->BrowseForFolder("pick"), Text());  // cancelled by default
    host_->QueueFolderAnswer("D:\\");
    host_->OnBrowseForFolder([](const Text&) { return Text("C:\\Apps"); });
    EXPECT_EQ(host_->BrowseForFolder("p2"), Text("D:\\"));
    EXPECT_EQ(host_->BrowseForFolder("p3"), Text("C:\\Apps"));
    EXPECT_EQ(host_->FolderPrompts(), (std::vector<Text>{"pick", "p2", "p3"}));

    EXPECT_TRUE(host_->ShellOpen("http://example.com/"));
    host_->SetShellOpenResult(false);
    EXPECT_FALSE(host_->ShellOpen(""));
    EXPECT_EQ(host_->ShellOpens(), (std::vector<Text>{"http://example.com/", ""}));
}

TEST_F(SimHostTest, ShortcutsGetLnkOnlyWithoutDotInTheName) {
    Text desktop = host_->GetDesktopFolder(Host::DesktopOf::AllUsers);
    ASSERT_EQ(desktop, Text("C:\\Users\\Public\\Desktop\\"));
    MakeFolder("john.doe");
    struct Case {
        const char* link;
        const char* saved;
    } cases[] = {
        {"C:\\Users\\Public\\Desktop\\App", "C:\\Users\\Public\\Desktop\\App.lnk"},
        {"C:\\Users\\Public\\Desktop\\App.lnk", "C:\\Users\\Public\\Desktop\\App.lnk"},
        {"C:\\Users\\Public\\Desktop\\App.lnk.lnk", "C:\\Users\\Public\\Desktop\\App.lnk.lnk"},
        {"C:\\Users\\Public\\Desktop\\v1.2", "C:\\Users\\Public\\Desktop\\v1.2"},
        {"C:\\john.doe\\App", "C:\\john.doe\\App.lnk"},  // a dot in a folder does not count
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(host_->CreateShortcut(c.link, "C:\\P\\App\\App.exe", "App - d", "C:\\P\\App"))
            << c.link;
        EXPECT_EQ(host_->Shortcuts().back().linkPath, Text(c.saved));
        EXPECT_TRUE(host_->FileExists(c.saved)) << c.saved;
    }
    EXPECT_EQ(host_->Shortcuts().back().target, Text("C:\\P\\App\\App.exe"));
    EXPECT_EQ(host_->Shortcuts().back().description, Text("App - d"));
    EXPECT_EQ(host_->Shortcuts().back().workingFolder, Text("C:\\P\\App"));
    EXPECT_FALSE(host_->CreateShortcut("C:\\NoFolder\\App", "t", "d", ""));
}

// Two desktops, each present by default and set on its own, and the user's programs folder,
// which a fresh profile lacks.
TEST_F(SimHostTest, DesktopsAndTheUsersProgramsFolder) {
    constexpr auto kAll = Host::DesktopOf::AllUsers;
    constexpr auto kUser = Host::DesktopOf::CurrentUser;
    EXPECT_EQ(host_->GetDesktopFolder(kUser), Text("C:\\Users\\User\\Desktop\\"));
    EXPECT_TRUE(host_->FileExists("C:\\Users\\User\\Desktop"));
    EXPECT_TRUE(host_->FileExists("C:\\Users\\Public\\Desktop"));
    EXPECT_EQ(host_->GetUserProgramsFolder(), Text("C:\\Users\\User\\AppData\\Local\\Programs"));
    EXPECT_FALSE(host_->FileExists(host_->GetUserProgramsFolder()));

    host_->SetDesktopFolder("C:\\Desk");
    EXPECT_EQ(host_->GetDesktopFolder(kAll), Text("C:\\Desk\\"));
    EXPECT_EQ(host_->GetDesktopFolder(kUser), Text("C:\\Users\\User\\Desktop\\"));
    host_->SetDesktopFolder("C:\\\x81\x5C", kUser);  // ends in a trail byte 0x5C, not a backslash
    EXPECT_EQ(host_->GetDesktopFolder(kUser), Text("C:\\\x81\x5C\\"));
    EXPECT_EQ(host_->GetDesktopFolder(kAll), Text("C:\\Desk\\"));
    host_->SetDesktopFolder("", kAll);
    EXPECT_EQ(host_->GetDesktopFolder(kAll), Text());
    host_->SetUserProgramsFolder("D:\\Mine");
    EXPECT_EQ(host_->GetUserProgramsFolder(), Text("D:\\Mine"));

    // The Start menus' programs folders likewise, both present.
    EXPECT_EQ(host_->GetStartMenuFolder(kAll),
              Text("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\"));
    EXPECT_EQ(host_->GetStartMenuFolder(kUser),
              Text("C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\"));
    EXPECT_TRUE(host_->FileExists("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"));
    EXPECT_TRUE(host_->FileExists(
        "C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"));
    host_->SetStartMenuFolder("D:\\Menu", kUser);
    EXPECT_EQ(host_->GetStartMenuFolder(kUser), Text("D:\\Menu\\"));
    host_->SetStartMenuFolder("", kAll);
    EXPECT_EQ(host_->GetStartMenuFolder(kAll), Text());
}

TEST_F(SimHostTest, ProcessTableIsScriptedAndRecorded) {
    host_->SetOwnProcessId(77);
    host_->AddProcess(77, "setup.exe");
    uint32_t first = host_->AddProcess("app.exe");
    uint32_t second = host_->AddProcess("app.exe");
    uint32_t guarded = host_->AddProcess("svc.exe");
    host_->ProtectProcess(guarded);
    EXPECT_NE(first, second);

    std::vector<ProcessEntry> snapshot = host_->ListProcesses();
    ASSERT_EQ(snapshot.size(), 4u);
    EXPECT_EQ(snapshot[1].processId, first);
    EXPECT_EQ(snapshot[1].exeName, Text("app.exe"));
    EXPECT_EQ(host_->ListProcessesCount(), 1);

    EXPECT_FALSE(host_->EndProcess(0));
    EXPECT_TRUE(host_->EndProcess(second));
    EXPECT_FALSE(host_->EndProcess(second));  // already ended
    EXPECT_FALSE(host_->EndProcess(guarded));
    ASSERT_EQ(host_->EndProcessCalls().size(), 4u);
    EXPECT_EQ(host_->EndProcessCalls()[1].processId, second);
    EXPECT_TRUE(host_->EndProcessCalls()[1].result);
    EXPECT_EQ(host_->Processes().size(), 3u);

    int marker = 0;
    EXPECT_EQ(host_->GetOwnProcessIdFromWindow(&marker), 77u);
    EXPECT_EQ(host_->GetOwnProcessIdFromWindow(nullptr), 0u);
}

TEST_F(SimHostTest, RunProgramFindsTheProgramLikeCreateProcess) {
    MakeFile("Program Files/App/App.exe");
    MakeFolder("Cwd");
    ASSERT_TRUE(host_->SetCurrentFolder("C:\\Cwd"));
    struct Case {
        const char* commandLine;
        bool started;
    } cases[] = {
        {"C:\\Program Files\\App\\App.exe", true},
        {"C:\\Program Files\\App\\App.exe --first-run now", true},
        {"C:\\Program Files\\App\\App --first-run", true},  // ".exe" tried
        {"\"C:\\Program Files\\App\\App.exe\" -x", true},
        {"C:\\Program Files\\App\\", false},  // an empty RunAfterInstall
        {"C:\\Program Files\\App\\Missing.exe", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host_->RunProgram(c.commandLine, false, ""), c.started) << c.commandLine;
        EXPECT_EQ(host_->StartedPrograms().back().currentFolder, Text("C:\\Cwd"));
    }
    // A working folder given is where the program starts; the host's own stays.
    EXPECT_TRUE(host_->RunProgram("C:\\Program Files\\App\\App.exe", false, "C:\\Program Files\\App"));
    EXPECT_EQ(host_->StartedPrograms().back().currentFolder, Text("C:\\Program Files\\App"));
    EXPECT_EQ(host_->GetCurrentFolder(), Text("C:\\Cwd"));
    EXPECT_EQ(host_->Processes().size(), 5u);
    EXPECT_EQ(host_->Processes().back().exeName, Text("App.exe"));

    host_->OnRunProgram([](const SimStartedProgram& p) { return p.wait; });
    EXPECT_TRUE(host_->RunProgram("anything", true, ""));
    EXPECT_FALSE(host_->RunProgram("anything", false, ""));
    EXPECT_EQ(host_->StartedPrograms().size(), std::size(cases) + 3);
}

// Views of a whole image, by offset.
std::string ViewOf(const std::shared_ptr<FileImage>& image) {
    if (image == nullptr) return "(none)";
    return std::string(image->View(0, static_cast<int32_t>(image->Size())).view());
}

TEST_F(SimHostTest, TheExecutableImageIsReadInViewsAndWaitsForAHolder) {
    MakeFile("Down/setup.exe", std::string("MZ\0\x01 image", 10));
    host_->SetExecutablePath("c:\\down\\SETUP.EXE");
    EXPECT_EQ(host_->GetExecutablePath(), Text("C:\\Down\\setup.exe"));
    EXPECT_EQ(host_->GetExecutableName(), Text("setup.exe"));
    std::shared_ptr<FileImage> image = host_->OpenExecutableImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Size(), 10);
    ByteBlock view = image->View(3, 7);
    EXPECT_EQ(view.view(), std::string_view("\x01 image", 7));
    for (auto [offset, count] : {std::pair<int64_t, int32_t>{4, 7}, {-1, 2}, {0, 0}, {10, 1}}) {
        EXPECT_TRUE(image->View(offset, count).empty()) << offset << "+" << count;
    }

    host_->HoldFile("C:\\Down\\setup.exe", 700);  // a scanner letting go after 700 ms
    EXPECT_EQ(ViewOf(host_->OpenExecutableImage()).size(), 10u);
    EXPECT_GE(host_->NowMs(), 700);
    EXPECT_LT(host_->NowMs(), 1000);

    host_->HoldFile("C:\\Down\\setup.exe");  // never lets go
    int64_t before = host_->NowMs();
    EXPECT_EQ(host_->OpenExecutableImage(), nullptr);
    EXPECT_EQ(host_->NowMs() - before, 2000);

    host_->SetExecutablePath("C:\\none.exe");
    EXPECT_EQ(host_->OpenExecutableImage(), nullptr);
    EXPECT_EQ(view.view().substr(0, 1), "\x01") << "an earlier view stays valid";
    image.reset();
    EXPECT_EQ(view.view().substr(0, 1), "\x01") << "and outlives its image";
}

// The cause of a failed file call, with the code Windows gives: a file held by another
// program (or by this one, open for writing) is the only cause worth waiting out.
TEST_F(SimHostTest, FailedFileCallsTellAHeldFileFromOtherCauses) {
    MakeFile("T/held.txt");
    MakeFile("T/locked.txt");
    MakeFolder("T/sub");
    ASSERT_TRUE(host_->SetFileAttributesOf("C:\\T\\locked.txt", kFileAttributeReadOnly));
    host_->HoldFileFor("C:\\T\\held.txt", 300);
    std::unique_ptr<HostFile> open = host_->CreateFileForWriting("C:\\T\\open.txt", 0);
    ASSERT_NE(open, nullptr);

    struct Case {
        const char* what;
        std::function<bool()> call;
        FailureKind kind;
        uint32_t code;
    } cases[] = {
        {"create held", [&] { return host_->CreateFileForWriting("C:\\T\\held.txt", 0) != nullptr; },
         FailureKind::Held, 32},
        {"read held", [&] { return host_->OpenFileForReading("C:\\T\\held.txt") != nullptr; },
         FailureKind::Held, 32},
        {"remove held", [&] { return host_->RemoveFile("C:\\T\\held.txt"); }, FailureKind::Held,
         32},
        {"remove open for writing", [&] { return host_->RemoveFile("C:\\T\\open.txt"); },
         FailureKind::Held, 32},
        {"replace read-only",
         [&] { return host_->CreateFileForWriting("C:\\T\\locked.txt", 0) != nullptr; },
         FailureKind::Denied, 5},
        {"remove read-only", [&] { return host_->RemoveFile("C:\\T\\locked.txt"); },
         FailureKind::Denied, 5},
        {"remove a folder", [&] { return host_->RemoveFile("C:\\T\\sub"); }, FailureKind::Denied,
         5},
        {"remove missing", [&] { return host_->RemoveFile("C:\\T\\none.txt"); },
         FailureKind::NotFound, 2},
        {"create in a missing folder",
         [&] { return host_->WriteBytesToFile("C:\\T\\no\\a.txt", ByteBlock()); },
         FailureKind::NotFound, 3},
        {"attributes of missing",
         [&] { return host_->SetFileAttributesOf("C:\\T\\none.txt", 0x80); },
         FailureKind::NotFound, 2},
        {"folder that exists", [&] { return host_->CreateFolder("C:\\T\\sub"); },
         FailureKind::Other, 183},
        {"refused name", [&] { return host_->WriteBytesToFile("C:\\T\\a<b", ByteBlock()); },
         FailureKind::Other, 123},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(host_->LastFailure().kind, c.kind) << c.what;
        EXPECT_EQ(host_->LastFailure().code, c.code) << c.what;
    }

    // Let go once the clock reaches the time: the next call succeeds and says so.
    host_->DelayWithEvents(300);
    EXPECT_TRUE(host_->RemoveFile("C:\\T\\held.txt"));
    EXPECT_EQ(host_->LastFailure().kind, FailureKind::None);
    EXPECT_EQ(host_->LastFailure().code, 0u);
}

// RemoveDirectory's answers: only an empty folder goes, whatever the letter case asked for.
TEST_F(SimHostTest, RemoveFolderTakesOnlyAnEmptyFolder) {
    MakeFolder("R/empty");
    MakeFolder("R/Trailing");
    MakeFolder("R/full/sub");
    MakeFolder("R/readonly");
    MakeFolder("R/held");
    MakeFolder("R/here");
    MakeFile("R/file.txt");
    ASSERT_TRUE(host_->SetFileAttributesOf("C:\\R\\readonly", kFileAttributeReadOnly));
    host_->HoldFile("C:\\R\\held");
    ASSERT_TRUE(host_->SetCurrentFolder("C:\\R\\here"));

    struct Case {
        const char* path;
        bool removed;
        FailureKind kind;
        uint32_t code;
    } cases[] = {
        {"c:\\r\\EMPTY", true, FailureKind::None, 0},
        {"C:\\R\\Trailing\\", true, FailureKind::None, 0},
        {"C:\\R\\full", false, FailureKind::Other, kErrorDirNotEmpty},
        {"C:\\R\\readonly", false, FailureKind::Denied, kErrorAccessDenied},
        {"C:\\R\\held", false, FailureKind::Held, kErrorSharingViolation},
        {"C:\\R\\here", false, FailureKind::Held, kErrorSharingViolation},  // the current folder
        {"C:\\R\\file.txt", false, FailureKind::Other, kErrorDirectory},
        {"C:\\R\\missing", false, FailureKind::NotFound, kErrorFileNotFound},
        {"C:\\R\\no\\missing", false, FailureKind::NotFound, kErrorPathNotFound},
        {"C:\\", false, FailureKind::Denied, kErrorAccessDenied},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host_->RemoveFolder(c.path), c.removed) << c.path;
        EXPECT_EQ(host_->LastFailure().kind, c.kind) << c.path;
        EXPECT_EQ(host_->LastFailure().code, c.code) << c.path;
    }
    EXPECT_FALSE(fs::exists(C("R/empty")));
    EXPECT_FALSE(fs::exists(C("R/Trailing")));
    EXPECT_TRUE(fs::exists(C("R/full/sub")));
    // Gone for the name lookups too: the name is free again.
    EXPECT_FALSE(host_->FileExists("C:\\R\\empty"));
    EXPECT_TRUE(host_->CreateFolder("C:\\R\\Empty"));
    EXPECT_TRUE(fs::exists(C("R/Empty")));
    // Emptied, the folder goes.
    ASSERT_TRUE(host_->RemoveFolder("C:\\R\\full\\sub"));
    EXPECT_TRUE(host_->RemoveFolder("C:\\R\\full"));
}

// What an unattended run asks of the system: the answers are scripted, the calls recorded.
TEST_F(SimHostTest, UnattendedRunCallsAreScriptedAndRecorded) {
    EXPECT_EQ(host_->GetOwnProcessId(), 4242u);
    host_->SetOwnProcessId(77);
    EXPECT_EQ(host_->GetOwnProcessId(), 77u);

    const uint32_t running = host_->AddProcess("setup.exe");
    EXPECT_FALSE(host_->WaitForProcessEnd(running, 500));
    EXPECT_EQ(host_->NowMs(), 500);  // the wait took its time
    EXPECT_TRUE(host_->WaitForProcessEnd(running + 1, 500));  // no such process
    host_->OnWaitForProcessEnd([&](uint32_t id, int) { return id == running; });
    EXPECT_TRUE(host_->WaitForProcessEnd(running, 10));
    ASSERT_EQ(host_->ProcessWaits().size(), 3u);
    EXPECT_EQ(host_->ProcessWaits()[0].processId, running);
    EXPECT_EQ(host_->ProcessWaits()[0].milliseconds, 500);
    EXPECT_FALSE(host_->ProcessWaits()[0].ended);
    EXPECT_TRUE(host_->ProcessWaits()[2].ended);

    // Without limit: until an event ends the process, however late; false where none will
    // (where Windows would wait for ever).
    host_->OnWaitForProcessEnd(nullptr);
    host_->After(3'600'000, [&] { host_->EndProcess(running); });
    EXPECT_TRUE(host_->WaitForProcessEnd(running, Host::kWaitWithoutLimit));
    EXPECT_EQ(host_->NowMs(), 500 + 3'600'000);
    const uint32_t lasting = host_->AddProcess("other.exe");
    EXPECT_FALSE(host_->WaitForProcessEnd(lasting, Host::kWaitWithoutLimit));
    EXPECT_EQ(host_->NowMs(), 500 + 3'600'000);

    const std::vector<Text> arguments = {"/S", "/D=C:\\My Programs"};
    EXPECT_TRUE(host_->StartCopyFromTemporaryFolder(arguments));
    host_->SetCopyStartAnswer(false);
    EXPECT_FALSE(host_->StartCopyFromTemporaryFolder({}));
    EXPECT_EQ(host_->CopyStarts(), (std::vector<std::vector<Text>>{arguments, {}}));

    EXPECT_EQ(host_->GetArgumentsText(), Text());
    host_->SetArguments(arguments);
    EXPECT_EQ(host_->GetArgumentsText(), Text("/S /D=C:\\My Programs"));
    host_->SetArgumentsText("  /S   \"/D=C:\\A  B\"");
    EXPECT_EQ(host_->GetArgumentsText(), Text("  /S   \"/D=C:\\A  B\""));
    EXPECT_EQ(host_->GetArguments(), arguments);

    host_->WriteErrorLine("错误");
    host_->WriteErrorLine("");
    EXPECT_EQ(host_->ErrorLines(), (std::vector<Text>{"错误", ""}));
}

TEST_F(SimHostTest, RemovalAtRestartIsRecordedOrRefusedWithoutRights) {
    MakeFile("T/a.zip");
    EXPECT_TRUE(host_->RemoveFileAtRestart("c:\\t\\A.ZIP"));
    EXPECT_EQ(host_->RemovalsAtRestart(), std::vector<Text>{"C:\\T\\a.zip"});
    EXPECT_TRUE(host_->FileExists("C:\\T\\a.zip")) << "nothing is removed before the restart";

    // A folder, full or not (the restart takes it only when empty by then); a file is no
    // folder.
    EXPECT_TRUE(host_->RemoveFolderAtRestart("c:\\t"));
    EXPECT_FALSE(host_->RemoveFolderAtRestart("C:\\T\\a.zip"));
    EXPECT_FALSE(host_->RemoveFolderAtRestart("C:\\None"));
    EXPECT_EQ(host_->LastFailure().kind, FailureKind::NotFound);
    EXPECT_EQ(host_->RemovalsAtRestart(), (std::vector<Text>{"C:\\T\\a.zip", "C:\\T"}));
    EXPECT_TRUE(host_->FileExists("C:\\T"));

    host_->SetRemovalAtRestartAllowed(false);
    EXPECT_FALSE(host_->RemoveFileAtRestart("C:\\T\\a.zip"));
    EXPECT_EQ(host_->LastFailure().kind, FailureKind::Denied);
    EXPECT_FALSE(host_->RemoveFolderAtRestart("C:\\T"));
    EXPECT_EQ(host_->LastFailure().kind, FailureKind::Denied);
    EXPECT_EQ(host_->RemovalsAtRestart().size(), 2u);
}

// ---- The knobs of a transactional install's tests ----

// A held file, as another program holds it, can be neither renamed nor replaced by a
// rename; once let go it can. The call shows itself to the test's hook.
TEST_F(SimHostTest, RenamesMeetHeldFilesAndShowThemselves) {
    MakeFile("T/staged.tmp", "new");
    MakeFile("T/app.exe", "old");
    std::vector<std::string> calls;
    host_->OnFileCall([&](const char* call, const Text& path) {
        calls.push_back(std::string(call) + " " + path.str());
    });
    host_->HoldFileFor("C:\\T\\app.exe", 100);
    EXPECT_FALSE(host_->RenameFile("C:\\T\\staged.tmp", "C:\\T\\app.exe", true));
    EXPECT_EQ(host_->LastFailure().kind, FailureKind::Held);
    EXPECT_FALSE(host_->RenameFile("C:\\T\\app.exe", "C:\\T\\app.exe.old", false));
    EXPECT_EQ(host_->LastFailure().code, kErrorSharingViolation);
    EXPECT_EQ(ReadPosixFile(C("T/app.exe")), "old");

    host_->DelayWithEvents(100);
    EXPECT_TRUE(host_->RenameFile("C:\\T\\app.exe", "C:\\T\\app.exe.old", false));
    EXPECT_TRUE(host_->RenameFile("C:\\T\\staged.tmp", "C:\\T\\app.exe", true));
    EXPECT_EQ(host_->LastFailure().kind, FailureKind::None);
    EXPECT_EQ(ReadPosixFile(C("T/app.exe")), "new");
    EXPECT_EQ(ReadPosixFile(C("T/app.exe.old")), "old");
    EXPECT_FALSE(fs::exists(C("T/staged.tmp")));
    EXPECT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls.back(), "RenameFile C:\\T\\staged.tmp");
}

// A disk that fills after a given number of bytes, shared by every file written: the
// bytes that fit land, the write that goes beyond fails with the code asked for, in the
// system's words, and a whole-file write fails the same way. Off again, writes go on.
TEST_F(SimHostTest, TheDiskFillsAfterTheBytesGiven) {
    host_->FailWritesAfter(10);
    std::unique_ptr<HostFile> first = host_->CreateFileForWriting("C:\\first.bin", 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Write("123456", 6), 6);
    std::unique_ptr<HostFile> second = host_->CreateFileForWriting("C:\\second.bin", 0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Write("abc", 3), 3);
    EXPECT_EQ(second->Failure().kind, FailureKind::None);
    EXPECT_EQ(second->Write("defg", 4), -1) << "the 11th byte";
    EXPECT_EQ(second->Failure().code, kErrorDiskFull);
    EXPECT_EQ(second->Failure().kind, FailureKind::Other);
    EXPECT_EQ(second->Failure().reason, "There is not enough space on the disk.");
    EXPECT_EQ(first->Write("7", 1), -1) << "full for every file";
    EXPECT_TRUE(first->Finish()) << "what was written stays written";
    first.reset();
    second.reset();
    EXPECT_EQ(ReadPosixFile(C("first.bin")), "123456");
    EXPECT_EQ(ReadPosixFile(C("second.bin")), "abcd");

    EXPECT_FALSE(host_->WriteBytesToFile("C:\\third.bin", ByteBlock(std::string("x"))));
    EXPECT_EQ(host_->LastFailure().code, kErrorDiskFull);
    EXPECT_EQ(host_->LastFailure().reason, "There is not enough space on the disk.");

    host_->FailWritesAfter(2, kErrorWriteFault);
    EXPECT_TRUE(host_->WriteBytesToFile("C:\\third.bin", ByteBlock(std::string("xy"))));
    EXPECT_FALSE(host_->WriteBytesToFile("C:\\fourth.bin", ByteBlock(std::string("z"))));
    EXPECT_EQ(host_->LastFailure().code, kErrorWriteFault);
    EXPECT_EQ(host_->LastFailure().reason, "write fault");

    host_->FailWritesAfter(-1);
    EXPECT_TRUE(host_->WriteBytesToFile("C:\\fourth.bin", ByteBlock(std::string("z"))));
    EXPECT_EQ(host_->LastFailure().kind, FailureKind::None);
    EXPECT_EQ(ReadPosixFile(C("fourth.bin")), "z");
}

// The free space answered: the disk's own by default, the test's for every path once set.
TEST_F(SimHostTest, FreeBytesAreTheDisksOrTheTests) {
    const std::optional<uint64_t> disk = host_->FreeBytesAt("C:\\Program Files\\App");
    ASSERT_TRUE(disk.has_value());
    EXPECT_GT(*disk, 0u);
    host_->SetFreeBytes(4096);
    for (const char* path : {"C:\\Program Files\\App", "D:\\", "\\\\server\\share"}) {
        EXPECT_EQ(host_->FreeBytesAt(path), std::optional<uint64_t>(4096)) << path;
    }
    host_->SetFreeBytes(std::nullopt);
    EXPECT_TRUE(host_->FreeBytesAt("C:\\").has_value());
    EXPECT_EQ(host_->FreeBytesAt("Q:\\x"), std::nullopt) << "no such drive";
}

// Renames fail on request: the one after the count given and as many more as asked, with
// the code given, nothing moved; the others go through.
TEST_F(SimHostTest, RenamesFailOnRequest) {
    struct Case {
        const char* what;
        int count;
        int failures;
        uint32_t code;
        FailureKind kind;
        std::vector<bool> results;  // of five renames in a row
    };
    const Case cases[] = {
        {"the second",
         1,
         1,
         kErrorSharingViolation,
         FailureKind::Held,
         {true, false, true, true, true}},
        {"the first two",
         0,
         2,
         kErrorAccessDenied,
         FailureKind::Denied,
         {false, false, true, true, true}},
        {"all from the third",
         2,
         -1,
         kErrorDiskFull,
         FailureKind::Other,
         {true, true, false, false, false}},
        {"none", -1, 1, kErrorAccessDenied, FailureKind::None, {true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        fs::remove_all(C("R"));
        MakeFile("R/0", "x");
        host_->FailRenamesAfter(c.count, c.code, c.failures);
        int at = 0;  // the file's name
        for (size_t i = 0; i < c.results.size(); ++i) {
            const Text from("C:\\R\\" + std::to_string(at));
            const Text to("C:\\R\\" + std::to_string(at + 1));
            EXPECT_EQ(host_->RenameFile(from, to, false), c.results[i]) << c.what << " " << i;
            if (c.results[i]) {
                ++at;
                EXPECT_EQ(host_->LastFailure().kind, FailureKind::None) << c.what << " " << i;
            } else {
                EXPECT_EQ(host_->LastFailure().code, c.code) << c.what << " " << i;
                EXPECT_EQ(host_->LastFailure().kind, c.kind) << c.what << " " << i;
            }
            EXPECT_TRUE(fs::exists(C("R/" + std::to_string(at)))) << c.what << " " << i;
        }
        host_->FailRenamesAfter(-1, 0);
    }
}

// Flushes of the files written are counted, and the bytes are on the disk after one.
TEST_F(SimHostTest, FlushesAreCounted) {
    EXPECT_EQ(host_->FlushCount(), 0);
    std::unique_ptr<HostFile> file = host_->CreateFileForWriting("C:\\flushed.bin", 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Write("abc", 3), 3);
    EXPECT_TRUE(file->Flush());
    EXPECT_EQ(ReadPosixFile(C("flushed.bin")), "abc");
    EXPECT_TRUE(file->Flush());
    EXPECT_EQ(host_->FlushCount(), 2);
}

// %TEMP% is there from the start, as on any Windows; a test may move it or take it away.
TEST_F(SimHostTest, TheTemporaryFolderIsThere) {
    const Text temporary = host_->GetTemporaryFolder();
    EXPECT_EQ(temporary, Text("C:\\Users\\User\\AppData\\Local\\Temp\\"));
    EXPECT_TRUE(host_->WriteBytesToFile(JoinTexts(temporary, "a.tmp"), ByteBlock()));
    host_->SetTemporaryFolder("D:\\Tmp");
    EXPECT_EQ(host_->GetTemporaryFolder(), Text("D:\\Tmp\\"));
    host_->SetTemporaryFolder(Text());
    EXPECT_EQ(host_->GetTemporaryFolder(), Text());
}

// A view's buffer serves the next view once dropped; views held at once each have their own.
TEST_F(SimHostTest, ViewsHeldAtOnceKeepTheirBytes) {
    MakeFile("setup.exe", "MZ first and second");
    host_->SetExecutablePath("C:\\setup.exe");
    std::shared_ptr<FileImage> image = host_->OpenExecutableImage();
    ASSERT_NE(image, nullptr);
    ByteBlock first = image->View(3, 5);
    ByteBlock second = image->View(13, 6);
    EXPECT_EQ(first.view(), "first");
    EXPECT_EQ(second.view(), "second");
    const uint8_t* reused = first.data();
    first = ByteBlock();
    ByteBlock third = image->View(0, 2);
    EXPECT_EQ(third.data(), reused);
    EXPECT_EQ(third.view(), "MZ");
    EXPECT_EQ(second.view(), "second");
}

TEST_F(SimHostTest, LeadBytesAndRegistry) {
    EXPECT_FALSE(host_->IsLeadByte(0x80));
    EXPECT_TRUE(host_->IsLeadByte(0x81));
    EXPECT_TRUE(host_->IsLeadByte(0xFE));
    EXPECT_FALSE(host_->IsLeadByte(0xFF));
    EXPECT_FALSE(host_->IsLeadByte('\\'));

    RegKey key = 99;
    EXPECT_EQ(host_->Registry().OpenKey(kRootLocalMachine, "SOFTWARE\\X", 0, 0x20019, key), 2);
    host_->OwnRegistry().AddKey(kRootLocalMachine, "SOFTWARE\\X");
    EXPECT_EQ(host_->Registry().OpenKey(kRootLocalMachine, "SOFTWARE\\X", 0, 0x20019, key), 0);
    SimRegistry other;
    host_->SetRegistry(&other);
    EXPECT_EQ(&host_->Registry(), &other);
}

// ---- Folders whose levels are opened from a kept handle ----

// Every file below C:\App goes by a handle on C:\App. Outside (a folder of no drive) has the
// same shape as C:\App\real, so a call that followed a junction there would succeed.
class ConfinedFolderTest : public SimHostTest {
  protected:
    void SetUp() override {
        SimHostTest::SetUp();
        outside_ = root_ + "/outside";
        FillLikeAFolderOfTheTarget(outside_);
        FillLikeAFolderOfTheTarget(C("App/real"));
        ASSERT_TRUE(host_->RefuseLinksBelow("C:\\App"));
    }
    static void FillLikeAFolderOfTheTarget(const std::string& folder) {
        fs::create_directories(folder + "/empty");
        std::ofstream(folder + "/victim.txt", std::ios::binary) << "keep";
    }
    // What is in C:\App goes, C:\App itself (held since SetUp) stays.
    void EmptyTheTarget() {
        for (const auto& entry : fs::directory_iterator(C("App"))) fs::remove_all(entry.path());
    }
    // Every file and folder below the outside folder, with the files' contents.
    std::map<std::string, std::string> Outside() const {
        std::map<std::string, std::string> tree;
        for (const auto& entry : fs::recursive_directory_iterator(outside_)) {
            tree[fs::relative(entry.path(), outside_).string()] =
                entry.is_directory() ? "<folder>" : ReadPosixFile(entry.path().string());
        }
        return tree;
    }
    void ExpectStoppedAt(const Text& where, const std::string& what) {
        EXPECT_EQ(host_->LastFailure().code, kErrorStoppedOnSymlink) << what;
        EXPECT_EQ(host_->LastFailure().kind, FailureKind::Denied) << what;
        EXPECT_EQ(host_->LastFailure().where, where) << what;
    }

    std::string outside_;
};

struct ConfinedCall {
    const char* what;
    // The call on a folder below C:\App ("C:\App\real" or "C:\App\junction").
    std::function<bool(SimHost&, const std::string& folder)> call;
};

const ConfinedCall kConfinedCalls[] = {
    {"write a new file",
     [](SimHost& h, const std::string& f) {
         return h.WriteBytesToFile(Text(f + "\\new.txt"), ByteBlock(std::string("evil")));
     }},
    {"replace a file",
     [](SimHost& h, const std::string& f) {
         return h.CreateFileForWriting(Text(f + "\\victim.txt"), kFileAttributeNormal) != nullptr;
     }},
    {"create a folder",
     [](SimHost& h, const std::string& f) { return h.CreateFolder(f + "\\sub"); }},
    {"remove a file",
     [](SimHost& h, const std::string& f) { return h.RemoveFile(f + "\\victim.txt"); }},
    {"remove a folder",
     [](SimHost& h, const std::string& f) { return h.RemoveFolder(f + "\\empty"); }},
    {"set attributes",
     [](SimHost& h, const std::string& f) {
         return h.SetFileAttributesOf(f + "\\victim.txt", kFileAttributeReadOnly);
     }},
    {"open for reading",
     [](SimHost& h, const std::string& f) {
         return h.OpenFileForReading(f + "\\victim.txt") != nullptr;
     }},
    {"rename a file",
     [](SimHost& h, const std::string& f) {
         return h.RenameFile(f + "\\victim.txt", f + "\\renamed.txt", false);
     }},
};

// Each call works in a plain folder below the confined one, and refuses a junction there
// (a level above its name), naming it, with nothing outside touched.
TEST_F(ConfinedFolderTest, EveryFileCallRefusesAJunctionOnTheWayAndWorksWithout) {
    for (const ConfinedCall& c : kConfinedCalls) {
        EmptyTheTarget();
        FillLikeAFolderOfTheTarget(C("App/real"));
        ASSERT_TRUE(host_->PlantJunction("C:\\App\\junction", outside_));
        const auto before = Outside();

        EXPECT_TRUE(c.call(*host_, "C:\\App\\real")) << c.what;
        EXPECT_FALSE(c.call(*host_, "C:\\App\\junction")) << c.what;
        ExpectStoppedAt("C:\\App\\junction", c.what);
        // The case-blind name finds the junction as well.
        EXPECT_FALSE(c.call(*host_, "c:\\app\\JUNCTION")) << c.what;
        ExpectStoppedAt("C:\\App\\junction", c.what);
        EXPECT_EQ(Outside(), before) << c.what;
    }
}

// The junction as the call's own last level: removing, replacing, reading or marking it is
// refused as well, and it stays where it is.
TEST_F(ConfinedFolderTest, AJunctionAsTheLastLevelIsRefusedToo) {
    ASSERT_TRUE(host_->PlantJunction("C:\\App\\junction", outside_));
    ASSERT_TRUE(host_->PlantJunction("C:\\App\\file.txt", outside_ + "/victim.txt"));
    MakeFile("App/mine.txt");
    const auto before = Outside();
    struct Case {
        const char* what;
        std::function<bool()> call;
        Text where;
    };
    const Case cases[] = {
        {"remove the junction", [&] { return host_->RemoveFolder("C:\\App\\junction"); },
         "C:\\App\\junction"},
        {"create a folder there", [&] { return host_->CreateFolder("C:\\App\\junction"); },
         "C:\\App\\junction"},
        {"mark the junction",
         [&] { return host_->SetFileAttributesOf("C:\\App\\junction", kFileAttributeHidden); },
         "C:\\App\\junction"},
        {"replace the linked file",
         [&] { return host_->CreateFileForWriting("C:\\App\\file.txt", 0) != nullptr; },
         "C:\\App\\file.txt"},
        {"remove the linked file", [&] { return host_->RemoveFile("C:\\App\\file.txt"); },
         "C:\\App\\file.txt"},
        {"read the linked file",
         [&] { return host_->OpenFileForReading("C:\\App\\file.txt") != nullptr; },
         "C:\\App\\file.txt"},
        {"rename the linked file",
         [&] { return host_->RenameFile("C:\\App\\file.txt", "C:\\App\\other.txt", false); },
         "C:\\App\\file.txt"},
        {"replace the linked file by a rename",
         [&] { return host_->RenameFile("C:\\App\\mine.txt", "C:\\App\\file.txt", true); },
         "C:\\App\\file.txt"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.call()) << c.what;
        ExpectStoppedAt(c.where, c.what);
    }
    EXPECT_TRUE(fs::is_symlink(C("App/junction")));
    EXPECT_TRUE(fs::is_symlink(C("App/file.txt")));
    EXPECT_EQ(Outside(), before);
    // Above the confined folder, and the folder itself, paths go as ever.
    EXPECT_TRUE(host_->WriteBytesToFile("C:\\beside.txt", ByteBlock(std::string("x"))));
    EXPECT_TRUE(host_->SetFileAttributesOf("C:\\App", kFileAttributeReadOnly));
}

// A folder of the target used by one call is swapped for a junction to the outside folder
// right before the next call's use (after its names were looked up): the next call refuses
// and writes nothing outside, whichever call it is. Swapping a file for a link to a file
// outside is caught the same way.
TEST_F(ConfinedFolderTest, AFolderSwappedForAJunctionBetweenCallsIsRefused) {
    struct Case {
        const char* what;
        std::function<bool(SimHost&)> second;
        std::string swapped;  // below C:\App
        Text where;
    };
    const Case cases[] = {
        {"write into it",
         [](SimHost& h) {
             return h.WriteBytesToFile("C:\\App\\real\\victim.txt", ByteBlock(std::string("evil")));
         },
         "real", "C:\\App\\real"},
        {"remove from it", [](SimHost& h) { return h.RemoveFile("C:\\App\\real\\victim.txt"); },
         "real", "C:\\App\\real"},
        {"remove a folder in it", [](SimHost& h) { return h.RemoveFolder("C:\\App\\real\\empty"); },
         "real", "C:\\App\\real"},
        {"make a folder in it", [](SimHost& h) { return h.CreateFolder("C:\\App\\real\\sub"); },
         "real", "C:\\App\\real"},
        {"rename in it",
         [](SimHost& h) {
             return h.RenameFile("C:\\App\\real\\first.txt", "C:\\App\\real\\victim.txt", true);
         },
         "real", "C:\\App\\real"},
        {"replace the swapped file",
         [](SimHost& h) {
             return h.CreateFileForWriting("C:\\App\\real\\victim.txt", 0) != nullptr;
         },
         "real/victim.txt", "C:\\App\\real\\victim.txt"},
    };
    for (const Case& c : cases) {
        EmptyTheTarget();
        FillLikeAFolderOfTheTarget(C("App/real"));
        const auto before = Outside();
        // The first call checks and uses the folder as it is.
        ASSERT_TRUE(
            host_->WriteBytesToFile("C:\\App\\real\\first.txt", ByteBlock(std::string("1"))));
        int calls = 0;
        host_->OnFileCall([&](const char*, const Text&) {
            if (++calls != 1) return;
            const std::string swapped = C("App/" + c.swapped);
            fs::rename(swapped, root_ + "/aside");
            fs::create_symlink(outside_ + (c.swapped == "real" ? "" : "/victim.txt"), swapped);
        });
        EXPECT_FALSE(c.second(*host_)) << c.what;
        ExpectStoppedAt(c.where, c.what);
        host_->OnFileCall(nullptr);
        EXPECT_EQ(calls, 1) << c.what;
        EXPECT_EQ(Outside(), before) << c.what;
        fs::remove_all(root_ + "/aside");
    }
}

// The deepest folder given decides: one reached through a junction below another holds
// its own levels, while the junction still stops paths that go by the other. Paths below
// no such folder go by their path, links followed.
TEST_F(ConfinedFolderTest, ThePathGoesByTheDeepestConfinedFolder) {
    MakeFolder("App/real/deep");
    ASSERT_TRUE(host_->PlantJunction("C:\\App\\via", C("App/real")));
    const ByteBlock bytes(std::string("a"));
    EXPECT_FALSE(host_->WriteBytesToFile("C:\\App\\via\\deep\\a.txt", bytes));
    ExpectStoppedAt("C:\\App\\via", "by C:\\App");
    ASSERT_TRUE(host_->RefuseLinksBelow("C:\\App\\via\\deep"));
    EXPECT_TRUE(host_->WriteBytesToFile("C:\\App\\via\\deep\\a.txt", bytes));
    EXPECT_EQ(ReadPosixFile(C("App/real/deep/a.txt")), "a");
    EXPECT_FALSE(host_->WriteBytesToFile("C:\\App\\via\\b.txt", bytes));
    ExpectStoppedAt("C:\\App\\via", "by C:\\App again");
    ASSERT_TRUE(host_->PlantJunction("C:\\App\\via\\deep\\j", outside_));
    EXPECT_FALSE(host_->CreateFolder("C:\\App\\via\\deep\\j\\sub"));
    ExpectStoppedAt("C:\\App\\via\\deep\\j", "by the deeper folder");
    EXPECT_FALSE(host_->RefuseLinksBelow("C:\\App\\missing"));

    MakeFolder("Other");
    ASSERT_TRUE(host_->PlantJunction("C:\\Other\\j", outside_));
    EXPECT_TRUE(host_->FileExists("C:\\Other\\j\\victim.txt"));
    EXPECT_TRUE(host_->OpenFileForReading("C:\\Other\\j\\victim.txt") != nullptr);
    // FindFirstFile finds a junction itself, and nothing through it below the folder.
    ASSERT_TRUE(host_->PlantJunction("C:\\App\\junction", outside_));
    EXPECT_TRUE(host_->FileExists("C:\\App\\junction"));
    EXPECT_FALSE(host_->FileExists("C:\\App\\junction\\victim.txt"));
    EXPECT_FALSE(host_->FileExists("C:\\App\\junction\\*.txt"));
    EXPECT_TRUE(host_->FileExists("C:\\App\\real\\*.txt"));
}

}  // namespace
}  // namespace setup
