// The file layer over this machine's files as mksetup uses it: drive Z: as "/", no
// double-byte code page, the system's causes kept, and no write through a planted link.
#include "host/posix/posix_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace setup {
namespace {

namespace fs = std::filesystem;

bool NoLeadByte(uint8_t) { return false; }

class PosixFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/posix-files-test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        files_.MapDrive('Z', "/");
        ASSERT_TRUE(files_.SetCurrentFolder(Z(root_)));
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(root_ + "/locked", fs::perms::owner_all, ignored);
        fs::remove_all(root_);
    }
    // A path of this machine on drive Z:.
    static Text Z(const std::string& posix) {
        std::string path = "Z:" + posix;
        for (char& c : path) c = c == '/' ? '\\' : c;
        return Text(path);
    }
    void Put(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    std::string root_;
    PosixFiles files_{"/nonexistent", NoLeadByte};
};

TEST_F(PosixFilesTest, NamesThisMachinesFilesOnDriveZ) {
    EXPECT_EQ(files_.GetCurrentFolder(), Z(root_));
    // A UTF-8 name: the byte after a would-be lead byte is a real separator.
    EXPECT_TRUE(files_.CreateFolder("\xE4\xB8\xAD"));
    EXPECT_TRUE(files_.WriteBytesToFile("\xE4\xB8\xAD/a.txt", ByteBlock(std::string("1"))));
    EXPECT_TRUE(fs::exists(root_ + "/\xE4\xB8\xAD/a.txt"));
    EXPECT_TRUE(files_.FileExists(Text(root_ + "/\xE4\xB8\xAD/a.txt")));
    EXPECT_TRUE(files_.FileExists(JoinTexts(Z(root_), "\\\xE4\xB8\xAD\\A.TXT")));
    EXPECT_EQ(files_.PosixPath("out\\x.bin"), root_ + "/out/x.bin");
    EXPECT_NE(files_.OpenImage(Text("/proc/self/exe")), nullptr) << "the test program itself";
}

