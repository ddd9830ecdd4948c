// Attributes and times of the member record.
#include "archive/zip_member_info.h"

#include <gtest/gtest.h>

#include "../support/zip_builder.h"
#include "archive/member_name_check.h"
#include "text/wide_text.h"
#include "../support/utf8_literal.h"

namespace setup {
namespace {

using testing::Crc32;
using testing::DosDateTime;
using testing::ExtraBlock;
using testing::UnicodePathBlock;
using testing::UtBlock;

struct AttributeCase {
    const char* what;
    uint32_t external;
    uint32_t expected;
};

TEST(ZipMemberInfoTest, AttributesFollowBothHalvesOfTheExternalAttributes) {
    const AttributeCase cases[] = {
        {"Windows file with the archive bit", 0x00000020, 0x80 | 0x20 | 0x01},
        {"Unix regular file 644", 0100644u << 16, 0x80},
        {"Unix regular file 444", 0100444u << 16, 0x80 | 0x01},
        {"Unix folder 755", 040755u << 16, 0x80 | 0x10},
        {"MS-DOS folder", 0x10, 0x80 | 0x10 | 0x01},
        {"hidden system file", 0x06, 0x80 | 0x02 | 0x04 | 0x01},
        {"Unix 644 with the MS-DOS read-only bit", (0100644u << 16) | 0x01, 0x80 | 0x01},
        {"no bits at all", 0, 0x80 | 0x01},
    };
    for (const AttributeCase& c : cases) {
        EXPECT_EQ(AttributesFromExternal(c.external), c.expected) << c.what;
    }
}

TEST(ZipMemberInfoTest, DosTimesAreTakenAsUtcWithoutZoneShift) {
    EXPECT_EQ(FileTimeFromDosDateTime(DosDateTime(2021, 6, 15, 12, 0, 0)), 132682320000000000u);
    EXPECT_EQ(FileTimeFromDosDateTime(DosDateTime(1980, 1, 1, 0, 0, 0)), 119600064000000000u);
    EXPECT_EQ(FileTimeFromDosDateTime(DosDateTime(2107, 12, 31, 23, 59, 58)), 159992927980000000u);
    EXPECT_EQ(FileTimeFromDosDateTime(DosDateTime(2020, 2, 29, 0, 0, 0)), 132274080000000000u);
}

TEST(ZipMemberInfoTest, ImpossibleDosDatesGiveNoTime) {
    const uint32_t impossible[] = {
        DosDateTime(2021, 0, 15, 12, 0, 0),   // month 0
        DosDateTime(2021, 13, 15, 12, 0, 0),  // month 13
        DosDateTime(2021, 4, 31, 12, 0, 0),   // April has 30 days
        DosDateTime(2021, 2, 29, 12, 0, 0),   // not a leap year
        DosDateTime(2021, 6, 0, 12, 0, 0),    // day 0
        DosDateTime(2021, 6, 15, 24, 0, 0),   // hour 24
        DosDateTime(2021, 6, 15, 12, 60, 0),  // minute 60
        DosDateTime(2021, 6, 15, 12, 0, 60),  // second 60
        0,                                    // the all-zero value many tools write
    };
    for (uint32_t value : impossible) {
        EXPECT_FALSE(FileTimeFromDosDateTime(value).has_value()) << std::hex << value;
    }
}

TEST(ZipMemberInfoTest, UnixTimesBeforeAndAfter1970Convert) {
    EXPECT_EQ(FileTimeFromUnixTime(0), 116444736000000000u);
    EXPECT_EQ(FileTimeFromUnixTime(1623758400), 132682320000000000u);
    EXPECT_EQ(FileTimeFromUnixTime(-14182940), 116302906600000000u);  // 1969-07-20 20:17:40
    EXPECT_EQ(FileTimeFromUnixTime(INT32_MIN), 94969899520000000u);   // 1901-12-13
}

std::span<const uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

struct UtCase {
    const char* what;
    std::string field;
    std::optional<int64_t> modification, access, creation;  // Unix seconds
};

TEST(ZipMemberInfoTest, ExtendedTimestampUsesTheFirstUtBlockAndOnlyWholeTimes) {
    const int32_t t1 = 1600000000, t2 = 1500000000, t3 = -100;
    const std::string other = ExtraBlock(0x000A, std::string(32, '\x01'));
    const UtCase cases[] = {
        {"flags 3: modification and access", UtBlock(3, {t1, t2}), t1, t2, {}},
        {"flags 7: all three", UtBlock(7, {t1, t2, t3}), t1, t2, t3},
        {"flags 4 alone: creation", UtBlock(4, {t3}), {}, {}, t3},
        {"after another block", other + UtBlock(1, {t1}), t1, {}, {}},
        {"the second UT block is not looked at", UtBlock(1, {t1}) + UtBlock(2, {t2}), t1, {}, {}},
        {"flags announce three, two are there", UtBlock(7, {t1, t2}), t1, t2, {}},
        {"flags without any time", UtBlock(1, {}), {}, {}, {}},
        {"empty block", ExtraBlock(0x5455, ""), {}, {}, {}},
        {"block claims more than the field holds", UtBlock(3, {t1, t2}).substr(0, 11), t1, {}, {}},
        {"no UT block", other, {}, {}, {}},
        {"empty field", "", {}, {}, {}},
    };
    for (const UtCase& c : cases) {
        const ExtendedTimestamp got = ReadExtendedTimestamp(Bytes(c.field));
        auto expect = [](std::optional<int64_t> s) -> std::optional<FileTime> {
            if (!s) return std::nullopt;
            return FileTimeFromUnixTime(*s);
        };
        EXPECT_EQ(got.modification, expect(c.modification)) << c.what;
        EXPECT_EQ(got.access, expect(c.access)) << c.what;
        EXPECT_EQ(got.creation, expect(c.creation)) << c.what;
    }
}

TEST(ZipMemberInfoTest, ExtendedTimestampBlockSizeIsTakenAsStoredWhenItIsShorter) {
    // The block says 5 bytes of data although the flags ask for two times: the second time
    // lies outside the block, so only the first is used even though bytes follow.
    std::string field = UtBlock(3, {1600000000, 1500000000});
    testing::PutLittle16(field, 2, 5);
    const ExtendedTimestamp got = ReadExtendedTimestamp(Bytes(field));
    EXPECT_EQ(got.modification, FileTimeFromUnixTime(1600000000));
    EXPECT_FALSE(got.access.has_value());
}

struct NameCase {
    const char* what;
    std::string stored;
    uint16_t flags;
    std::string centralExtra;
    std::string expected;  // the Text
    NameForm form;
};

TEST(MemberNameTest, TheUtf8FlagAndAMatchingUnicodePathBlockGiveUtf8Names) {
    constexpr uint16_t kUtf8 = 0x0800;
    const std::string gbk = "说明\\字体/readme.txt";  // code page 936 bytes
    const std::string utf8 = Utf8(u8"说明\\한국어/😀.txt");
    const std::string text = TextFromUtf16(u"说明\\한국어/😀.txt").str();  // escapes in it
    const std::string other = ExtraBlock(0x000A, std::string(8, '\x01'));
    const NameCase cases[] = {
        {"no flag: code page 936 as stored", gbk, 0, "", gbk, NameForm::CodePage936},
        {"no flag: UTF-8 bytes stay bytes", utf8, 0, "", utf8, NameForm::CodePage936},
        {"flag: converted", utf8, kUtf8, "", text, NameForm::Utf8},
        {"flag: plain ASCII", "a/b.txt", kUtf8, "", "a/b.txt", NameForm::Utf8},
        {"flag: a lone continuation byte", "a\x80.txt", kUtf8, "", "a\x80.txt",
         NameForm::InvalidUtf8},
        {"flag: code page 936 bytes", gbk, kUtf8, "", gbk, NameForm::InvalidUtf8},
        {"flag: overlong \"/\"", "a\xC0\xAF.txt", kUtf8, "", "a\xC0\xAF.txt",
         NameForm::InvalidUtf8},
        {"flag: a surrogate", "\xED\xA0\x80", kUtf8, "", "\xED\xA0\x80", NameForm::InvalidUtf8},
        {"flag: a zero byte stays", std::string("ok\0/../x", 9), kUtf8, "",
         std::string("ok\0/../x", 9), NameForm::Utf8},
        {"block whose CRC is the stored name's", "x.txt", 0,
         other + UnicodePathBlock(Crc32("x.txt"), utf8), text, NameForm::Utf8},
        {"the flag wins over a block", "a.txt", kUtf8, UnicodePathBlock(Crc32("a.txt"), utf8),
         "a.txt", NameForm::Utf8},
        {"stale block: another name's CRC", "x.txt", 0, UnicodePathBlock(Crc32("y.txt"), utf8),
         "x.txt", NameForm::CodePage936},
        {"block of version 2", "x.txt", 0, UnicodePathBlock(Crc32("x.txt"), utf8, 2), "x.txt",
         NameForm::CodePage936},
        {"block cut short by the field", "x.txt", 0,
         UnicodePathBlock(Crc32("x.txt"), utf8).substr(0, 12), "x.txt", NameForm::CodePage936},
        {"block that is no UTF-8", "x.txt", 0, UnicodePathBlock(Crc32("x.txt"), "\xFF"), "x.txt",
         NameForm::CodePage936},
        {"block with a zero byte, which stays", "x.txt", 0,
         UnicodePathBlock(Crc32("x.txt"), std::string("x\0/../y", 7)), std::string("x\0/../y", 7),
         NameForm::Utf8},
        {"block with an empty name", "x.txt", 0, UnicodePathBlock(Crc32("x.txt"), ""), "x.txt",
         NameForm::CodePage936},
    };
    for (const NameCase& c : cases) {
        const MemberName got = DecodeMemberName(c.stored, c.flags, Bytes(c.centralExtra));
        EXPECT_EQ(got.name, c.expected) << c.what;
        EXPECT_EQ(got.form, c.form) << c.what;
    }
    // The escapes are the characters code page 936 lacks, and they come back.
    EXPECT_TRUE(HasEscapes(text));
    EXPECT_EQ(TextToUtf8(Text(text)), utf8);
}

// An escape is two double-byte characters to every walk, so a UTF-8 name passes the checks
// as any other; in a code page 936 name a lead byte before a digit stays broken.
TEST(MemberNameTest, EscapesAreCharactersOnlyInNamesReadFromUtf8) {
    const std::string korean = TextFromUtf16(u"한국어/😀.txt").str();
    const auto check = [](const std::string& name, NameForm form) {
        return CheckMemberName(name, IsCodePage936LeadByte, form);
    };
    EXPECT_EQ(check(korean, NameForm::Utf8), NameProblem::None);
    EXPECT_EQ(check(korean, NameForm::CodePage936), NameProblem::BrokenDoubleByte);
    EXPECT_EQ(check("ab\x81\x30\x81\x30.txt", NameForm::CodePage936),
              NameProblem::BrokenDoubleByte);
    // The usual checks still see every level of a UTF-8 name.
    const struct {
        std::u16string name;
        NameProblem expected;
    } hostile[] = {
        {u"한국어/../../evil.txt", NameProblem::ParentLevel},
        {u"한국어/CON.txt", NameProblem::ReservedDeviceName},
        {u"😀\\..", NameProblem::ParentLevel},
        {u"/한국어.txt", NameProblem::Rooted},
        {u"한국어:stream", NameProblem::Colon},
        {u"한국어|x", NameProblem::ForbiddenCharacter},
        {u"한국어\tx", NameProblem::ControlCharacter},
    };
    for (const auto& h : hostile) {
        EXPECT_EQ(check(TextFromUtf16(h.name).str(), NameForm::Utf8), h.expected)
            << TextToUtf8(TextFromUtf16(h.name));
    }
    EXPECT_EQ(check("x", NameForm::InvalidUtf8), NameProblem::InvalidUtf8);
    EXPECT_EQ(check(std::string("ok\0/../x", 9), NameForm::Utf8), NameProblem::ControlCharacter);
}

struct LengthCase {
    const char* what;
    std::string path;
    size_t units;
    size_t longestPart;
    NameProblem expected;
};

std::string Repeat(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(PathLengthTest, CountsUtf16UnitsOfThePathAndOfEachName) {
    const std::string korean = TextFromUtf16(u"한").str();  // one escape, one unit
    const std::string emoji = TextFromUtf16(u"😀").str();    // one escape, two units
    const std::string installPath = "C:\\Program Files\\" + Repeat("说明文档", 50) + "\\" +
                                    std::string(80, 'a');  // 17 + 200 + 1 + 80 = 298, then "\\b"
    const LengthCase cases[] = {
        {"ascii", "C:\\T\\a.txt", 10, 5, NameProblem::None},
        {"code page 936: a character is one unit", "说明\\帮助.txt", 9, 6, NameProblem::None},
        {"trail byte 0x5C is no separator", "\x95\x5Cxy", 3, 3, NameProblem::None},
        {"escape below U+10000", "a" + korean + "b", 3, 3, NameProblem::None},
        {"escape past U+FFFF", "a/" + emoji, 4, 2, NameProblem::None},
        {"300-character install path", installPath + "\\b", 300, 200, NameProblem::None},
        {"255 ASCII characters in a name", "C:\\" + std::string(255, 'n'), 258, 255,
         NameProblem::None},
        {"255 double-byte characters (510 bytes)", "C:\\" + Repeat("说", 255), 258, 255,
         NameProblem::None},
        {"256 ASCII characters in a name", "C:\\" + std::string(256, 'n') + "\\x", 261, 256,
         NameProblem::NamePartTooLong},
        {"128 emoji in a name", "C:\\" + Repeat(emoji, 128), 259, 256,
         NameProblem::NamePartTooLong},
        {"255 Korean characters in a name", "C:\\" + Repeat(korean, 255), 258, 255,
         NameProblem::None},
        {"32,000 in all", Repeat(std::string(199, 'p') + "\\", 160), 32000, 199, NameProblem::None},
        {"32,001 in all", Repeat(std::string(199, 'p') + "\\", 160) + "x", 32001, 199,
         NameProblem::PathTooLong},
    };
    for (const LengthCase& c : cases) {
        const PathLength length = MeasurePath(c.path);
        EXPECT_EQ(length.units, c.units) << c.what;
        EXPECT_EQ(length.longestPart, c.longestPart) << c.what;
        EXPECT_EQ(CheckPathLength(c.path), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace setup
