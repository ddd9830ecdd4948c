// mksetup with a folder as the payload, and `mksetup extract` as a user runs it: the
// installer's own extraction component, driven from outside.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "../support/zip_builder.h"
#include "mksetup_test_support.h"

namespace setup {
namespace {

namespace fs = std::filesystem;
using testing::CommandRun;
using testing::FolderTree;
using testing::ReadFile;
using testing::RunMksetup;
using testing::Utf8;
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
    // Macros quote their arguments as plain literals, which can't hold this character.
    const std::string badName = Utf8(u8"bad😀.txt");
    Put(badName, "x");
    const CommandRun build = Build("out/bad.exe");
    EXPECT_EQ(build.exitCode, 1);
    EXPECT_NE(build.err.find(badName), std::string::npos) << build.err;
    EXPECT_NE(build.err.find("U+1F600"), std::string::npos) << build.err;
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

}  // namespace
}  // namespace setup
