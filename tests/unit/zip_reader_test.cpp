// The ZIP member reader on the simulated host, over archives made byte by byte.
#include "archive/zip_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "../support/zip_builder.h"
#include "text/wide_text.h"
#include "../support/guarded_host.h"
#include "support/sim/sim_disk.h"

namespace setup {
namespace {

using testing::BuildZip;
using testing::DosDateTime;
using testing::PutLittle16;
using testing::PutLittle32;
using testing::GuardedHost;
using testing::SimDisk;
using testing::TestMember;
using testing::UtBlock;
using Status = MemberLookup::Status;

const Text kArchive = "C:\\a.zip";

std::string Noise(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Text that deflates to a good part of its size but not to nothing.
std::string Prose(size_t size) {
    std::string words;
    std::mt19937 random(7);
    const char* vocabulary[] = {"setup ", "folder ", "archive ", "member ", "安装 ", "data\r\n"};
    while (words.size() < size) words += vocabulary[random() % 6];
    words.resize(size);
    return words;
}

class ZipReaderTest : public ::testing::Test {
  protected:
    SimHost& host() { return disk_.host(); }
    ZipArchiveHandle Open(const std::vector<TestMember>& members,
                          const testing::ZipLayout& layout = {}) {
        disk_.Write(kArchive, BuildZip(members, layout));
        return OpenArchive(host(), kArchive);
    }
    SimDisk disk_;
};

TEST_F(ZipReaderTest, RecordTakesNameAttributesSizesAndTimes) {
    TestMember file = TestMember::File("dir/readme.txt", Prose(5000));
    file.dosDateTime = DosDateTime(2021, 6, 15, 12, 0, 0);
    file.localExtra = UtBlock(3, {1600000000, 1500000000});
    file.centralExtra = UtBlock(1, {1});  // the central copy is not looked at
    TestMember unixFile = TestMember::File("bin/tool", "x");
    unixFile.external = 0100644u << 16;
    unixFile.madeBy = 3 << 8 | 30;
    ZipArchiveHandle archive = Open({TestMember::Folder("dir/"), file, unixFile});
    ASSERT_TRUE(archive);
    ASSERT_EQ(MemberCountOf(*archive), 3);

    const MemberLookup folder = GetMemberInfo(*archive, 0);
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(folder.info.name, "dir/");
    EXPECT_EQ(folder.info.attributes, 0x80u | 0x10u | 0x01u);

    const MemberLookup record = GetMemberInfo(*archive, 1);
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record.info.index, 1);
    EXPECT_EQ(record.info.name, "dir/readme.txt");
    EXPECT_EQ(record.info.attributes, 0x80u | 0x20u | 0x01u);
    EXPECT_EQ(record.info.uncompressedSize, 5000u);
    EXPECT_EQ(record.info.compressedSize, testing::Deflate(Prose(5000)).size());
    EXPECT_EQ(record.info.modificationTime, FileTimeFromUnixTime(1600000000));
    EXPECT_EQ(record.info.accessTime, FileTimeFromUnixTime(1500000000));
    // 12:00:00 stays 12:00:00 UTC.
    EXPECT_EQ(record.info.creationTime, FileTimeFromUnixTime(1623758400));

    const MemberLookup tool = GetMemberInfo(*archive, 2);
    ASSERT_TRUE(tool.ok());
    EXPECT_EQ(tool.info.attributes, 0x80u);
}

// Names come as Texts: code page 936 as stored, UTF-8 (the flag in the directory entry, or a
// Unicode Path block in its extra field) converted, the characters code page 936 lacks as
// escapes. A refused member is named so too.
TEST_F(ZipReaderTest, NamesStoredAsUtf8AreReadAsTexts) {
    const std::string utf8 = reinterpret_cast<const char*>(u8"说明/한국어.txt");
    const Text text = TextFromUtf16(u"说明/한국어.txt");
    TestMember flagged = TestMember::File(utf8, "1");
    flagged.flags = 0x0800;
    TestMember withBlock = TestMember::File("x.txt", "2");
    withBlock.centralExtra = testing::UnicodePathBlock(testing::Crc32("x.txt"), utf8);
    withBlock.localExtra = testing::UnicodePathBlock(0, "y.txt");  // the directory's counts
    TestMember refused = flagged;
    refused.method = 12;
    ZipArchiveHandle archive =
        Open({flagged, TestMember::File("说明/帮助.txt", "3"), withBlock, refused});
    ASSERT_TRUE(archive);
    const struct {
        Text name;
        NameForm form;
    } expected[] = {
        {text, NameForm::Utf8}, {"说明/帮助.txt", NameForm::CodePage936}, {text, NameForm::Utf8}};
    for (int32_t i = 0; i < 3; ++i) {
        const MemberLookup lookup = GetMemberInfo(*archive, i);
        ASSERT_TRUE(lookup.ok()) << i;
        EXPECT_EQ(Text(lookup.info.name), expected[i].name) << i;
        EXPECT_EQ(lookup.info.nameForm, expected[i].form) << i;
    }
    const MemberLookup unsupported = GetMemberInfo(*archive, 3);
    EXPECT_EQ(unsupported.refusal, MemberRefusal::UnsupportedMethod);
    EXPECT_EQ(Text(unsupported.info.name), text);
}

TEST_F(ZipReaderTest, IndexesOutsideTheDirectoryAreRefused) {
    ZipArchiveHandle archive = Open({TestMember::File("a", "1"), TestMember::File("b", "2")});
    ASSERT_TRUE(archive);
    for (int32_t index : {-1, 2, 1000}) {
        const MemberLookup lookup = GetMemberInfo(*archive, index);
        EXPECT_EQ(lookup.status, Status::Refused) << index;
        EXPECT_EQ(lookup.refusal, MemberRefusal::OutOfRange) << index;
    }
}

TEST_F(ZipReaderTest, MembersAreFoundInAnyOrder) {
    ZipArchiveHandle archive = Open(
        {TestMember::File("m0", "0"), TestMember::File("m1", "1"), TestMember::File("m2", "2")});
    ASSERT_TRUE(archive);
    for (int32_t index : {2, 0, 1, 1, 2, 0}) {
        const MemberLookup lookup = GetMemberInfo(*archive, index);
        ASSERT_TRUE(lookup.ok());
        EXPECT_EQ(lookup.info.name, "m" + std::to_string(index));
    }
}

struct RefusalCase {
    const char* what;
    std::function<void(TestMember&)> damage;
    MemberRefusal expected;  // None: the record is given
};

TEST_F(ZipReaderTest, LocalHeaderAndEntryChecks) {
    const RefusalCase cases[] = {
        {"wrong local signature",
         [](TestMember& m) { m.patchLocalHeader = [](std::string& h) { h[3] = 0x05; }; },
         MemberRefusal::BadLocalHeader},
        {"local method differs",
         [](TestMember& m) { m.patchLocalHeader = [](std::string& h) { PutLittle16(h, 8, 0); }; },
         MemberRefusal::BadLocalHeader},
        {"local CRC-32 differs",
         [](TestMember& m) { m.patchLocalHeader = [](std::string& h) { h[14] ^= 1; }; },
         MemberRefusal::BadLocalHeader},
        {"local compressed size differs",
         [](TestMember& m) { m.patchLocalHeader = [](std::string& h) { h[18] ^= 1; }; },
         MemberRefusal::BadLocalHeader},
        {"local uncompressed size differs",
         [](TestMember& m) { m.patchLocalHeader = [](std::string& h) { h[22] ^= 1; }; },
         MemberRefusal::BadLocalHeader},
        {"local name length differs",
         [](TestMember& m) { m.patchLocalHeader = [](std::string& h) { PutLittle16(h, 26, 3); }; },
         MemberRefusal::BadLocalHeader},
        {"sizes differ but a data descriptor follows",
         [](TestMember& m) {
             m.flags = 0x08;
             m.patchLocalHeader = [](std::string& h) {
                 PutLittle32(h, 14, 0);
                 PutLittle32(h, 18, 0);
                 PutLittle32(h, 22, 0);
             };
         },
         MemberRefusal::None},
        {"version needed and DOS time differ",
         [](TestMember& m) {
             m.patchLocalHeader = [](std::string& h) {
                 PutLittle16(h, 4, 63);
                 PutLittle32(h, 10, 0);
             };
         },
         MemberRefusal::None},
        {"bzip2 (method 12)", [](TestMember& m) { m.method = 12; },
         MemberRefusal::UnsupportedMethod},
        {"encrypted in both headers", [](TestMember& m) { m.flags = 0x01; },
         MemberRefusal::Encrypted},
        {"encrypted in the local header only",
         [](TestMember& m) { m.patchLocalHeader = [](std::string& h) { h[6] |= 1; }; },
         MemberRefusal::Encrypted},
        {"stored with two different sizes",
         [](TestMember& m) {
             m.method = 0;
             m.compressedSize = static_cast<uint32_t>(m.data.size() + 10);
             m.storedBytes = m.data + std::string(10, 'x');
         },
         MemberRefusal::DamagedEntry},
    };
    for (const RefusalCase& c : cases) {
        TestMember damaged = TestMember::File("second.txt", Prose(3000));
        c.damage(damaged);
        ZipArchiveHandle archive = Open({TestMember::File("first.txt", "1"), damaged});
        ASSERT_TRUE(archive) << c.what;
        EXPECT_TRUE(GetMemberInfo(*archive, 0).ok()) << c.what;
        const MemberLookup lookup = GetMemberInfo(*archive, 1);
        if (c.expected == MemberRefusal::None) {
            EXPECT_TRUE(lookup.ok()) << c.what;
        } else {
            EXPECT_EQ(lookup.status, Status::Refused) << c.what;
            EXPECT_EQ(lookup.refusal, c.expected) << c.what;
        }
    }
}

TEST_F(ZipReaderTest, LocalHeaderBeyondTheFileIsRefused) {
    std::string bytes = BuildZip({TestMember::File("a", "1")});
    // The central entry's local-header offset (at 42 in the entry) points past the end.
    const size_t central = bytes.find("PK\x01\x02");
    PutLittle32(bytes, central + 42, 100000);
    disk_.Write(kArchive, bytes);
    ZipArchiveHandle archive = OpenArchive(host(), kArchive);
    ASSERT_TRUE(archive);
    EXPECT_EQ(GetMemberInfo(*archive, 0).refusal, MemberRefusal::BadLocalHeader);
}

// Members with this much noise around them keep the next member's local header out of the
// reader's cached blocks, so a later read really goes to the file.
std::vector<TestMember> MembersApartFromEachOther() {
    return {TestMember::File("kept.txt", Noise(300000, 5)), TestMember::File("next.txt", "2"),
            TestMember::File("filler.bin", Noise(300000, 6))};
}

TEST_F(ZipReaderTest, AskingTwiceForOneIndexDoesNotTouchTheArchive) {
    ZipArchiveHandle archive = Open(MembersApartFromEachOther());
    ASSERT_TRUE(archive);
    ASSERT_TRUE(GetMemberInfo(*archive, 0).ok());
    // The open archive's bytes are replaced in place: only the cached record can answer.
    disk_.Write(kArchive, std::string(300, 'z'));
    const MemberLookup again = GetMemberInfo(*archive, 0);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.info.name, "kept.txt");
    EXPECT_FALSE(GetMemberInfo(*archive, 1).ok());
}

// A size of 4 GiB - 1 is the zip64 marker's own value: it is read from the zip64 block only
// where the entry's field holds the marker as stored. minizip replaces marked fields itself
// where unsigned long has 32 bits (Windows) and leaves them elsewhere; the records may not
// differ (the Windows extraction test reads the same archives).
TEST_F(ZipReaderTest, SizesOfFourGibibytesLessOneReadAsStored) {
    for (const testing::Zip64SizeCase& c : testing::Zip64SizeCases()) {
        SCOPED_TRACE(c.what);
        disk_.Write(kArchive, c.archive);
        ZipArchiveHandle archive = OpenArchive(host(), kArchive);
        ASSERT_TRUE(archive);
        const MemberLookup lookup = GetMemberInfo(*archive, 0);
        if (!c.readable) {
            EXPECT_EQ(lookup.status, Status::Refused);
            EXPECT_EQ(lookup.refusal, MemberRefusal::DamagedEntry);
            continue;
        }
        ASSERT_TRUE(lookup.ok());
        EXPECT_EQ(lookup.info.compressedSize, c.compressed);
        EXPECT_EQ(lookup.info.uncompressedSize, c.uncompressed);
    }
}

// The check and the writing use one reading of the directory: once a record was given, a
// change of the bytes under the open archive changes neither the name nor where the data
// is read.
TEST_F(ZipReaderTest, WritingUsesTheRecordAsFirstRead) {
    const std::string sound =
        BuildZip({TestMember::File("a.txt", "first"), TestMember::File("b.txt", "second")});
    disk_.Write(kArchive, sound);
    ZipArchiveHandle archive = OpenArchive(host(), kArchive);
    ASSERT_TRUE(archive);
    ASSERT_EQ(GetMemberInfo(*archive, 0).info.name, "a.txt");
    ASSERT_EQ(GetMemberInfo(*archive, 1).info.name, "b.txt");
    // Both directory entries renamed, and the first one pointed at the second's header.
    std::string changed = sound;
    changed.replace(changed.rfind("a.txt"), 5, "../ab");
    changed.replace(changed.rfind("b.txt"), 5, "../bb");
    disk_.Write(kArchive, changed);
    EXPECT_EQ(GetMemberInfo(*archive, 0).info.name, "a.txt");
    EXPECT_EQ(GetMemberInfo(*archive, 1).info.name, "b.txt");
    ASSERT_TRUE(ExtractMemberToFile(*archive, 1, "C:\\b.txt"));
    EXPECT_EQ(disk_.Read("C:\\b.txt"), "second");
}

TEST_F(ZipReaderTest, ArchiveAfterAStubIsRead) {
    TestMember file = TestMember::File("payload.bin", Prose(20000));
    ZipArchiveHandle archive = Open({file}, {.prefix = Noise(1024, 3), .entryCountOverride = {}});
    ASSERT_TRUE(archive);
    ASSERT_TRUE(GetMemberInfo(*archive, 0).ok());
    ASSERT_TRUE(ExtractMemberToFile(*archive, 0, "C:\\payload.bin"));
    EXPECT_EQ(disk_.Read("C:\\payload.bin"), Prose(20000));
}

TEST_F(ZipReaderTest, ReadErrorOfTheArchiveFileIsAFault) {
    disk_.Write(kArchive, BuildZip(MembersApartFromEachOther()));
    GuardedHost recording(host());
    ZipArchiveHandle archive = OpenArchive(recording, kArchive);
    ASSERT_TRUE(archive);
    ASSERT_TRUE(GetMemberInfo(*archive, 0).ok());
    recording.failReadsAfter = recording.readsSeen;
    EXPECT_EQ(GetMemberInfo(*archive, 1).status, Status::Fault);
}

TEST_F(ZipReaderTest, OpenFailsForMissingAndForeignFiles) {
    EXPECT_FALSE(OpenArchive(host(), "C:\\missing.zip"));
    disk_.Write("C:\\not.zip", Noise(5000, 1));
    EXPECT_FALSE(OpenArchive(host(), "C:\\not.zip"));
    ASSERT_TRUE(host().CreateFolder("C:\\folder.zip"));
    EXPECT_FALSE(OpenArchive(host(), "C:\\folder.zip"));
}

TEST_F(ZipReaderTest, DataIsWrittenInChunksOfReadChunkSize) {
    for (uint16_t method : {0, 8}) {
        TestMember big = TestMember::File("big.bin", Noise(40000, 11));
        big.method = method;
        disk_.Write(kArchive, BuildZip({big}));
        GuardedHost recording(host());
        ZipArchiveHandle archive = OpenArchive(recording, kArchive);
        ASSERT_TRUE(archive);
        // Extracted files are read-only (MS-DOS attributes without the Unix half), so each
        // method writes its own file.
        const Text output = JoinTexts("C:\\big", IntegerToText(method));
        ASSERT_TRUE(ExtractMemberToFile(*archive, 0, output)) << method;
        EXPECT_EQ(recording.writeSizes[testing::NormalisedWindowsPath(output.str())],
                  (std::vector<int64_t>{16384, 16384, 7232}))
            << method;
        EXPECT_TRUE(disk_.Read(output) == big.data) << method;
    }
}

// Bytes the directory counts as a member's data but that follow the end of its deflate
// stream are no part of the next member: each member inflates from its own data only.
TEST_F(ZipReaderTest, UnusedBytesAfterAStreamStayWithTheirMember) {
    const std::string first = Prose(70000), second = Prose(30000) + "second";
    TestMember a = TestMember::File("a.txt", first);
    a.storedBytes = testing::Deflate(first) + std::string(40, '\x03');
    TestMember b = TestMember::File("b.txt", second);
    ZipArchiveHandle archive = Open({a, b, TestMember::File("c.txt", "")});
    ASSERT_TRUE(archive);
    for (int32_t index : {0, 1, 2}) {
        ASSERT_TRUE(GetMemberInfo(*archive, index).ok()) << index;
    }
    ASSERT_TRUE(ExtractMemberToFile(*archive, 0, "C:\\a.txt"));
    ASSERT_TRUE(ExtractMemberToFile(*archive, 1, "C:\\b.txt"));
    ASSERT_TRUE(ExtractMemberToFile(*archive, 2, "C:\\c.txt"));
    EXPECT_TRUE(disk_.Read("C:\\a.txt") == first);
    EXPECT_TRUE(disk_.Read("C:\\b.txt") == second);
    EXPECT_TRUE(disk_.Read("C:\\c.txt").empty());
}

TEST_F(ZipReaderTest, WrittenFileGetsTheRecordsAttributesAndTimes) {
    TestMember file = TestMember::File("t.txt", "times");
    file.dosDateTime = DosDateTime(2021, 6, 15, 12, 0, 0);
    file.localExtra = UtBlock(1, {1600000000});
    ZipArchiveHandle archive = Open({file});
    ASSERT_TRUE(archive);
    ASSERT_TRUE(ExtractMemberToFile(*archive, 0, "C:\\t.txt"));
    EXPECT_EQ(host().AttributesOf("C:\\t.txt"), 0x80u | 0x20u | 0x01u);
    const FileTimes times = host().TimesOf("C:\\t.txt");
    EXPECT_EQ(times.modification, FileTimeFromUnixTime(1600000000));
    EXPECT_EQ(times.creation, FileTimeFromUnixTime(1623758400));
    EXPECT_EQ(times.access, FileTimeFromUnixTime(1623758400));
}

struct TimeCase {
    const char* what;
    uint32_t dosDateTime;
    std::string localExtra;
    FileTimes expected;  // all 0: no times set
};

TEST_F(ZipReaderTest, UnusualTimesNeverFailTheMember) {
    const FileTime noon = FileTimeFromUnixTime(1623758400);
    const FileTime moonLanding = FileTimeFromUnixTime(-14182940);
    const TimeCase cases[] = {
        {"UT time before 1970",
         DosDateTime(2021, 6, 15, 12, 0, 0),
         UtBlock(1, {-14182940}),
         {noon, noon, moonLanding}},
        {"UT block shorter than its flags",
         DosDateTime(2021, 6, 15, 12, 0, 0),
         UtBlock(7, {-14182940}),
         {noon, noon, moonLanding}},
        {"impossible DOS date, no UT block", DosDateTime(2021, 2, 30, 12, 0, 0), "", {0, 0, 0}},
        {"impossible DOS date, UT modification only",
         DosDateTime(2021, 0, 1, 0, 0, 0),
         UtBlock(1, {-14182940}),
         {0, 0, moonLanding}},
    };
    for (const TimeCase& c : cases) {
        TestMember file = TestMember::File("t.txt", "times");
        file.dosDateTime = c.dosDateTime;
        file.localExtra = c.localExtra;
        ZipArchiveHandle archive = Open({file});
        ASSERT_TRUE(archive) << c.what;
        const Text output = JoinTexts("C:\\", c.what);
        ASSERT_TRUE(ExtractMemberToFile(*archive, 0, output)) << c.what;
        const FileTimes times = host().TimesOf(output);
        EXPECT_EQ(times.creation, c.expected.creation) << c.what;
        EXPECT_EQ(times.access, c.expected.access) << c.what;
        EXPECT_EQ(times.modification, c.expected.modification) << c.what;
        EXPECT_EQ(disk_.Read(output), "times") << c.what;
    }
}

// Deflate data that is sound for its first `good` bytes and then holds a block of the
// reserved type, which no inflater accepts.
std::string DeflateThenBreak(const std::string& data, size_t good) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(good);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FULL_FLUSH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out + "\x07" + std::string(100, '\0');
}

