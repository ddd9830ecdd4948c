#include "zip/zip_dates.h"

namespace setup {

namespace {

struct CivilTime {
    int64_t year;
    unsigned month, day, hour, minute, second;
};

// The proleptic Gregorian calendar's date and the time of day, from days counted from
// 0000-03-01 in eras of 400 years.
CivilTime CivilFromUnix(int64_t seconds) {
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    const int64_t year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
    return {year,
            month,
            day,
            static_cast<unsigned>(rest / 3600),
            static_cast<unsigned>(rest / 60 % 60),
            static_cast<unsigned>(rest % 60)};
}

}  // namespace

uint32_t DosDateTimeOf(int64_t seconds) {
    CivilTime t = CivilFromUnix(seconds);
    if (t.year < 1980) t = {1980, 1, 1, 0, 0, 0};
    if (t.year > 2107) t = {2107, 12, 31, 23, 59, 58};
    const uint32_t date = static_cast<uint32_t>((t.year - 1980) << 9) | t.month << 5 | t.day;
    const uint32_t time = t.hour << 11 | t.minute << 5 | t.second / 2;
    return date << 16 | time;
}

}  // namespace setup
