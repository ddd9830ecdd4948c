// The file layer over this machine's files as mksetup uses it: drive Z: as "/", no
// double-byte code page, the system's causes kept, and no write through a planted link.
#include "host/posix/posix_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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
    static std::string Get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // What a folder holds: files with their contents, folders as "<folder>", links as
    // "-> target".
    static std::map<std::string, std::string> Listing(const std::string& folder) {
        std::map<std::string, std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const std::string name = entry.path().lexically_relative(folder).string();
            entries[name] = entry.is_symlink()     ? "-> " + fs::read_symlink(entry).string()
                            : entry.is_directory() ? "<folder>"
                                                   : Get(entry.path().string());
        }
        return entries;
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

// ---- Renames ----

// MoveFileEx within a folder: what may be replaced and what refuses, each on a fresh folder,
// and a refused rename leaves every file as it was.
TEST_F(PosixFilesTest, RenameFileKeepsTheWindowsRules) {
    using Files = std::map<std::string, std::string>;
    const Files start = {{"a.txt", "A"},     {"b.txt", "B"},    {"ro.txt", "R"},
                         {"held.txt", "H"},  {"open.txt", "O"}, {"sub", "<folder>"},
                         {"sub/in.txt", "I"}};
    auto with = [&start](std::initializer_list<std::pair<const char*, const char*>> changes) {
        Files files = start;
        for (const auto& [name, content] : changes) {
            if (content == nullptr) {
                files.erase(name);
            } else {
                files[name] = content;
            }
        }
        return files;
    };
    struct Case {
        const char* what;
        const char* from;  // in the case's folder, or on another drive where it has a ":"
        const char* to;
        bool replace;
        uint32_t code;  // 0: renamed
        FailureKind kind;
        Files after;
    };
    const Case cases[] = {
        {"to a free name", "a.txt", "new.txt", false, 0, FailureKind::None,
         with({{"a.txt", nullptr}, {"new.txt", "A"}})},
        {"replacing a file", "a.txt", "b.txt", true, 0, FailureKind::None,
         with({{"a.txt", nullptr}, {"b.txt", "A"}})},
        {"names found case-blind, the old spelling kept", "A.TXT", "B.Txt", true, 0,
         FailureKind::None, with({{"a.txt", nullptr}, {"b.txt", "A"}})},
        {"a new spelling of its own name", "a.txt", "A.TXT", false, 0, FailureKind::None,
         with({{"a.txt", nullptr}, {"A.TXT", "A"}})},
        {"a read-only file", "ro.txt", "new.txt", false, 0, FailureKind::None,
         with({{"ro.txt", nullptr}, {"new.txt", "R"}})},
        {"a folder", "sub", "sub2", false, 0, FailureKind::None,
         with({{"sub", nullptr},
               {"sub/in.txt", nullptr},
               {"sub2", "<folder>"},
               {"sub2/in.txt", "I"}})},
        {"a name taken, no replacing", "a.txt", "b.txt", false, kErrorAlreadyExists,
         FailureKind::Other, start},
        {"a held file", "held.txt", "new.txt", true, kErrorSharingViolation, FailureKind::Held,
         start},
        {"a file open for writing", "open.txt", "new.txt", true, kErrorSharingViolation,
         FailureKind::Held, start},
        {"replacing a held file", "a.txt", "held.txt", true, kErrorSharingViolation,
         FailureKind::Held, start},
        {"replacing a read-only file", "a.txt", "ro.txt", true, kErrorAccessDenied,
         FailureKind::Denied, start},
        {"replacing a folder", "a.txt", "sub", true, kErrorAccessDenied, FailureKind::Denied,
         start},
        {"a folder replacing a file", "sub", "a.txt", true, kErrorAccessDenied, FailureKind::Denied,
         start},
        {"nothing there", "none.txt", "new.txt", false, kErrorFileNotFound, FailureKind::NotFound,
         start},
        {"no such folder", "no\\a.txt", "no\\b.txt", false, kErrorPathNotFound,
         FailureKind::NotFound, start},
        {"into another folder", "a.txt", "sub\\a.txt", true, 87, FailureKind::Other, start},
        {"out of a folder", "sub\\in.txt", "in.txt", true, 87, FailureKind::Other, start},
        {"onto another drive", "a.txt", "Y:\\a.txt", true, 17, FailureKind::Other, start},
        {"a name Windows refuses", "a.txt", "a|b.txt", false, kErrorInvalidName, FailureKind::Other,
         start},
    };
    files_.SetHeldTest([](const std::string& posix) {
        return posix.size() > 9 && posix.compare(posix.size() - 9, 9, "/held.txt") == 0;
    });
    int number = 0;
    for (const Case& c : cases) {
        const std::string folder = root_ + "/case" + std::to_string(++number);
        fs::create_directories(folder);
        for (const auto& [name, content] : start) {
            if (content == "<folder>") {
                fs::create_directories(folder + "/" + name);
            } else {
                Put(folder + "/" + name, content);
            }
        }
        const Text windowsFolder = Z(folder);
        auto in = [&](const char* name) {
            return std::string(name).find(':') != std::string::npos
                       ? Text(name)
                       : JoinTexts(windowsFolder, "\\", name);
        };
        ASSERT_TRUE(files_.SetFileAttributesOf(in("ro.txt"), kFileAttributeReadOnly));
        std::unique_ptr<HostFile> open = files_.CreateFileForWriting(in("open.txt"), 0);
        ASSERT_NE(open, nullptr);
        ASSERT_EQ(open->Write("O", 1), 1);
        ASSERT_TRUE(open->Finish());

        EXPECT_EQ(files_.RenameFile(in(c.from), in(c.to), c.replace), c.code == 0) << c.what;
        EXPECT_EQ(files_.LastFailure().code, c.code) << c.what;
        EXPECT_EQ(files_.LastFailure().kind, c.kind) << c.what;
        EXPECT_EQ(Listing(folder), c.after) << c.what;
    }
}

