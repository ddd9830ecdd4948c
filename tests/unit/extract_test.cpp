// The ZIP extraction component on the simulated host: progress events, results, folders,
// and the archives it must refuse without writing anything.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../support/zip_builder.h"
#include "archive/folder_levels.h"
#include "archive/looks_like_zip.h"
#include "archive/zip_component.h"
#include "archive/zip_member_info.h"
#include "host/file_image.h"
#include "host/forwarding_host.h"
#include "../support/guarded_host.h"
#include "support/sim/sim_disk.h"

namespace setup {
namespace {

using testing::BuildZip;
using testing::GuardedHost;
using testing::SimDisk;
using testing::TestMember;
using testing::UtBlock;

const Text kArchive = "C:\\pkg.zip";
const Text kTarget = "C:\\T";

class ExtractTest : public ::testing::Test {
  protected:
    ExtractTest() { Listen(component_); }

    void Listen(ZipComponent& component) {
        component.BindExtractProgress([this](int percent) -> std::optional<bool> {
            events_.push_back(percent);
            return std::nullopt;
        });
    }
    int Extract(const std::vector<TestMember>& members, const Text& target = kTarget) {
        disk_.Write(kArchive, BuildZip(members));
        return ExtractZipToFolder(component_, kArchive, target);
    }
    static std::vector<TestMember> Files(int count, size_t size = 10) {
        std::vector<TestMember> members;
        for (int i = 0; i < count; ++i) {
            members.push_back(
                TestMember::File("f" + std::to_string(i) + ".txt", std::string(size, 'a' + i)));
        }
        return members;
    }