TEST_F(ZipReaderTest, DamagedDeflateDataFailsAndKeepsWhatWasWrittenBefore) {
    const std::string data = Prose(200000);
    TestMember file = TestMember::File("damaged.txt", data);
    file.storedBytes = DeflateThenBreak(data, 100000);
    ZipArchiveHandle archive = Open({file});
    ASSERT_TRUE(archive);
    ASSERT_TRUE(GetMemberInfo(*archive, 0).ok());
    EXPECT_FALSE(ExtractMemberToFile(*archive, 0, "C:\\damaged.txt"));
    // Six whole chunks came before the read that met the broken block.
    const std::string written = disk_.Read("C:\\damaged.txt");
    EXPECT_EQ(written.size(), 6u * kReadChunkSize);
    EXPECT_TRUE(written == data.substr(0, written.size()));
    // A failed member gets no times.
    EXPECT_EQ(host().TimesOf("C:\\damaged.txt").modification, 0u);
}

struct DataCase {
    const char* what;
    std::function<void(TestMember&)> damage;
    size_t maxWritten;  // the file never holds more than this
};

TEST_F(ZipReaderTest, DataThatDisagreesWithTheDirectoryFailsTheMember) {
    const std::string data = Prose(50000);
    const DataCase cases[] = {
        {"CRC-32 mismatch, deflated", [](TestMember& m) { m.crc = testing::Crc32(m.data) ^ 1; },
         50000},
        {"CRC-32 mismatch, stored",
         [](TestMember& m) {
             m.method = 0;
             m.crc = testing::Crc32(m.data) ^ 1;
         },
         50000},
        {"stream longer than declared (CRC-32 of the declared part)",
         [](TestMember& m) {
             m.uncompressedSize = 10;
             m.crc = testing::Crc32(m.data.substr(0, 10));
         },
         10},
        {"stream shorter than declared", [](TestMember& m) { m.uncompressedSize = 60000; }, 50000},
        {"deflate stream cut short",
         [](TestMember& m) {
             const std::string deflated = testing::Deflate(m.data);
             m.storedBytes = deflated.substr(0, deflated.size() / 2);
         },
         50000},
    };
    for (const DataCase& c : cases) {
        TestMember file = TestMember::File("d.txt", data);
        c.damage(file);
        ZipArchiveHandle archive = Open({file});
        ASSERT_TRUE(archive) << c.what;
        ASSERT_TRUE(GetMemberInfo(*archive, 0).ok()) << c.what;
        const Text output = JoinTexts("C:\\", c.what);
        EXPECT_FALSE(ExtractMemberToFile(*archive, 0, output)) << c.what;
        const std::string written = disk_.Read(output);
        EXPECT_LE(written.size(), c.maxWritten) << c.what;
        EXPECT_TRUE(written == data.substr(0, written.size())) << c.what;
    }
}