// Attributes and times kept beside the files go with them, a replaced file's are dropped,
// and those of a folder's files follow the folder.
TEST_F(PosixFilesTest, RenamedFilesKeepTheirAttributesAndTimes) {
    const FileTime time = 133000000000000000ULL;
    {
        std::unique_ptr<HostFile> file =
            files_.CreateFileForWriting("staged.tmp", kFileAttributeHidden);
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(file->SetTimes(time, 0, time + 1));
    }
    Put(root_ + "/final.txt", "old");
    ASSERT_TRUE(files_.SetFileAttributesOf("final.txt", kFileAttributeSystem));
    ASSERT_TRUE(files_.RenameFile("staged.tmp", "final.txt", true));
    EXPECT_EQ(files_.AttributesOf("final.txt"), kFileAttributeHidden);
    EXPECT_EQ(files_.TimesOf("final.txt").creation, time);
    EXPECT_EQ(files_.TimesOf("final.txt").modification, time + 1);
    EXPECT_EQ(files_.TimesOf("staged.tmp").creation, 0u);
    // A new file at the old name starts afresh.
    Put(root_ + "/staged.tmp", "new");
    EXPECT_EQ(files_.AttributesOf("staged.tmp"), kFileAttributeNormal);

    fs::create_directories(root_ + "/dir/deeper");
    Put(root_ + "/dir/deeper/x.txt", "x");
    ASSERT_TRUE(files_.SetFileAttributesOf("dir\\deeper\\x.txt", kFileAttributeReadOnly));
    ASSERT_TRUE(files_.SetFileAttributesOf("dir", kFileAttributeHidden));
    // A folder whose name only begins like it keeps its own.
    fs::create_directories(root_ + "/dir2");
    ASSERT_TRUE(files_.SetFileAttributesOf("dir2", kFileAttributeSystem));
    ASSERT_TRUE(files_.RenameFile("dir", "moved", false));
    EXPECT_EQ(files_.AttributesOf("moved\\deeper\\x.txt"), kFileAttributeReadOnly);
    EXPECT_EQ(files_.AttributesOf("moved"), kFileAttributeHidden | kFileAttributeDirectory);
    EXPECT_EQ(files_.AttributesOf("dir2"), kFileAttributeSystem | kFileAttributeDirectory);
    EXPECT_FALSE(files_.RemoveFile("moved\\deeper\\x.txt")) << "still read-only";

    // The current folder can't be renamed, nor one that holds it.
    ASSERT_TRUE(files_.SetCurrentFolder("moved\\deeper"));
    EXPECT_FALSE(files_.RenameFile(Z(root_ + "/moved"), Z(root_ + "/again"), false));
    EXPECT_EQ(files_.LastFailure().code, kErrorSharingViolation);
    EXPECT_TRUE(fs::exists(root_ + "/moved/deeper"));
}