    SimDisk disk_;
    SimHost& host_ = disk_.host();
    ZipComponent component_{disk_.host()};
    std::vector<int> events_;
};

TEST_F(ExtractTest, ProgressFollowsEachMemberAndEndsAtHundred) {
    EXPECT_EQ(Extract(Files(3)), 1);
    EXPECT_EQ(events_, (std::vector<int>{0, 33, 66, 100}));
    EXPECT_EQ(disk_.Read("C:\\T\\f2.txt"), "cccccccccc");

    events_.clear();
    EXPECT_EQ(Extract(Files(1)), 1);
    EXPECT_EQ(events_, (std::vector<int>{0, 100}));

    events_.clear();
    EXPECT_EQ(Extract(Files(100, 1)), 1);
    ASSERT_EQ(events_.size(), 101u);
    EXPECT_EQ(events_[53], 52);
    EXPECT_EQ(events_[59], 58);
    EXPECT_EQ(events_.back(), 100);
}

TEST_F(ExtractTest, ResultsForMissingArgumentsAndFiles) {
    EXPECT_EQ(ExtractZipToFolder(component_, std::nullopt, kTarget), -1);
    EXPECT_EQ(ExtractZipToFolder(component_, kArchive, std::nullopt), -1);
    EXPECT_EQ(ExtractZipToFolder(component_, Text(), kTarget), -1);
    EXPECT_EQ(ExtractZipToFolder(component_, kArchive, Text()), -1);
    EXPECT_TRUE(events_.empty());

    EXPECT_EQ(ExtractZipToFolder(component_, "C:\\nothing.zip", kTarget), -1);
    EXPECT_EQ(events_, (std::vector<int>{0}));

    events_.clear();
    ASSERT_TRUE(host_.CreateFolder("C:\\folder.zip"));
    EXPECT_EQ(ExtractZipToFolder(component_, "C:\\folder.zip", kTarget), 0);
    EXPECT_EQ(events_, (std::vector<int>{0}));

    events_.clear();
    disk_.Write("C:\\empty.zip", BuildZip({}));  // 22 bytes: the end record alone
    EXPECT_EQ(ExtractZipToFolder(component_, "C:\\empty.zip", kTarget), 0);
    EXPECT_EQ(events_, (std::vector<int>{0}));
}

TEST_F(ExtractTest, WorksWithoutABoundHandler) {
    ZipComponent silent(host_);
    disk_.Write(kArchive, BuildZip(Files(2)));
    EXPECT_EQ(ExtractZipToFolder(silent, kArchive, kTarget), 1);
    EXPECT_EQ(disk_.Read("C:\\T\\f1.txt"), "bbbbbbbbbb");
}

TEST_F(ExtractTest, LooksLikeZipReadsTheFirst32Bytes) {
    struct Case {
        const char* what;
        std::string bytes;
        bool expected;
    };
    std::string named = BuildZip({TestMember::File("x", "1")});
    std::string unnamedSmall = named;
    testing::PutLittle16(unnamedSmall, 26, 0);
    std::string unnamedLarge = unnamedSmall;
    testing::PutLittle32(unnamedLarge, 22, 65536);
    std::string longName = named;
    testing::PutLittle16(longName, 26, 32768);
    std::string longestName = named;
    testing::PutLittle16(longestName, 26, 32767);
    const Case cases[] = {
        {"a member named x", named, true},
        {"an empty name, small size", unnamedSmall, false},
        {"an empty name, 65536 bytes", unnamedLarge, true},
        {"a name of 32,768 bytes", longName, false},
        {"a name of 32,767 bytes", longestName, true},
        {"31 bytes only", named.substr(0, 31), false},
        {"no local header signature", "PK\x03\x05" + named.substr(4), false},
        {"the end record alone", BuildZip({}), false},
    };
    for (const Case& c : cases) {
        disk_.Write("C:\\probe.bin", c.bytes);
        EXPECT_EQ(LooksLikeZip(host_, "C:\\probe.bin"), c.expected) << c.what;
    }
    EXPECT_FALSE(LooksLikeZip(host_, "C:\\missing.bin"));
}

TEST_F(ExtractTest, MissingTargetFolderIsCreatedLevelByLevel) {
    for (const Text& target : {Text("C:\\A\\B"), Text("C:\\A2\\B\\")}) {
        EXPECT_EQ(Extract({TestMember::File("x.txt", "x")}, target), 1) << target.str();
        EXPECT_EQ(disk_.Read(JoinTexts(target, target.str().back() == '\\' ? "" : "\\", "x.txt")),
                  "x");
    }
}

TEST_F(ExtractTest, FolderMembersAndFilesInFolders) {
    EXPECT_EQ(Extract({TestMember::Folder("sub/"), TestMember::Folder("sub/deep/"),
                       TestMember::File("sub/deep/f.txt", "f")}),
              1);
    EXPECT_EQ(disk_.Read("C:\\T\\sub\\deep\\f.txt"), "f");
    // Most ZIP tools write no folder entries; the folders come from the file's name.
    EXPECT_EQ(Extract({TestMember::File("only/deep/g.txt", "g")}), 1);
    EXPECT_EQ(disk_.Read("C:\\T\\only\\deep\\g.txt"), "g");
}

TEST_F(ExtractTest, RelativeTargetFolderBelowTheCurrentFolder) {
    ASSERT_TRUE(host_.CreateFolder("C:\\work"));
    ASSERT_TRUE(host_.SetCurrentFolder("C:\\work"));
    EXPECT_EQ(Extract({TestMember::File("a/b.txt", "b")}, "out"), 1);
    EXPECT_EQ(disk_.Read("C:\\work\\out\\a\\b.txt"), "b");
}

TEST_F(ExtractTest, NameEndingInASlashWithoutTheFolderBitIsAFileThatFails) {
    TestMember odd = TestMember::Folder("odd/");
    odd.external = 0x20;
    EXPECT_EQ(Extract({odd}), 0);
    EXPECT_EQ(events_, (std::vector<int>{100}));
}

TEST_F(ExtractTest, ExistingReadOnlyAndHiddenFilesAreReplacedAndEndNormal) {
    ASSERT_TRUE(host_.CreateFolder(kTarget));
    disk_.Write("C:\\T\\ro.txt", "old");
    disk_.Write("C:\\T\\hid.txt", "old");
    ASSERT_TRUE(host_.SetFileAttributesOf("C:\\T\\ro.txt", 0x01));
    ASSERT_TRUE(host_.SetFileAttributesOf("C:\\T\\hid.txt", 0x02 | 0x04));
    TestMember hidden = TestMember::File("hid.txt", "new");
    hidden.external = 0x02;  // the archive asks for hidden: the file still ends normal
    EXPECT_EQ(Extract({TestMember::File("ro.txt", "new"), hidden}), 1);
    for (const Text& path : {Text("C:\\T\\ro.txt"), Text("C:\\T\\hid.txt")}) {
        EXPECT_EQ(disk_.Read(path), "new") << path.str();
        EXPECT_EQ(host_.AttributesOf(path), 0x80u) << path.str();
    }
}

TEST_F(ExtractTest, HandlerCanStopAfterAMember) {
    component_.BindExtractProgress([this](int percent) -> std::optional<bool> {
        events_.push_back(percent);
        return events_.size() < 2;
    });
    EXPECT_EQ(Extract(Files(3)), 1);
    EXPECT_EQ(events_, (std::vector<int>{0, 33}));
    EXPECT_TRUE(host_.FileExists("C:\\T\\f1.txt"));
    EXPECT_FALSE(host_.FileExists("C:\\T\\f2.txt"));
}

TEST_F(ExtractTest, WriteFailureStopsTheWalkAndKeepsWhatWasWritten) {
    GuardedHost recording(host_);
    recording.failWritesAfter[testing::NormalisedWindowsPath("C:\\T\\f3.txt")] = 100;
    ZipComponent component(recording);
    Listen(component);
    disk_.Write(kArchive, BuildZip(Files(10, 500)));
    EXPECT_EQ(ExtractZipToFolder(component, kArchive, kTarget), 0);
    EXPECT_EQ(events_, (std::vector<int>{0, 10, 20, 100}));
    EXPECT_EQ(disk_.Read("C:\\T\\f2.txt"), std::string(500, 'c'));
    EXPECT_EQ(disk_.Read("C:\\T\\f3.txt"), std::string(100, 'd'));
    EXPECT_FALSE(host_.FileExists("C:\\T\\f4.txt"));
}

TEST_F(ExtractTest, DamagedDataFailsTheExtraction) {
    std::vector<TestMember> members = Files(3, 5000);
    members[1].crc = testing::Crc32(members[1].data) ^ 0x100;
    EXPECT_EQ(Extract(members), 0);
    EXPECT_EQ(events_, (std::vector<int>{0, 100}));
    EXPECT_FALSE(host_.FileExists("C:\\T\\f2.txt"));
}

TEST_F(ExtractTest, UnusualTimesDoNotFailTheExtraction) {
    std::vector<TestMember> members = Files(3);
    members[0].localExtra = UtBlock(1, {-86400 * 365 * 30});  // 1940
    members[1].localExtra = UtBlock(7, {1600000000});         // two times missing
    members[2].dosDateTime = testing::DosDateTime(2020, 13, 40, 25, 0, 0);
    EXPECT_EQ(Extract(members), 1);
    EXPECT_EQ(host_.TimesOf("C:\\T\\f0.txt").modification, FileTimeFromUnixTime(-86400 * 365 * 30));
}

// Everything that is on the simulated disk before an extraction, plus the target folder.
class NothingWrittenTest : public ExtractTest {
  protected:
    void ExpectRefusedWithoutWriting(const std::vector<TestMember>& members, const char* what) {
        disk_.Write(kArchive, BuildZip(members));
        ASSERT_TRUE(host_.FileExists(kTarget) || host_.CreateFolder(kTarget));
        const std::set<std::string> before = disk_.Tree();
        events_.clear();
        EXPECT_EQ(ExtractZipToFolder(component_, kArchive, kTarget), 0) << what;
        EXPECT_EQ(disk_.Tree(), before) << what;
        EXPECT_EQ(events_.size(), 1u) << what;  // the closing event alone
        EXPECT_NE(component_.LastProblem(), "") << what;
    }
    void ExpectExtracted(const std::vector<TestMember>& members, const Text& path,
                         const char* what) {
        disk_.Write(kArchive, BuildZip(members));
        EXPECT_EQ(ExtractZipToFolder(component_, kArchive, kTarget), 1) << what;
        EXPECT_TRUE(host_.FileExists(path)) << what << " " << path.str();
    }
};

struct NamePair {
    std::string hostile;
    std::string allowed;      // a close name that must work
    const char* allowedPath;  // where it lands
};

TEST_F(NothingWrittenTest, NamesThatLeaveTheTargetOrReachADeviceAreRefusedBeforeWriting) {
    const NamePair pairs[] = {
        {"../evil.txt", "..evil.txt", "C:\\T\\..evil.txt"},
        {"a/../../evil.txt", "a/..b/ok.txt", "C:\\T\\a\\..b\\ok.txt"},
        {"..\\evil.txt", "dir\\ok.txt", "C:\\T\\dir\\ok.txt"},
        {"sub/..", "sub/..x", "C:\\T\\sub\\..x"},
        {"/abs.txt", "abs.txt", "C:\\T\\abs.txt"},
        {"\\abs.txt", ".dot.txt", "C:\\T\\.dot.txt"},
        {"C:/evil.txt", "C-/ok.txt", "C:\\T\\C-\\ok.txt"},
        {"C:evil.txt", "Cevil.txt", "C:\\T\\Cevil.txt"},
        {"file.txt:stream", "file.txt", "C:\\T\\file.txt"},
        {"\\\\?\\C:\\evil.txt", "q.txt", "C:\\T\\q.txt"},
        {"\\\\.\\PhysicalDrive0", "PhysicalDrive0", "C:\\T\\PhysicalDrive0"},
        {"//?/C:/evil.txt", "slash.txt", "C:\\T\\slash.txt"},
        {"CON", "CONSOLE", "C:\\T\\CONSOLE"},
        {"con.txt", "icon.txt", "C:\\T\\icon.txt"},
        {"sub/NUL.log", "sub/NULL.log", "C:\\T\\sub\\NULL.log"},
        {"AUX .txt", "AUXILIARY.txt", "C:\\T\\AUXILIARY.txt"},
        {"com1", "com10", "C:\\T\\com10"},
        {"LPT9.dat", "LPT.dat", "C:\\T\\LPT.dat"},
        {"prn/inside.txt", "prnt/inside.txt", "C:\\T\\prnt\\inside.txt"},
        {"a\x01"
         "b.txt",
         "a b.txt", "C:\\T\\a b.txt"},
        {"tab\t.txt", "tab.txt", "C:\\T\\tab.txt"},
        {"a<b", "a(b", "C:\\T\\a(b"},
        {"a>b", "a)b", "C:\\T\\a)b"},
        {"a\"b", "a'b", "C:\\T\\a'b"},
        {"a|b", "a!b", "C:\\T\\a!b"},
        {"a?b", "a#b", "C:\\T\\a#b"},
        {"a*b", "a&b", "C:\\T\\a&b"},
        {std::string("ok.txt\0/../../x", 15), "ok2.txt", "C:\\T\\ok2.txt"},
        // Code page 936: the second byte of a character may be 0x5C or 0x7C and is no
        // separator or bar; a lead byte with nothing valid after it is refused.
        {"\x81/evil",
         "\x81\x5C"
         "ok",
         "C:\\T\\\x81\x5C"
         "ok"},
        {"end\x81",
         "\x81\x7C"
         ".txt",
         "C:\\T\\\x81\x7C.txt"},
    };
    for (const NamePair& pair : pairs) {
        // The hostile name comes second: not even the good first member may be written.
        ExpectRefusedWithoutWriting(
            {TestMember::File("first.txt", "1"), TestMember::File(pair.hostile, "evil")},
            pair.hostile.c_str());
        ExpectExtracted({TestMember::File(pair.allowed, "ok")}, pair.allowedPath,
                        pair.allowed.c_str());
    }
}

TEST_F(NothingWrittenTest, MembersThatCannotBeReadAreRefusedBeforeWriting) {
    struct Case {
        const char* what;
        std::function<void(TestMember&)> damage;
    };
    const Case cases[] = {
        {"compression method 12", [](TestMember& m) { m.method = 12; }},
        {"encrypted", [](TestMember& m) { m.flags = 1; }},
        {"local header disagrees",
         [](TestMember& m) { m.patchLocalHeader = [](std::string& h) { h[14] ^= 1; }; }},
        {"local header signature damaged",
         [](TestMember& m) { m.patchLocalHeader = [](std::string& h) { h[0] = 'X'; }; }},
    };
    for (const Case& c : cases) {
        std::vector<TestMember> members = Files(5);
        c.damage(members[2]);
        ExpectRefusedWithoutWriting(members, c.what);
        EXPECT_EQ(events_, (std::vector<int>{100})) << c.what;  // two members were counted
        // The same archive without the damage extracts.
        ExpectExtracted(Files(5), "C:\\T\\f4.txt", c.what);
    }
}

// Files are written in the long form ("\\?\"), so paths may pass 259 characters; a name
// of more than 255 characters, or a path of more than 32,000, is refused before writing.
TEST_F(NothingWrittenTest, PathsBeyondTheWindowsLimitsAreRefusedBeforeWriting) {
    const std::string longPath = std::string(200, 'd') + "/" + std::string(255, 'n');
    ExpectExtracted({TestMember::File(longPath, "x")},
                    JoinTexts("C:\\T\\", std::string(200, 'd'), "\\", std::string(255, 'n')),
                    "a path of 461 characters, a name of 255");
    ExpectRefusedWithoutWriting(
        {TestMember::File("first.txt", "1"), TestMember::File(std::string(256, 'n'), "x")},
        "a name of 256 characters");
    EXPECT_NE(component_.LastProblem().find("255 characters"), std::string::npos)
        << component_.LastProblem();
    std::string deep;
    while (deep.size() <= 32000) deep += std::string(199, 'd') + "/";
    ExpectRefusedWithoutWriting(
        {TestMember::File("first.txt", "1"), TestMember::File(deep + "f.txt", "x")},
        "a path of more than 32,000 characters");
    EXPECT_NE(component_.LastProblem().find("32,000 characters"), std::string::npos)
        << component_.LastProblem();
}

TEST_F(ExtractTest, TargetFolderOfThreeHundredCharactersTakesItsFiles) {
    const Text target =
        JoinTexts("C:\\", std::string(150, 'a'), "\\", std::string(146, 'b'));  // 300
    EXPECT_EQ(Extract({TestMember::File("x.txt", "x")}, target), 1) << component_.LastProblem();
    EXPECT_EQ(disk_.Read(JoinTexts(target, "\\x.txt")), "x");
}

TEST_F(ExtractTest, DoubleByteTargetFolderGetsItsOwnSeparator) {
    // The folder's name ends in a character whose second byte is 0x5C.
    const Text target = "C:\\T\\\x81\x5C";
    EXPECT_EQ(Extract({TestMember::File("x.txt", "x")}, target), 1);
    EXPECT_EQ(disk_.Read("C:\\T\\\x81\x5C\\x.txt"), "x");
    EXPECT_TRUE(disk_.Tree().count("C/T/\x81\x5C/x.txt"));
}

TEST_F(ExtractTest, CreateFolderLevelsPassesOverWhatExistsAndKeepsWhatItMade) {
    EXPECT_TRUE(CreateFolderLevels(host_, "C:\\L1\\L2\\L3"));
    EXPECT_TRUE(host_.FileExists("C:\\L1\\L2\\L3"));
    EXPECT_TRUE(CreateFolderLevels(host_, "C:\\L1\\L2\\L3\\"));
    disk_.Write("C:\\L1\\file", "f");
    // The file level is passed over; the level below it can't be made.
    EXPECT_FALSE(CreateFolderLevels(host_, "C:\\L1\\file\\below"));
    EXPECT_FALSE(CreateFolderLevels(host_, "C:\\M1\\M2\\bad|name\\M4"));
    EXPECT_TRUE(host_.FileExists("C:\\M1\\M2"));
    // A share is a root: neither it nor its server can be found or made.
    ASSERT_TRUE(host_.MapNetworkDrive('S', "\\\\server\\share"));
    EXPECT_TRUE(CreateFolderLevels(host_, "\\\\server\\share\\N1\\N2"));
    EXPECT_TRUE(host_.FileExists("S:\\N1\\N2"));
}

// ---- The archive changing between the check and the writing ----

// Runs `then` once, the first time a file is created: the check pass is over by then.
class FirstWriteHook final : public ForwardingHost {
  public:
    FirstWriteHook(Host& inner, std::function<void()> then)
        : ForwardingHost(inner), then_(std::move(then)) {}
    std::unique_ptr<HostFile> CreateFileForWriting(const Text& path, uint32_t a) override {
        if (then_) std::exchange(then_, nullptr)();
        return Inner().CreateFileForWriting(path, a);
    }

