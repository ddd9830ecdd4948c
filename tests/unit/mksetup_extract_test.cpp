// mksetup with a folder as the payload, and `mksetup extract` as a user runs it: the
// installer's own extraction component, driven from outside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../support/zip_builder.h"
#include "archive/zip_component.h"
#include "mksetup_test_support.h"
#include "platform/tool_host.h"

namespace setup {
namespace {

namespace fs = std::filesystem;
using testing::CommandRun;
using testing::FolderTree;
using testing::ReadFile;
using testing::RunMksetup;
using testing::WriteFile;

class MksetupExtractTest : public testing::TempFolderTest {
  protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        WriteFile(Path("stub.exe"), testing::FakePeImage());
        WriteFile(Path("settings.toml"), "software_name = \"hello\"\npayload = \"payload\"\n");
        fs::create_directories(Path("out"));
    }

    std::string Path(const std::string& name) const { return root_ + "/" + name; }

    void Put(const std::string& relative, const std::string& bytes) {
        const fs::path path = Path("payload/" + relative);
        fs::create_directories(path.parent_path());
        WriteFile(path.string(), bytes);
    }

    CommandRun Mksetup(const std::string& arguments, const std::string& environment = "") {
        return RunMksetup(MKSETUP_PATH, arguments, root_, environment);
    }
    CommandRun Build(const std::string& output, const std::string& environment = "") {
        return Mksetup("build " + Path("settings.toml") + " -o " + Path(output) + " --stub " +
                           Path("stub.exe"),
                       environment);
    }
};

// A ZIP member whose name is stored in UTF-8, with the flag.
testing::TestMember Utf8Member(const std::string& name, const std::string& data) {
    testing::TestMember member = testing::TestMember::File(name, data);
    member.flags = 0x0800;
    if (!name.empty() && name.back() == '/') {
        member.external = 0x10;
        member.method = 0;
    }
    return member;
}

std::string Noise(size_t size) {
    std::mt19937 random(5);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

TEST_F(MksetupExtractTest, FolderPayloadComesBackFromTheInstaller) {
    Put("readme.txt", "hello\n");
    Put(Utf8(u8"文档/说明.txt"), Utf8(u8"说明"));
    Put("bin/tool.bin", Noise(70000));
    // The payload's bytes may hold a package tag; the installer must still verify and unpack.
    Put("tagged.bin", Noise(5000) + "</安装程序文件><软件名称>" + Noise(5000));
    fs::create_directories(Path("payload/empty"));
    const timeval times[2] = {{1500000000, 0}, {1500000000, 0}};
    ::utimes(Path("payload/readme.txt").c_str(), times);

    const CommandRun build = Build("out/hello-setup.exe");
    ASSERT_EQ(build.exitCode, 0) << build.err;
    const CommandRun extract =
        Mksetup("extract " + Path("out/hello-setup.exe") + " " + Path("dest"));
    EXPECT_EQ(extract.exitCode, 0) << extract.err;
    EXPECT_EQ(extract.out, "result: 1\n");
    EXPECT_TRUE(FolderTree(Path("dest")) == FolderTree(Path("payload")));
    struct stat info {};
    ASSERT_EQ(::stat(Path("dest/readme.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, 1500000000);
}

TEST_F(MksetupExtractTest, SourceDateEpochMakesTheInstallerByteIdentical) {
    Put("a.txt", "a");
    Put("sub/b.txt", "b");
    const std::string epoch = "SOURCE_DATE_EPOCH=1400000000";
    ASSERT_EQ(Build("out/first.exe", epoch).exitCode, 0);
    const timeval later[2] = {{1700000000, 0}, {1700000000, 0}};
    ::utimes(Path("payload/a.txt").c_str(), later);
    ::utimes(Path("payload/sub").c_str(), later);
    ASSERT_EQ(Build("out/second.exe", epoch).exitCode, 0);
    EXPECT_TRUE(ReadFile(Path("out/first.exe")) == ReadFile(Path("out/second.exe")));
    ASSERT_EQ(Build("out/third.exe").exitCode, 0);
    EXPECT_FALSE(ReadFile(Path("out/first.exe")) == ReadFile(Path("out/third.exe")));
}

TEST_F(MksetupExtractTest, HostileArchiveGivesZeroAndWritesNothing) {
    WriteFile(Path("evil.zip"),
              testing::BuildZip({testing::TestMember::File("good.txt", "good"),
                                 testing::TestMember::File("../escape.txt", "evil")}));
    const CommandRun run = Mksetup("extract " + Path("evil.zip") + " " + Path("jail"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "result: 0\n");
    EXPECT_NE(run.err.find("\"..\""), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_empty(Path("jail")));
    EXPECT_FALSE(fs::exists(Path("escape.txt")));

    WriteFile(Path("plain.zip"), testing::BuildZip({testing::TestMember::File("x/y.txt", "y")}));
    const CommandRun plain = Mksetup("extract " + Path("plain.zip") + " " + Path("free"));
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(ReadFile(Path("free/x/y.txt")), "y");
}

TEST_F(MksetupExtractTest, BadSourcesAndPayloadsAreOneClearLine) {
    // A file name that is no UTF-8 has no name on Windows.
    const std::string badName = "bad\xFF.txt";
    Put(badName, "x");
    const CommandRun build = Build("out/bad.exe");
    EXPECT_EQ(build.exitCode, 1);
    EXPECT_NE(build.err.find(badName), std::string::npos) << build.err;
    EXPECT_NE(build.err.find("not valid UTF-8 at character 4"), std::string::npos) << build.err;
    EXPECT_TRUE(fs::is_empty(Path("out")));
    fs::remove(Path("payload/" + badName));

    const CommandRun neither = Mksetup("extract " + Path("settings.toml") + " " + Path("d"));
    EXPECT_EQ(neither.exitCode, 1);
    EXPECT_NE(neither.err.find("neither an installer nor a ZIP file"), std::string::npos);

    Put("a.txt", "a");
    ASSERT_EQ(Build("out/ok.exe").exitCode, 0);
    std::string installer = ReadFile(Path("out/ok.exe"));
    installer[installer.find("a.txt")] ^= 0x20;  // a member name inside the package
    WriteFile(Path("out/damaged.exe"), installer);
    const CommandRun damaged = Mksetup("extract " + Path("out/damaged.exe") + " " + Path("d"));
    EXPECT_EQ(damaged.exitCode, 1);
    EXPECT_NE(damaged.err.find("refuses"), std::string::npos) << damaged.err;
    EXPECT_FALSE(fs::exists(Path("d")));
}

// The one-line reason of a failed extraction names the Linux path and tells a damaged
// member from a file the system would not let be written.
TEST_F(MksetupExtractTest, FailuresNameTheLinuxPathAndTheirCause) {
    testing::TestMember damaged = testing::TestMember::File("a.txt", "some text to deflate");
    damaged.crc = 0x12345678;
    WriteFile(Path("damaged.zip"), testing::BuildZip({damaged}));
    const CommandRun data = Mksetup("extract " + Path("damaged.zip") + " " + Path("d1"));
    EXPECT_EQ(data.exitCode, 1);
    EXPECT_NE(data.err.find("member 0 (a.txt): its data is damaged"), std::string::npos)
        << data.err;

    // A folder where the member's file goes: the system refuses to replace it.
    fs::create_directories(Path("d2/a.txt"));
    WriteFile(Path("plain.zip"), testing::BuildZip({testing::TestMember::File("a.txt", "a")}));
    const CommandRun refused = Mksetup("extract " + Path("plain.zip") + " " + Path("d2"));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("file " + Path("d2/a.txt") + " can't be created: access denied"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.err.find("Z:"), std::string::npos) << refused.err;
}

// A link planted in the target folder, to a file and to a folder outside it, is refused,
// not followed: nothing outside the target changes.
TEST_F(MksetupExtractTest, LinksPlantedInTheTargetAreNotFollowed) {
    fs::create_directories(Path("outside"));
    WriteFile(Path("outside/victim.txt"), "keep");
    fs::create_directories(Path("t1"));
    fs::create_symlink(Path("outside/victim.txt"), Path("t1/a.txt"));
    WriteFile(Path("one.zip"), testing::BuildZip({testing::TestMember::File("a.txt", "evil")}));
    const CommandRun file = Mksetup("extract " + Path("one.zip") + " " + Path("t1"));
    EXPECT_EQ(file.exitCode, 1);
    EXPECT_NE(file.err.find("stopped at a symbolic link"), std::string::npos) << file.err;

    fs::create_directories(Path("t2"));
    fs::create_directory_symlink(Path("outside"), Path("t2/sub"));
    WriteFile(Path("two.zip"),
              testing::BuildZip({testing::TestMember::File("sub/victim.txt", "evil"),
                                 testing::TestMember::File("sub/new.txt", "evil")}));
    const CommandRun folder = Mksetup("extract " + Path("two.zip") + " " + Path("t2"));
    EXPECT_EQ(folder.exitCode, 1);
    EXPECT_EQ(ReadFile(Path("outside/victim.txt")), "keep");
    EXPECT_FALSE(fs::exists(Path("outside/new.txt")));
    EXPECT_TRUE(fs::is_symlink(Path("t1/a.txt")));
}

// Another program rewrites the ZIP while mksetup extracts it, after every name was checked
// and before the last member is written: its directory entry now says "../e.txt". A FIFO
// where the first member goes holds mksetup there until the test has made the change. The
// member is written under the name that was checked, inside the target. (The directory is
// large, so that a second reading of it would come from the file, not from what the reader
// still holds.)
TEST_F(MksetupExtractTest, ArchiveRewrittenBetweenTheCheckAndTheWritingWritesTheCheckedNames) {
    std::vector<testing::TestMember> members = {testing::TestMember::File("first.bin", "1")};
    for (int i = 0; i < 2000; ++i) {
        members.push_back(testing::TestMember::File(
            "d/" + std::string(230, 'n') + std::to_string(10000 + i) + ".txt", "x"));
    }
    members.push_back(testing::TestMember::File("zz/e.txt", "last"));
    const std::string zip = testing::BuildZip(members);
    const size_t lastName = zip.rfind("zz/e.txt");  // in the directory, after the headers
    WriteFile(Path("race.zip"), zip);
    fs::create_directories(Path("t"));
    ASSERT_EQ(::mkfifo(Path("t/first.bin").c_str(), 0644), 0);

    std::future<CommandRun> run = std::async(std::launch::async, [this] {
        return Mksetup("extract " + Path("race.zip") + " " + Path("t"));
    });
    // Open without waiting for a writer, then wait for the first byte: every name has been
    // checked by then.
    const int fifo = ::open(Path("t/first.bin").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    pollfd waiting{fifo, POLLIN, 0};
    const bool written = ::poll(&waiting, 1, 30000) == 1;
    {
        std::fstream file(Path("race.zip"), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(lastName));
        file.write("../e.txt", 8);
    }
    ::fcntl(fifo, F_SETFL, 0);
    char buffer[64];
    while (::read(fifo, buffer, sizeof buffer) > 0) {
    }
    // Held open until mksetup is done, so that it never waits for a reader.
    const CommandRun result = run.get();
    ::close(fifo);
    ASSERT_TRUE(written) << "mksetup never wrote the first member: " << result.err;

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ReadFile(Path("t/zz/e.txt")), "last");
    EXPECT_FALSE(fs::exists(Path("e.txt")));
}

// mksetup's host with a moment of the test's own right before each file is created.
class SteppedToolHost : public mksetup::ToolHost {
  public:
    std::function<void(const Text& path)> beforeCreate;
    std::function<void(const Text& path, const HostFailure& failure)> afterCreate;

    std::unique_ptr<HostFile> CreateFileForWriting(const Text& path, uint32_t attributes) override {
        if (beforeCreate) beforeCreate(path);
        std::unique_ptr<HostFile> file = ToolHost::CreateFileForWriting(path, attributes);
        if (afterCreate) afterCreate(path, LastFailure());
        return file;
    }
};

// The race of a folder of the target swapped for a link while the extraction runs, made
// step by step: the second member's folder, written into by the first member, becomes a
// link to a folder outside right before the second member's file is created. The
// extraction stops there, names the link, and nothing lands outside.
TEST_F(MksetupExtractTest, AFolderSwappedForALinkDuringTheExtractionStopsIt) {
    fs::create_directories(Path("outside"));
    WriteFile(Path("two.zip"),
              testing::BuildZip({testing::TestMember::File("sub/first.txt", "1"),
                                 testing::TestMember::File("sub/second.txt", "2")}));
    SteppedToolHost host;
    host.RefuseLinksBelowLocal(Path("t"));
    bool swapped = false;
    HostFailure refusal;
    host.beforeCreate = [&](const Text& path) {
        if (path.str().find("second.txt") == std::string::npos) return;
        ASSERT_EQ(ReadFile(Path("t/sub/first.txt")), "1");
        fs::rename(Path("t/sub"), Path("aside"));
        fs::create_directory_symlink(Path("outside"), Path("t/sub"));
        swapped = true;
    };
    host.afterCreate = [&](const Text& path, const HostFailure& failure) {
        if (path.str().find("second.txt") != std::string::npos) refusal = failure;
    };
    std::string error;
    const std::optional<Text> archive = host.OnDriveZ(Path("two.zip"), error);
    const std::optional<Text> target = host.OnDriveZ(Path("t"), error);
    ASSERT_TRUE(archive && target) << error;
    ZipComponent component(host);
    EXPECT_EQ(ExtractZipToFolder(component, archive, target), 0);
    ASSERT_TRUE(swapped);
    EXPECT_EQ(refusal.code, kErrorStoppedOnSymlink);
    EXPECT_EQ(host.PathForMessages(refusal.where), Text(Path("t/sub")));
    EXPECT_NE(component.LastProblem().find("stopped at a symbolic link"), std::string::npos)
        << component.LastProblem();
    EXPECT_TRUE(fs::is_empty(Path("outside")));
    EXPECT_TRUE(fs::is_symlink(Path("t/sub")));

    // The same archive into a plain target: both members land.
    SteppedToolHost plain;
    plain.RefuseLinksBelowLocal(Path("t2"));
    ZipComponent again(plain);
    EXPECT_EQ(ExtractZipToFolder(again, archive, plain.OnDriveZ(Path("t2"), error)), 1);
    EXPECT_EQ(ReadFile(Path("t2/sub/second.txt")), "2");
}

// Names with the UTF-8 flag, Chinese, Korean and emoji in nested folders, and code page 936
// names without it (separated by "\\" as Windows tools write them) land as the Linux names
// they stand for, in a target folder whose own name has Korean in it.
TEST_F(MksetupExtractTest, Utf8AndCodePage936NamesExtractToTheirLinuxNames) {
    const std::vector<testing::TestMember> members = {
        Utf8Member(Utf8(u8"说明/"), ""),
        Utf8Member(Utf8(u8"说明/한국어/"), ""),
        Utf8Member(Utf8(u8"说明/한국어/😀 웃음.txt"), "smile"),
        Utf8Member(Utf8(u8"字体/한글/글꼴.ttf"), "font"),
        testing::TestMember::File("说明\\字体\\皮肤\\帮助\\readme.txt", "gbk"),  // code page 936
        testing::TestMember::File("皮肤\\蓝色.ini", "skin"),
    };
    WriteFile(Path("names.zip"), testing::BuildZip(members));
    const std::string target = Path(Utf8(u8"目标-대상"));
    const CommandRun run = Mksetup("extract " + Path("names.zip") + " '" + target + "'");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::map<std::string, std::string> expected = {
        {Utf8(u8"说明"), "<folder>"},
        {Utf8(u8"说明/한국어"), "<folder>"},
        {Utf8(u8"说明/한국어/😀 웃음.txt"), "smile"},
        {Utf8(u8"说明/字体"), "<folder>"},
        {Utf8(u8"说明/字体/皮肤"), "<folder>"},
        {Utf8(u8"说明/字体/皮肤/帮助"), "<folder>"},
        {Utf8(u8"说明/字体/皮肤/帮助/readme.txt"), "gbk"},
        {Utf8(u8"字体"), "<folder>"},
        {Utf8(u8"字体/한글"), "<folder>"},
        {Utf8(u8"字体/한글/글꼴.ttf"), "font"},
        {Utf8(u8"皮肤"), "<folder>"},
        {Utf8(u8"皮肤/蓝色.ini"), "skin"},
    };
    EXPECT_TRUE(FolderTree(target) == expected);
}

// What the installer refuses is refused before a file is written, and the message names
// the member as it would be shown, in UTF-8.
TEST_F(MksetupExtractTest, RefusedNamesWriteNothingAndAreShownInUtf8) {
    const struct {
        testing::TestMember member;
        std::string expected;
    } cases[] = {
        {Utf8Member("bad\xC3(.txt", "x"), "not valid UTF-8"},
        {Utf8Member("\xE5\xAD", "x"), "not valid UTF-8"},  // cut short
        {testing::TestMember::File("ab\x81\x30\x81\x30.txt", "x"), "broken double-byte"},
        {Utf8Member(Utf8(u8"한국어/CON.txt"), "x"),
         "member 1 (" + Utf8(u8"한국어/CON.txt") + "): name is a device name"},
        {Utf8Member(Utf8(u8"说明/😀/../../escape.txt"), "x"), Utf8(u8"(说明/😀/../../escape.txt)")},
    };
    for (const auto& c : cases) {
        fs::remove_all(Path("jail"));
        fs::create_directories(Path("jail"));
        WriteFile(Path("bad.zip"),
                  testing::BuildZip({testing::TestMember::File("good.txt", "good"), c.member}));
        const CommandRun run = Mksetup("extract " + Path("bad.zip") + " " + Path("jail"));
        EXPECT_EQ(run.exitCode, 1) << c.expected;
        EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
        EXPECT_TRUE(fs::is_empty(Path("jail"))) << c.expected;
    }
    EXPECT_FALSE(fs::exists(Path("escape.txt")));
}

// A peer's archive: Python's zipfile writes names it can't give in ASCII as UTF-8 with the
// flag.
TEST_F(MksetupExtractTest, ZipWrittenByPythonExtractsWithItsNames) {
    const std::string script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    z.writestr('\\u8bf4\\u660e/\\ud55c\\uad6d\\uc5b4.txt', 'ko')\n"
        "    z.writestr('\\u5b57\\u4f53/\\u5e2e\\u52a9.txt', 'zh')\n"
        "    z.writestr('plain.txt', 'ascii')\n";
    WriteFile(Path("write_zip.py"), script);
    if (std::system(("python3 " + Path("write_zip.py") + " " + Path("python.zip")).c_str()) != 0)
        GTEST_SKIP() << "python3 could not write the archive";
    const std::string archive = ReadFile(Path("python.zip"));
    const std::string korean = Utf8(u8"说明/한국어.txt");  // a macro can't quote Korean
    ASSERT_NE(archive.find(korean), std::string::npos) << "stored as UTF-8";

    const CommandRun run = Mksetup("extract " + Path("python.zip") + " " + Path("dest"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::map<std::string, std::string> expected = {
        {Utf8(u8"说明"), "<folder>"}, {Utf8(u8"说明/한국어.txt"), "ko"},
        {Utf8(u8"字体"), "<folder>"}, {Utf8(u8"字体/帮助.txt"), "zh"},
        {"plain.txt", "ascii"},
    };
    EXPECT_TRUE(FolderTree(Path("dest")) == expected);
}

// A folder payload whose names code page 936 lacks builds, their members stored in UTF-8
// with the flag, and comes back as it was; one with Chinese names only is written in code
// page 936 as ever, without a UTF-8 name in it.
TEST_F(MksetupExtractTest, FolderWithKoreanNamesBuildsAndComesBackAsItWas) {
    Put(Utf8(u8"说明/한국어/안내.txt"), "ko");
    Put(Utf8(u8"说明/帮助.txt"), "zh");
    Put(Utf8(u8"😀/a.txt"), "emoji");
    const CommandRun build = Build("out/korean.exe");
    ASSERT_EQ(build.exitCode, 0) << build.err;
    const std::string installer = ReadFile(Path("out/korean.exe"));
    const std::string korean = Utf8(u8"说明/한국어/안내.txt");  // a macro can't quote Korean
    EXPECT_NE(installer.find(korean), std::string::npos);
    EXPECT_NE(installer.find("说明/帮助.txt"), std::string::npos);  // code page 936
    const CommandRun extract = Mksetup("extract " + Path("out/korean.exe") + " " + Path("dest"));
    ASSERT_EQ(extract.exitCode, 0) << extract.err;
    EXPECT_TRUE(FolderTree(Path("dest")) == FolderTree(Path("payload")));

    fs::remove_all(Path("payload/" + Utf8(u8"说明/한국어")));
    fs::remove_all(Path("payload/" + Utf8(u8"😀")));
    ASSERT_EQ(Build("out/chinese.exe").exitCode, 0);
    const std::string chinese = ReadFile(Path("out/chinese.exe"));
    EXPECT_NE(chinese.find("说明/帮助.txt"), std::string::npos);
    EXPECT_EQ(chinese.find(Utf8(u8"说明")), std::string::npos);
}

}  // namespace
}  // namespace setup
