// Hostile archives the counting pass must refuse before anything is written: members that
// share bytes with each other or with the central directory (the "overlap" zip bombs, two
// names over one local header), sizes the reader can't know, and names stored as UTF-8 that
// are none or that hide what the name check refuses. Each sound twin extracts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "../support/utf8_literal.h"
#include "../support/zip_builder.h"
#include "archive/member_name_check.h"
#include "archive/member_spans.h"
#include "archive/zip_component.h"
#include "archive/zip_member_info.h"
#include "host/posix/drive_map.h"
#include "text/little_endian.h"
#include "text/wide_text.h"
#include "support/sim/sim_disk.h"

namespace setup {
namespace {

using testing::BuildZip;
using testing::Deflate;
using testing::PutLittle32;
using testing::SimDisk;
using testing::TestMember;

const Text kArchive = "C:\\pkg.zip";
const Text kTarget = "C:\\T";

// Offset of central directory entry `index` in a BuildZip archive (no prefix, no comment).
size_t CentralEntryAt(const std::string& zip, int index) {
    size_t at = ReadLittle32(zip, zip.size() - 22 + 16).value();
    for (int i = 0; i < index; ++i) {
        const size_t nameLength = ReadLittle16(zip, at + 28).value();
        const size_t extraLength = ReadLittle16(zip, at + 30).value();
        const size_t commentLength = ReadLittle16(zip, at + 32).value();
        at += 46 + nameLength + extraLength + commentLength;
    }
    return at;
}

std::string Prose(size_t size) {
    std::string text;
    while (text.size() < size) text += "the quick brown fox jumps over the lazy dog ";
    return text.substr(0, size);
}

class OverlapTest : public ::testing::Test {
  protected:
    int Extract(const std::string& zip) {
        disk_.Write(kArchive, zip);
        before_ = disk_.Tree();
        return ExtractZipToFolder(component_, kArchive, kTarget);
    }
    void ExpectRefusedWithoutWriting(const std::string& zip, const char* what) {
        EXPECT_EQ(Extract(zip), 0) << what;
        EXPECT_EQ(disk_.Tree(), before_) << what;
        EXPECT_NE(component_.LastProblem().find("overlap"), std::string::npos)
            << what << ": " << component_.LastProblem();
    }

