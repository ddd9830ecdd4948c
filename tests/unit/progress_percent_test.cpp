// The progress percentage, rounded as x87 extended arithmetic rounds. Built natively and
// for Windows, whose threads may start with a lower x87 precision.
#include "archive/progress_percent.h"

#include <gtest/gtest.h>

namespace setup {
namespace {

TEST(ProgressPercentTest, HundredMembersGiveTheirIndexExceptFiftyThreeAndFiftyNine) {
    for (int32_t i = 0; i <= 100; ++i) {
        const int expected = i == 53 ? 52 : i == 59 ? 58 : i;
        EXPECT_EQ(ProgressPercent(i, 100), expected) << i << " of 100";
    }
}

TEST(ProgressPercentTest, KnownValues) {
    struct Case {
        int32_t index, count;
        int expected;
    };
    const Case cases[] = {
        {1, 3, 33}, {2, 3, 66}, {3, 3, 100}, {0, 1, 0},   {1, 1, 100}, {0, 0, 0},
        {7, 0, 0},  {1, 2, 50}, {2, 10, 20}, {3, 10, 30}, {1, 7, 14},  {6, 7, 85},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProgressPercent(c.index, c.count), c.expected) << c.index << " of " << c.count;
    }
}

TEST(ProgressPercentTest, AgreesWithTheIntegerModelOfX87Rounding) {
    int belowFloor = 0;
    for (int32_t count = 1; count <= 700; ++count) {
        for (int32_t index = 0; index <= count; ++index) {
            const int x87 = ProgressPercent(index, count);
            ASSERT_EQ(x87, ProgressPercentEmulated(index, count)) << index << " of " << count;
            const int64_t floor = int64_t{100} * index / count;
            ASSERT_TRUE(x87 == floor || x87 == floor - 1) << index << " of " << count;
            if (x87 != floor) ++belowFloor;
        }
    }
    EXPECT_GT(belowFloor, 0);  // the rule matters, so the two paths are really compared
    EXPECT_EQ(ProgressPercent(INT32_MAX, INT32_MAX), 100);
    EXPECT_EQ(ProgressPercentEmulated(INT32_MAX - 1, INT32_MAX),
              ProgressPercent(INT32_MAX - 1, INT32_MAX));
}

#if defined(__i386__) || defined(__x86_64__)
// Windows may start a thread with the x87 unit rounding to 53 bits, where 53 of 100 would
// give 53: the result must not depend on how the caller left the unit.
TEST(ProgressPercentTest, SameResultsWhenTheX87UnitRoundsToDoublePrecision) {
    uint16_t saved = 0;
    __asm__ volatile("fnstcw %0" : "=m"(saved)::"memory");
    const uint16_t doublePrecision = static_cast<uint16_t>((saved & ~0x0300u) | 0x0200u);
    __asm__ volatile("fldcw %0" ::"m"(doublePrecision) : "memory");
    const int fiftyThree = ProgressPercent(53, 100);
    const int oneThird = ProgressPercent(1, 3);
    uint16_t after = 0;
    __asm__ volatile("fnstcw %0" : "=m"(after)::"memory");
    __asm__ volatile("fldcw %0" ::"m"(saved) : "memory");
    EXPECT_EQ(fiftyThree, 52);
    EXPECT_EQ(oneThird, 33);
    EXPECT_EQ(after, doublePrecision);  // the caller's setting is given back
}
#endif

}  // namespace
}  // namespace setup