// Each failure keeps the Windows code callers act on and the system's own words.
TEST_F(PosixFilesTest, FailuresKeepTheirCause) {
    fs::create_directories(root_ + "/locked");
    Put(root_ + "/ro.txt", "x");
    ASSERT_TRUE(files_.SetFileAttributesOf("ro.txt", kFileAttributeReadOnly));
    const bool root = ::geteuid() == 0;  // root writes into a folder without write rights
    struct Case {
        const char* what;
        std::function<bool()> call;
        FailureKind kind;
        uint32_t code;
        const char* reason;
    };
    const Case cases[] = {
        {"missing folder", [&] { return files_.CreateFileForWriting("no\\a.txt", 0) != nullptr; },
         FailureKind::NotFound, 3, "path not found"},
        {"read-only file", [&] { return files_.RemoveFile("ro.txt"); }, FailureKind::Denied, 5,
         "access denied"},
        {"refused name", [&] { return files_.CreateFolder("a|b"); }, FailureKind::Other, 123,
         "invalid name"},
        {"folder there", [&] { return files_.CreateFolder("locked"); }, FailureKind::Other, 183,
         "File exists"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(files_.LastFailure().kind, c.kind) << c.what;
        EXPECT_EQ(files_.LastFailure().code, c.code) << c.what;
        EXPECT_EQ(files_.LastFailure().reason, c.reason) << c.what;
    }
    if (!root) {
        fs::permissions(root_ + "/locked", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(files_.CreateFileForWriting("locked\\a.txt", 0), nullptr);
        EXPECT_EQ(files_.LastFailure().code, 5u);
        EXPECT_EQ(files_.LastFailure().reason, "Permission denied");
    }
    EXPECT_TRUE(files_.CreateFolder("fine"));
    EXPECT_EQ(files_.LastFailure().kind, FailureKind::None);
    EXPECT_TRUE(files_.LastFailure().reason.empty());
}

// Links planted in the guarded folder, to a file and to a folder outside it, are neither
// followed nor replaced; the guarded folder itself may be reached through a link.
TEST_F(PosixFilesTest, WritesBelowTheGuardedFolderNeverFollowALink) {
    fs::create_directories(root_ + "/outside");
    fs::create_directories(root_ + "/real");
    Put(root_ + "/outside/victim.txt", "keep");
    fs::create_directory_symlink(root_ + "/real", root_ + "/target");
    fs::create_symlink(root_ + "/outside/victim.txt", root_ + "/real/file.txt");
    fs::create_directory_symlink(root_ + "/outside", root_ + "/real/dir");
    ASSERT_TRUE(files_.RefuseLinksBelow(Z(root_ + "/target")));

    EXPECT_EQ(files_.CreateFileForWriting("target\\file.txt", 0), nullptr);
    EXPECT_EQ(files_.LastFailure().code, 681u);
    EXPECT_EQ(files_.LastFailure().kind, FailureKind::Denied);
    EXPECT_EQ(files_.LastFailure().where, Z(root_ + "/target/file.txt"));
    EXPECT_EQ(files_.CreateFileForWriting("target\\dir\\victim.txt", 0), nullptr);
    EXPECT_EQ(files_.LastFailure().where, Z(root_ + "/target/dir"));
    EXPECT_FALSE(files_.WriteBytesToFile("target\\dir\\new.txt", ByteBlock(std::string("x"))));
    EXPECT_FALSE(files_.CreateFolder("target\\dir\\sub"));
    EXPECT_FALSE(files_.RemoveFile("target\\dir\\victim.txt"));
    EXPECT_FALSE(files_.SetFileAttributesOf("target\\file.txt", kFileAttributeReadOnly));
    fs::create_directories(root_ + "/outside/empty");
    EXPECT_FALSE(files_.RemoveFolder("target\\dir\\empty"));
    EXPECT_EQ(files_.LastFailure().code, 681u);
    EXPECT_FALSE(files_.RemoveFolder("target\\dir"));
    EXPECT_TRUE(fs::exists(root_ + "/outside/empty"));
    std::ifstream in(root_ + "/outside/victim.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
    EXPECT_FALSE(fs::exists(root_ + "/outside/new.txt"));
    EXPECT_FALSE(fs::exists(root_ + "/outside/sub"));

    // Plain files and folders below it are written as ever.
    EXPECT_TRUE(files_.CreateFolder("target\\sub"));
    EXPECT_TRUE(files_.WriteBytesToFile("target\\sub\\ok.txt", ByteBlock(std::string("ok"))));
    EXPECT_TRUE(fs::exists(root_ + "/real/sub/ok.txt"));
}

// The look-up of a path's names reads the folders by path; the use after it does not. A
// folder swapped for a link between the two (here inside the call, right after the
// look-up) is refused at the open, and nothing lands outside.
TEST_F(PosixFilesTest, AFolderSwappedAfterTheLookUpIsRefusedAtTheOpen) {
    fs::create_directories(root_ + "/outside");
    fs::create_directories(root_ + "/target/sub");
    ASSERT_TRUE(files_.RefuseLinksBelow(Z(root_ + "/target")));
    ASSERT_TRUE(files_.WriteBytesToFile("target\\sub\\first.txt", ByteBlock(std::string("1"))));
    std::vector<std::string> seen;
    files_.OnFileCall([&](const char* call, const Text& path) {
        seen.push_back(std::string(call) + " " + path.str());
        if (seen.size() != 1) return;
        fs::rename(root_ + "/target/sub", root_ + "/aside");
        fs::create_directory_symlink(root_ + "/outside", root_ + "/target/sub");
    });
    EXPECT_FALSE(files_.WriteBytesToFile("target\\sub\\second.txt", ByteBlock(std::string("2"))));
    EXPECT_EQ(files_.LastFailure().code, kErrorStoppedOnSymlink);
    EXPECT_EQ(files_.LastFailure().where, Z(root_ + "/target/sub"));
    EXPECT_EQ(seen, std::vector<std::string>{"CreateFileForWriting target\\sub\\second.txt"});
    EXPECT_TRUE(fs::is_empty(root_ + "/outside"));

    // The same folder put back as a plain one is written again: nothing was kept as checked.
    files_.OnFileCall(nullptr);
    fs::remove(root_ + "/target/sub");
    fs::rename(root_ + "/aside", root_ + "/target/sub");
    EXPECT_TRUE(files_.WriteBytesToFile("target\\sub\\second.txt", ByteBlock(std::string("2"))));
    EXPECT_TRUE(fs::exists(root_ + "/target/sub/second.txt"));
}

// Below a confined folder the Windows rules stay: case-blind names, read-only and hidden
// files, a file open for writing, attributes and times kept by path.
TEST_F(PosixFilesTest, ConfinedFoldersKeepTheWindowsRules) {
    fs::create_directories(root_ + "/target/Sub");
    ASSERT_TRUE(files_.RefuseLinksBelow(Z(root_ + "/target")));
    ASSERT_TRUE(files_.WriteBytesToFile("TARGET\\sub\\Read.txt", ByteBlock(std::string("r"))));
    EXPECT_TRUE(fs::exists(root_ + "/target/Sub/Read.txt"));
    ASSERT_TRUE(files_.SetFileAttributesOf("target\\SUB\\read.TXT", kFileAttributeReadOnly));
    EXPECT_EQ(files_.AttributesOf("target\\Sub\\Read.txt"), kFileAttributeReadOnly);
    EXPECT_FALSE(files_.RemoveFile("target\\sub\\read.txt"));
    EXPECT_EQ(files_.LastFailure().code, kErrorAccessDenied);
    EXPECT_EQ(files_.CreateFileForWriting("target\\sub\\read.txt", 0), nullptr);
    EXPECT_EQ(files_.LastFailure().code, kErrorAccessDenied);

    ASSERT_TRUE(files_.WriteBytesToFile("target\\sub\\hidden.txt", ByteBlock(std::string("h"))));
    ASSERT_TRUE(files_.SetFileAttributesOf("target\\sub\\hidden.txt", kFileAttributeHidden));
    EXPECT_EQ(files_.CreateFileForWriting("target\\sub\\hidden.txt", kFileAttributeNormal),
              nullptr);
    EXPECT_NE(files_.CreateFileForWriting("target\\sub\\hidden.txt", kFileAttributeHidden),
              nullptr);

    std::unique_ptr<HostFile> open = files_.CreateFileForWriting("target\\sub\\open.bin", 0);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->Write("abc", 3), 3);
    EXPECT_TRUE(open->SetTimes(0, 0, 133000000000000000ULL));
    EXPECT_EQ(files_.OpenFileForReading("target\\sub\\open.bin"), nullptr);
    EXPECT_EQ(files_.LastFailure().code, kErrorSharingViolation);
    open.reset();
    EXPECT_EQ(files_.TimesOf("target\\sub\\OPEN.bin").modification, 133000000000000000ULL);
    std::unique_ptr<HostFile> read = files_.OpenFileForReading("target\\sub\\OPEN.BIN");
    ASSERT_NE(read, nullptr);
    char bytes[4] = {};
    EXPECT_EQ(read->Read(bytes, 4), 3);
    EXPECT_EQ(std::string(bytes), "abc");

    EXPECT_FALSE(files_.RemoveFolder("target\\sub"));
    EXPECT_EQ(files_.LastFailure().code, kErrorDirNotEmpty);
    EXPECT_FALSE(files_.CreateFolder("target\\sub\\read.txt\\x"));
    EXPECT_EQ(files_.LastFailure().code, kErrorPathNotFound);
    EXPECT_FALSE(files_.RemoveFolder("target\\sub\\none"));
    EXPECT_EQ(files_.LastFailure().code, kErrorFileNotFound);
    EXPECT_TRUE(files_.FileExists("target\\sub\\*.TXT"));
    EXPECT_FALSE(files_.FileExists("target\\sub\\*.doc"));
}

}  // namespace
}  // namespace setup