    SimDisk disk_;
    ZipComponent component_{disk_.host()};
    std::set<std::string> before_;
};

TEST_F(OverlapTest, TwoNamesOverOneLocalHeaderAreRefused) {
    // Same data and same name length, so each entry agrees with the one local header.
    const std::string sound =
        BuildZip({TestMember::File("a.txt", "same"), TestMember::File("b.txt", "same")});
    std::string hostile = sound;
    PutLittle32(hostile, CentralEntryAt(hostile, 1) + 42, 0);
    disk_.host().CreateFolder(kTarget);
    ExpectRefusedWithoutWriting(hostile, "entry 1 points at entry 0's local header");

    EXPECT_EQ(Extract(sound), 1);
    EXPECT_EQ(disk_.Read("C:\\T\\a.txt"), "same");
    EXPECT_EQ(disk_.Read("C:\\T\\b.txt"), "same");
}

TEST_F(OverlapTest, DataThatRunsOverTheNextMemberOrTheDirectoryIsRefused) {
    disk_.host().CreateFolder(kTarget);
    const TestMember second = TestMember::File("second.txt", Prose(2000));
    const size_t secondRecord = 30 + second.name.size() + Deflate(second.data).size();

    struct Case {
        const char* what;
        std::function<std::vector<TestMember>()> members;
    };
    const Case cases[] = {
        {"first member's data covers the second member (a quoted overlap)",
         [&] {
             TestMember first = TestMember::File("first.txt", "1234");
             first.method = 0;
             first.compressedSize = first.uncompressedSize =
                 static_cast<uint32_t>(4 + secondRecord);
             return std::vector<TestMember>{first, second};
         }},
        {"first member's data reaches one byte into the second's header",
         [&] {
             TestMember first = TestMember::File("first.txt", Prose(300));
             first.compressedSize = static_cast<uint32_t>(Deflate(first.data).size() + 1);
             return std::vector<TestMember>{first, second};
         }},
        {"last member's data runs into the central directory",
         [&] {
             TestMember last = second;
             last.compressedSize = static_cast<uint32_t>(Deflate(last.data).size() + 10);
             return std::vector<TestMember>{TestMember::File("first.txt", "1"), last};
         }},
        {"a data descriptor flagged but no room left for it before the directory",
         [&] {
             TestMember last = second;
             last.flags = 0x08;
             return std::vector<TestMember>{TestMember::File("first.txt", "1"), last};
         }},
    };
    for (const Case& c : cases) ExpectRefusedWithoutWriting(BuildZip(c.members()), c.what);

    // Members that touch end to start, and a data descriptor that is really there, are sound.
    TestMember described = TestMember::File("described.txt", Prose(500));
    described.flags = 0x08;
    const std::string deflated = Deflate(described.data);
    std::string descriptor(16, '\0');
    PutLittle32(descriptor, 0, 0x08074B50);
    PutLittle32(descriptor, 4, testing::Crc32(described.data));
    PutLittle32(descriptor, 8, static_cast<uint32_t>(deflated.size()));
    PutLittle32(descriptor, 12, static_cast<uint32_t>(described.data.size()));
    described.storedBytes = deflated + descriptor;
    described.compressedSize = static_cast<uint32_t>(deflated.size());
    EXPECT_EQ(Extract(BuildZip({TestMember::File("first.txt", "1"), described, second})), 1)
        << component_.LastProblem();
    EXPECT_EQ(disk_.Read("C:\\T\\described.txt"), described.data);
    EXPECT_EQ(disk_.Read("C:\\T\\second.txt"), second.data);
}

// Sizes kept in a zip64 block (the 32-bit fields hold 0xFFFFFFFF) are read from the block;
// a block that lacks them, or sizes a member record can't hold, are refused before anything
// is written, and a block that overstates the size fails on the data.
TEST_F(OverlapTest, SizesKeptInAZip64BlockAreReadFromIt) {
    disk_.host().CreateFolder(kTarget);
    const TestMember plain = TestMember::File("zeros.bin", std::string(100000, '\0'));
    const uint64_t deflated = Deflate(plain.data).size();
    const auto withBlock = [&](uint64_t uncompressed, std::optional<uint64_t> compressed) {
        TestMember zip64 = plain;
        std::string sizes(compressed ? 16 : 8, '\0');
        for (int i = 0; i < 8; ++i) {
            sizes[static_cast<size_t>(i)] = static_cast<char>(uncompressed >> (8 * i));
            if (compressed)
                sizes[8 + static_cast<size_t>(i)] = static_cast<char>(*compressed >> (8 * i));
        }
        zip64.localExtra = zip64.centralExtra = testing::ExtraBlock(0x0001, sizes);
        zip64.compressedSize = zip64.uncompressedSize = 0xFFFFFFFF;
        return BuildZip({TestMember::File("first.txt", "1"), zip64});
    };
    const struct {
        const char* what;
        std::string archive;
        int result;
        const char* problem;  // part of the component's problem; empty when it extracts
        bool nothingWritten;
    } cases[] = {
        {"true sizes", withBlock(plain.data.size(), deflated), 1, "", false},
        {"the compressed size missing", withBlock(plain.data.size(), std::nullopt), 0,
         "member 1 (zeros.bin): damaged directory entry", true},
        {"past any disk", withBlock(uint64_t{1} << 63, deflated), 0,
         "member 1 (zeros.bin): too large", true},
        {"overstated", withBlock(plain.data.size() + 1, deflated), 0, "zeros.bin", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Extract(c.archive), c.result);
        EXPECT_NE(component_.LastProblem().find(c.problem), std::string::npos)
            << component_.LastProblem();
        if (c.nothingWritten) {
            EXPECT_EQ(disk_.Tree(), before_);
        }
        if (c.result == 1) {
            EXPECT_EQ(disk_.Read("C:\\T\\zeros.bin"), plain.data);
        }
    }
}

// Names stored as UTF-8: the characters code page 936 lacks are legitimate there, and every
// other check applies as to any name; a name that is no UTF-8 under the flag, or a code page
// 936 name that holds what looks like such a character, is refused before anything is
// written. Each sound twin extracts.
TEST(Utf8NameTest, HostileUtf8NamesAreRefusedBeforeWritingAndSoundOnesExtract) {
    constexpr uint16_t kUtf8 = 0x0800;
    const struct {
        std::string name;
        uint16_t flags;
        const char* problem;  // "" for a sound name
        std::u16string landsAt;
    } cases[] = {
        {Utf8(u8"한국어/😀.txt"), kUtf8, "", u"C:\\T\\한국어\\😀.txt"},
        {Utf8(u8"说明\\字体\\한.ttf"), kUtf8, "", u"C:\\T\\说明\\字体\\한.ttf"},
        {"a\xFF.txt", kUtf8, "not valid UTF-8", u""},
        {"\xE8\xAF", kUtf8, "not valid UTF-8", u""},  // cut short
        {Utf8(u8"한국어/../../evil.txt"), kUtf8, "\"..\"", u""},
        {Utf8(u8"😀/con.txt"), kUtf8, "device name", u""},
        {Utf8(u8"한국어:stream"), kUtf8, "\":\"", u""},
        {std::string("ok\0/../../x.txt", 15), kUtf8, "control character", u""},
        // Code page 936 has no digit after a lead byte: without the flag this is broken.
        {"ab\x81\x30\x81\x30.txt", 0, "broken double-byte", u""},
    };
    for (const auto& c : cases) {
        SimDisk disk;
        ZipComponent component(disk.host());
        TestMember member = TestMember::File(c.name, "data");
        member.flags = c.flags;
        disk.Write(kArchive, BuildZip({TestMember::File("first.txt", "1"), member}));
        ASSERT_TRUE(disk.host().CreateFolder(kTarget));
        const std::set<std::string> before = disk.Tree();
        const int result = ExtractZipToFolder(component, kArchive, kTarget);
        if (*c.problem == '\0') {
            EXPECT_EQ(result, 1) << component.LastProblem();
            EXPECT_EQ(disk.Read(TextFromUtf16(c.landsAt)), "data") << component.LastProblem();
            continue;
        }
        EXPECT_EQ(result, 0) << c.problem;
        EXPECT_EQ(disk.Tree(), before) << c.problem;
        EXPECT_NE(component.LastProblem().find(c.problem), std::string::npos)
            << component.LastProblem();
    }
}

// Names Windows would open as a device, or store under another name than the one checked
// (it strips the dots and blanks that end a name): refused by the archive's check and by the
// POSIX file layer alike, since both ask the one rule. Each honest name beside them passes
// both and extracts.
TEST(WindowsNameTest, DevicesAndNamesWindowsWouldChangeAreRefusedEverywhere) {
    constexpr uint16_t kUtf8 = 0x0800;
    using enum NameProblem;
    const struct {
        std::string name;
        uint16_t flags;  // kUtf8 for the characters code page 936 lacks (¹ ² ³)
        NameProblem problem;
    } cases[] = {
        {"COM0", 0, ReservedDeviceName},
        {"lpt0.txt", 0, ReservedDeviceName},
        {"conin$", 0, ReservedDeviceName},
        {"CONOUT$.log", 0, ReservedDeviceName},
        {"sub/Nul.tar.gz", 0, ReservedDeviceName},
        {"COM9.", 0, ReservedDeviceName},
        {"aux  .txt", 0, ReservedDeviceName},
        {Utf8(u8"COM¹"), kUtf8, ReservedDeviceName},
        {Utf8(u8"com².txt"), kUtf8, ReservedDeviceName},
        {Utf8(u8"LPT³ .dat"), kUtf8, ReservedDeviceName},
        {Utf8(u8"文档/lpt¹"), kUtf8, ReservedDeviceName},
        {"a.", 0, TrailingDotOrBlank},
        {"a ", 0, TrailingDotOrBlank},
        {".", 0, TrailingDotOrBlank},
        {"...", 0, TrailingDotOrBlank},
        {". .", 0, TrailingDotOrBlank},
        {"soft/uninstall.exe.", 0, TrailingDotOrBlank},
        {"soft./uninstall.exe", 0, TrailingDotOrBlank},
        {"soft /uninstall.exe", 0, TrailingDotOrBlank},
        {"com10.txt", 0, None},
        {"LPT.txt", 0, None},
        {"a.b", 0, None},
        {"COM", 0, None},
        {"CONSOLE.txt", 0, None},
        {".hidden", 0, None},
        {"a..b", 0, None},
        {" lead.txt", 0, None},
        {Utf8(u8"COM¹0.txt"), kUtf8, None},
        {Utf8(u8"COM⁴"), kUtf8, None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MemberName decoded = DecodeMemberName(c.name, c.flags, {});
        EXPECT_EQ(CheckMemberName(decoded.name, IsCodePage936LeadByte, decoded.form), c.problem);
        // The file layer's rule for one level.
        if (decoded.name.find('/') == std::string::npos) {
            EXPECT_EQ(IsRefusedName(decoded.name, IsCodePage936LeadByte), c.problem != None);
        }

        SimDisk disk;
        ZipComponent component(disk.host());
        TestMember member = TestMember::File(c.name, "data");
        member.flags = c.flags;
        disk.Write(kArchive, BuildZip({TestMember::File("first.txt", "1"), member}));
        ASSERT_TRUE(disk.host().CreateFolder(kTarget));
        const std::set<std::string> before = disk.Tree();
        const int result = ExtractZipToFolder(component, kArchive, kTarget);
        if (c.problem == None) {
            EXPECT_EQ(result, 1) << component.LastProblem();
            std::string path = "C:\\T\\" + decoded.name;
            std::replace(path.begin(), path.end(), '/', '\\');
            EXPECT_EQ(disk.Read(path), "data");
            continue;
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(disk.Tree(), before);
        EXPECT_NE(component.LastProblem().find(DescribeNameProblem(c.problem)), std::string::npos)
            << component.LastProblem();
    }
}

TEST(MemberSpansTest, FindsTheFirstMemberWhoseBytesWereClaimed) {
    struct Case {
        const char* what;
        std::vector<FileSpan> spans;  // member i gets spans[i]
        int32_t expected;
    };
    const FileSpan directory{1000, 1100};
    const Case cases[] = {
        {"apart", {{0, 100}, {100, 200}, {300, 1000}}, -1},
        {"none", {}, -1},
        {"same span", {{0, 100}, {0, 100}}, 1},
        {"stored out of order, later one overlaps", {{500, 600}, {0, 100}, {550, 700}}, 2},
        {"later member lies before the earlier one it overlaps", {{50, 150}, {0, 100}}, 1},
        {"one inside another's span, found past a third", {{0, 900}, {100, 200}, {300, 400}}, 1},
        {"into the directory", {{0, 100}, {900, 1001}}, 1},
        {"negative start", {{-5, 10}}, 0},
    };
    for (const Case& c : cases) {
        MemberSpans spans;
        for (size_t i = 0; i < c.spans.size(); ++i) spans.Add(static_cast<int32_t>(i), c.spans[i]);
        EXPECT_EQ(spans.FirstOverlap(directory), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace setup
