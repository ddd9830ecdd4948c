#include "archive/zip_member_info.h"

#include <algorithm>
#include <utility>

#include "archive/crc32.h"
#include "text/little_endian.h"
#include "text/wide_text.h"

namespace setup {

namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;
// Seconds from 1601-01-01 (where file times start) to 1970-01-01.
constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysInMonth(int64_t year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

uint32_t AttributesFromExternal(uint32_t a) {
    uint32_t attributes = kAttributeNormal;
    if ((a & 0x40000000u) != 0 || (a & 0x10u) != 0) attributes |= kAttributeDirectory;
    if ((a & 0x20u) != 0) attributes |= kAttributeArchive;
    if ((a & 0x02u) != 0) attributes |= kAttributeHidden;
    if ((a & 0x00800000u) == 0 || (a & 0x01u) != 0) attributes |= kAttributeReadOnly;
    if ((a & 0x04u) != 0) attributes |= kAttributeSystem;
    return attributes;
}

std::optional<FileTime> FileTimeFromDosDateTime(uint32_t dosDateTime) {
    const uint32_t date = dosDateTime >> 16;
    const uint32_t time = dosDateTime & 0xFFFFu;
    const int64_t year = 1980 + (date >> 9);
    const unsigned month = (date >> 5) & 0x0F;
    const unsigned day = date & 0x1F;
    const unsigned hour = time >> 11;
    const unsigned minute = (time >> 5) & 0x3F;
    const unsigned second = (time & 0x1F) * 2;
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59) {
        return std::nullopt;
    }
    const int64_t seconds =
        DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return static_cast<FileTime>((seconds + kSecondsFrom1601To1970) * kTicksPerSecond);
}

FileTime FileTimeFromUnixTime(int64_t unixSeconds) {
    return static_cast<FileTime>((unixSeconds + kSecondsFrom1601To1970) * kTicksPerSecond);
}

namespace {

// The data of the first block with this id in an extra field. A block may claim more data
// than the field holds: only the bytes inside both count (whole, when given, tells whether
// that was all of it). nullopt when there is none.
std::optional<std::span<const uint8_t>> FindExtraBlock(std::span<const uint8_t> field,
                                                       uint16_t wanted, bool* whole = nullptr) {
    size_t offset = 0;
    while (offset + 4 <= field.size()) {
        const uint16_t id = ReadLittle16(field, offset).value_or(0);
        const size_t dataSize = ReadLittle16(field, offset + 2).value_or(0);
        if (id == wanted) {
            const size_t end = std::min(offset + 4 + dataSize, field.size());
            if (whole != nullptr) *whole = end == offset + 4 + dataSize;
            return field.subspan(offset + 4, end - (offset + 4));
        }
        offset += 4 + dataSize;
    }
    return std::nullopt;
}

}  // namespace

ExtendedTimestamp ReadExtendedTimestamp(std::span<const uint8_t> field) {
    constexpr uint16_t kExtendedTimestampId = 0x5455;
    ExtendedTimestamp result;
    const std::optional<std::span<const uint8_t>> block =
        FindExtraBlock(field, kExtendedTimestampId);
    if (!block || block->empty()) return result;
    const uint8_t flags = (*block)[0];
    size_t at = 1;
    std::optional<FileTime>* slots[] = {&result.modification, &result.access, &result.creation};
    for (int bit = 0; bit < 3; ++bit) {
        if ((flags & (1u << bit)) == 0) continue;
        const std::optional<uint32_t> seconds = ReadLittle32(*block, at);
        if (!seconds) break;
        *slots[bit] = FileTimeFromUnixTime(static_cast<int32_t>(*seconds));
        at += 4;
    }
    return result;
}

Zip64Sizes ReadZip64Sizes(std::span<const uint8_t> field, bool uncompressedMarked,
                          bool compressedMarked) {
    constexpr uint16_t kZip64Id = 0x0001;
    Zip64Sizes result;
    const std::optional<std::span<const uint8_t>> block = FindExtraBlock(field, kZip64Id);
    if (!block) return result;
    size_t at = 0;
    const auto next = [&]() -> std::optional<uint64_t> {
        const std::optional<uint64_t> value = ReadLittle64(*block, at);
        if (value) at += 8;
        return value;
    };
    if (uncompressedMarked) result.uncompressed = next();
    if (compressedMarked) result.compressed = next();
    return result;
}

namespace {

// A name from UTF-8, nullopt when it is no UTF-8. A zero byte stays where it is, for the
// name check to refuse: a Text would end there and hide what follows.
std::optional<std::string> NameFromUtf8(std::string_view utf8) {
    std::string name;
    for (size_t start = 0;;) {
        const size_t zero = utf8.find('\0', start);
        const std::optional<Text> piece = TextFromUtf8(utf8.substr(start, zero - start));
        if (!piece) return std::nullopt;
        name += piece->str();
        if (zero == std::string_view::npos) return name;
        name += '\0';
        start = zero + 1;
    }
}

}  // namespace

MemberName DecodeMemberName(std::string_view stored, uint16_t flags,
                            std::span<const uint8_t> centralExtraField) {
    constexpr uint16_t kFlagUtf8 = 0x0800;
    constexpr uint16_t kUnicodePathId = 0x7075;
    if ((flags & kFlagUtf8) != 0) {
        std::optional<std::string> name = NameFromUtf8(stored);
        if (!name) return {std::string(stored), NameForm::InvalidUtf8};
        return {std::move(*name), NameForm::Utf8};
    }
    // The block: version 1, the CRC-32 of the stored name, the name in UTF-8.
    bool whole = false;
    const std::optional<std::span<const uint8_t>> block =
        FindExtraBlock(centralExtraField, kUnicodePathId, &whole);
    if (block && whole && block->size() > 5 && (*block)[0] == 1) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(stored.data());
        if (ReadLittle32(*block, 1) == UpdateCrc32(0, bytes, stored.size())) {
            const std::span<const uint8_t> utf8 = block->subspan(5);
            if (std::optional<std::string> name = NameFromUtf8(
                    std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()))) {
                return {std::move(*name), NameForm::Utf8};
            }
        }
    }
    return {std::string(stored), NameForm::CodePage936};
}

}  // namespace setup
