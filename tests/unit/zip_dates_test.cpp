// The MS-DOS date and time of the ZIP records: calendar arithmetic (leap years, the century
// rules, times before 1970), seconds in steps of two, and the years MS-DOS can tell.
#include "zip/zip_dates.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace setup {
namespace {

uint32_t Dos(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
             unsigned second) {
    return (year - 1980) << 25 | month << 21 | day << 16 | hour << 11 | minute << 5 | second / 2;
}

TEST(ZipDates, SecondsSince1970BecomeTheMsDosDateAndTime) {
    const struct {
        const char* what;
        int64_t seconds;
        uint32_t expected;
    } cases[] = {
        {"the first MS-DOS second", 315532800, Dos(1980, 1, 1, 0, 0, 0)},
        {"an odd second rounds down", 1600000001, Dos(2020, 9, 13, 12, 26, 40)},
        {"a leap day", 951782400 + 86399, Dos(2000, 2, 29, 23, 59, 58)},
        {"the day after a leap day", 1709251200, Dos(2024, 3, 1, 0, 0, 0)},
        {"2100 has no 29 February", 4107542400, Dos(2100, 3, 1, 0, 0, 0)},
        {"the last MS-DOS second", 4354819199, Dos(2107, 12, 31, 23, 59, 58)},
        {"before 1980: its first second", 0, Dos(1980, 1, 1, 0, 0, 0)},
        {"before 1970: its first second", -86400 * 400, Dos(1980, 1, 1, 0, 0, 0)},
        {"after 2107: its last second", 4354819200, Dos(2107, 12, 31, 23, 59, 58)},
    };
    for (const auto& c : cases) EXPECT_EQ(DosDateTimeOf(c.seconds), c.expected) << c.what;
}

}  // namespace
}  // namespace setup