// Below a guarded folder the rename is made from the descriptor of the level that holds
// both names: a level swapped for a link after the look-up is refused, nothing outside is
// moved, and a link as either name is refused rather than renamed or replaced.
TEST_F(PosixFilesTest, RenamesBelowTheGuardedFolderNeverGoThroughALink) {
    fs::create_directories(root_ + "/outside");
    Put(root_ + "/outside/a.txt", "keep");
    fs::create_directories(root_ + "/target/sub");
    Put(root_ + "/target/sub/a.txt", "mine");
    ASSERT_TRUE(files_.RefuseLinksBelow(Z(root_ + "/target")));
    const auto outside = Listing(root_ + "/outside");

    int calls = 0;
    files_.OnFileCall([&](const char* call, const Text&) {
        EXPECT_STREQ(call, "RenameFile");
        if (++calls != 1) return;
        fs::rename(root_ + "/target/sub", root_ + "/aside");
        fs::create_directory_symlink(root_ + "/outside", root_ + "/target/sub");
    });
    EXPECT_FALSE(files_.RenameFile("target\\sub\\a.txt", "target\\sub\\b.txt", true));
    EXPECT_EQ(files_.LastFailure().code, kErrorStoppedOnSymlink);
    EXPECT_EQ(files_.LastFailure().kind, FailureKind::Denied);
    EXPECT_EQ(files_.LastFailure().where, Z(root_ + "/target/sub"));
    EXPECT_EQ(Listing(root_ + "/outside"), outside);

    // Put back as a plain folder, the same rename goes through.
    fs::remove(root_ + "/target/sub");
    fs::rename(root_ + "/aside", root_ + "/target/sub");
    EXPECT_TRUE(files_.RenameFile("target\\sub\\a.txt", "target\\sub\\b.txt", true));
    EXPECT_EQ(Get(root_ + "/target/sub/b.txt"), "mine");
    EXPECT_EQ(calls, 2);
    files_.OnFileCall(nullptr);

    // Links as the names themselves.
    fs::create_symlink(root_ + "/outside/a.txt", root_ + "/target/sub/link.txt");
    struct Case {
        const char* from;
        const char* to;
        const char* where;
    } cases[] = {
        {"link.txt", "c.txt", "link.txt"},  // would rename the link, as if it were ours
        {"b.txt", "link.txt", "link.txt"},  // would replace it
    };
    for (const Case& c : cases) {
        const Text from = JoinTexts(Text("target\\sub\\"), c.from);
        EXPECT_FALSE(files_.RenameFile(from, JoinTexts(Text("target\\sub\\"), c.to), true))
            << c.from;
        EXPECT_EQ(files_.LastFailure().code, kErrorStoppedOnSymlink) << c.from;
        EXPECT_EQ(files_.LastFailure().where, JoinTexts(Z(root_ + "/target/sub/"), c.where))
            << c.from;
    }
    EXPECT_EQ(Listing(root_ + "/target/sub"),
              (std::map<std::string, std::string>{{"b.txt", "mine"},
                                                  {"link.txt", "-> " + root_ + "/outside/a.txt"}}));
    EXPECT_EQ(Listing(root_ + "/outside"), outside);
}

// ---- Writing through, free space ----

// Flush hands the system every byte the file still holds, those gathered and those queued
// for the writing thread, before it syncs: the file is whole while still open. A disk that
// refuses them fails the Flush and tells why.
TEST_F(PosixFilesTest, FlushWritesOutWhatTheFileHoldsFirst) {
    std::string expected;
    std::unique_ptr<HostFile> file = files_.CreateFileForWriting("flushed.bin", 0);
    ASSERT_NE(file, nullptr);
    for (int i = 0; i < 40; ++i) {
        const std::string piece(30000, static_cast<char>('a' + i % 26));
        ASSERT_EQ(file->Write(piece.data(), static_cast<int64_t>(piece.size())),
                  static_cast<int64_t>(piece.size()));
        expected += piece;
    }
    EXPECT_TRUE(file->Flush());
    EXPECT_TRUE(Get(root_ + "/flushed.bin") == expected) << "whole before the file is closed";
    EXPECT_EQ(file->Failure().kind, FailureKind::None);

    ASSERT_EQ(::symlink("/dev/full", (root_ + "/full.bin").c_str()), 0);
    std::unique_ptr<HostFile> full = files_.CreateFileForWriting("full.bin", 0);
    ASSERT_NE(full, nullptr);
    ASSERT_EQ(full->Write("abc", 3), 3);  // held back, so far
    EXPECT_FALSE(full->Flush());
    EXPECT_EQ(full->Failure().code, kErrorDiskFull);
    EXPECT_EQ(full->Failure().reason, std::strerror(ENOSPC));
    EXPECT_FALSE(full->Flush()) << "the file stays failed";

    // A file open for reading has nothing to write through.
    file.reset();
    std::unique_ptr<HostFile> reader = files_.OpenFileForReading("flushed.bin");
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(reader->Flush());
}

// The space of the volume under the nearest folder that is there; nothing for a path of
// no drive, or of a drive whose folder is missing.
TEST_F(PosixFilesTest, FreeBytesComeFromTheNearestFolderThatIsThere) {
    struct statvfs volume;
    ASSERT_EQ(::statvfs(root_.c_str(), &volume), 0);
    const double expected = static_cast<double>(volume.f_bavail) * volume.f_frsize;
    // Other programs write on the same disk meanwhile.
    const double slack = 256.0 * 1024 * 1024;
    for (const char* path : {".", "missing\\deeper\\file.bin", "Z:\\"}) {
        const std::optional<uint64_t> free = files_.FreeBytesAt(path);
        ASSERT_TRUE(free.has_value()) << path;
        if (std::string(path) != "Z:\\") {
            EXPECT_NEAR(static_cast<double>(*free), expected, slack) << path;
        }
    }
    Put(root_ + "/file.txt", "x");
    EXPECT_TRUE(files_.FreeBytesAt("file.txt\\below").has_value()) << "a file on the way";
    EXPECT_EQ(files_.FreeBytesAt("Y:\\x"), std::nullopt) << "the drive's folder is missing";
    EXPECT_EQ(files_.FreeBytesAt("\\\\server\\share\\x"), std::nullopt);
}

}  // namespace
}  // namespace setup
