// Attributes and times of the member record.
#include "archive/zip_member_info.h"

#include <gtest/gtest.h>

#include "../support/zip_builder.h"

namespace setup {
namespace {

using testing::DosDateTime;
using testing::ExtraBlock;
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

}  // namespace
}  // namespace setup