  private:
    std::function<void()> then_;
};

// An image whose bytes a test replaces while the reader has it open.
class ChangingImage final : public FileImage {
  public:
    explicit ChangingImage(std::string bytes) : bytes_(std::move(bytes)) {}
    void Replace(std::string bytes) { bytes_ = std::move(bytes); }
    int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
    ByteBlock View(int64_t offset, int32_t count) override {
        if (offset < 0 || count <= 0 || offset > Size() - count) return {};
        return ByteBlock(std::string_view(bytes_).substr(static_cast<size_t>(offset), count));
    }

  private:
    std::string bytes_;
};

// Many members with long names, so that the directory spans far more than a reader keeps
// of the file at a time: a second reading of it would come from the bytes as they are then.
// The last member is "zz/e.txt"; in the hostile twin its directory entry (not its local
// header) calls it "../e.txt".
struct RaceArchives {
    std::string sound;
    std::string hostile;
};
RaceArchives MakeRaceArchives() {
    std::vector<TestMember> members;
    for (int i = 0; i < 2000; ++i) {
        members.push_back(TestMember::File(
            "d/" + std::string(230, 'n') + std::to_string(10000 + i) + ".txt", "x"));
    }
    members.push_back(TestMember::File("zz/e.txt", "last"));
    RaceArchives archives{BuildZip(members), {}};
    archives.hostile = archives.sound;
    archives.hostile.replace(archives.hostile.rfind("zz/e.txt"), 8, "../e.txt");
    return archives;
}

class RaceTest : public ExtractTest {
  protected:
    void SetUp() override { ASSERT_TRUE(host_.CreateFolder(kTarget)); }
    // The last member lands where the check approved it; nothing new outside the target.
    void ExpectWrittenAsChecked(int result, const ZipComponent& component,
                                const std::set<std::string>& before) {
        EXPECT_EQ(result, 1) << component.LastProblem();
        EXPECT_EQ(disk_.Read("C:\\T\\zz\\e.txt"), "last");
        const std::string target = host_.PosixPath(kTarget).substr(disk_.root().size() + 1);
        for (const std::string& path : disk_.Tree()) {
            EXPECT_TRUE(before.contains(path) || path.starts_with(target + "/"))
                << path << " was written outside the target";
        }
    }
    const RaceArchives archives_ = MakeRaceArchives();
};

TEST_F(RaceTest, ArchiveFileRewrittenAfterTheCheckWritesTheCheckedNames) {
    disk_.Write(kArchive, archives_.sound);
    const std::set<std::string> before = disk_.Tree();
    // Rewritten in place while the reader holds it open, as another program could.
    FirstWriteHook hook(host_, [&] { disk_.Write(kArchive, archives_.hostile); });
    ZipComponent component(hook);
    ExpectWrittenAsChecked(ExtractZipToFolder(component, kArchive, kTarget), component, before);
}

TEST_F(RaceTest, ImageChangedAfterTheCheckWritesTheCheckedNames) {
    const std::set<std::string> before = disk_.Tree();
    const auto image = std::make_shared<ChangingImage>("stub" + archives_.sound);
    FirstWriteHook hook(host_, [&] { image->Replace("stub" + archives_.hostile); });
    ZipComponent component(hook);
    const ImageBytes payload(image, 4, static_cast<int64_t>(archives_.sound.size()));
    ExpectWrittenAsChecked(ExtractZipImageToFolder(component, payload, kTarget), component, before);
}

// The payload read from a range of an image: the same members, times and events as from a
// file, and no file opened by path.
TEST_F(ExtractTest, ArchiveInAnImageRangeExtractsAsFromAFile) {
    const std::string zip = BuildZip({TestMember::Folder("Demo/"),
                                      TestMember::File("Demo/Demo.exe", std::string(70000, 'z')),
                                      TestMember::File("readme.txt", "read me")});
    GuardedHost recording(host_);
    ZipComponent component(recording);
    Listen(component);
    const auto image = std::make_shared<MemoryImage>(ByteBlock("MZ stub" + zip + "tail"));
    EXPECT_EQ(ExtractZipImageToFolder(component, ImageBytes(image, 7, zip.size()), kTarget), 1)
        << component.LastProblem();
    EXPECT_EQ(disk_.Read("C:\\T\\Demo\\Demo.exe"), std::string(70000, 'z'));
    EXPECT_EQ(disk_.Read("C:\\T\\readme.txt"), "read me");
    EXPECT_EQ(events_, (std::vector<int>{0, 33, 66, 100}));
    EXPECT_EQ(recording.readsSeen, 0);  // no file was read

    // A range that holds no ZIP is refused as a file that holds none.
    EXPECT_EQ(ExtractZipImageToFolder(component, ImageBytes(image, 0, zip.size()), kTarget), 0);
    EXPECT_EQ(component.LastProblem(), "the file is no ZIP archive");
    EXPECT_EQ(ExtractZipImageToFolder(component, ImageBytes(image, 7, zip.size()), Text()), -1);
}

}  // namespace
}  // namespace setup