TEST_F(ZipReaderTest, EmptyMembersOfBothMethodsExtract) {
    TestMember stored = TestMember::File("s", "");
    stored.method = 0;
    ZipArchiveHandle archive = Open({stored, TestMember::File("d", "")});
    ASSERT_TRUE(archive);
    EXPECT_TRUE(ExtractMemberToFile(*archive, 0, "C:\\s"));
    EXPECT_TRUE(ExtractMemberToFile(*archive, 1, "C:\\d"));
    EXPECT_EQ(disk_.Read("C:\\s"), "");
    EXPECT_EQ(disk_.Read("C:\\d"), "");
}

TEST_F(ZipReaderTest, RelativeOutputPathsGetTheirFoldersBelowTheCurrentFolder) {
    ASSERT_TRUE(host().CreateFolder("C:\\work"));
    ASSERT_TRUE(host().SetCurrentFolder("C:\\work"));
    ZipArchiveHandle archive = Open({TestMember::File("x.txt", "x")});
    ASSERT_TRUE(archive);
    ASSERT_TRUE(ExtractMemberToFile(*archive, 0, "t\\sub\\x.txt"));
    EXPECT_EQ(disk_.Read("C:\\work\\t\\sub\\x.txt"), "x");

    // An absolute path gets no folder made, and neither does one that climbs out.
    EXPECT_FALSE(ExtractMemberToFile(*archive, 0, "C:\\T\\x.txt"));
    EXPECT_FALSE(host().FileExists("C:\\T"));
    EXPECT_FALSE(ExtractMemberToFile(*archive, 0, "u\\..\\v\\x.txt"));
    EXPECT_FALSE(host().FileExists("C:\\work\\u"));
}

TEST_F(ZipReaderTest, FileThatCannotBeCreatedFailsTheMember) {
    ZipArchiveHandle archive = Open({TestMember::File("x.txt", "x")});
    ASSERT_TRUE(archive);
    ASSERT_TRUE(host().CreateFolder("C:\\taken"));
    EXPECT_FALSE(ExtractMemberToFile(*archive, 0, "C:\\taken"));
    host().HoldFile("C:\\held.txt");
    disk_.Write("C:\\held.txt", "old");
    EXPECT_FALSE(ExtractMemberToFile(*archive, 0, "C:\\held.txt"));
    // The archive stays usable after a failure.
    EXPECT_TRUE(ExtractMemberToFile(*archive, 0, "C:\\x.txt"));
}

}  // namespace
}  // namespace setup
