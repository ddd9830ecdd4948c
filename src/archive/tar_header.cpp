#include "archive/tar_header.h"

#include <algorithm>

namespace setup {

namespace {

// Field offsets and lengths of a ustar header.
constexpr size_t kNameAt = 0, kNameLength = 100;
constexpr size_t kSizeAt = 124, kSizeLength = 12;
constexpr size_t kMtimeAt = 136, kMtimeLength = 12;
constexpr size_t kChecksumAt = 148, kChecksumLength = 8;
constexpr size_t kTypeflagAt = 156;
constexpr size_t kMagicAt = 257;
constexpr size_t kPrefixAt = 345, kPrefixLength = 155;

std::string_view Field(std::span<const uint8_t, kTarBlock> block, size_t at, size_t length) {
    const auto* begin = reinterpret_cast<const char*>(block.data() + at);
    const std::string_view field(begin, length);
    return field.substr(0, field.find('\0'));
}

// An octal number field: optional leading blanks, digits, then blanks or zero bytes to the
// end. Base-256 values (the high bit of the first byte) are refused: no size or time a
// solid payload holds needs them.
std::optional<uint64_t> Octal(std::span<const uint8_t, kTarBlock> block, size_t at,
                              size_t length) {
    const auto* bytes = block.data() + at;
    size_t i = 0;
    while (i < length && bytes[i] == ' ') ++i;
    uint64_t value = 0;
    size_t digits = 0;
    for (; i < length && bytes[i] >= '0' && bytes[i] <= '7'; ++i, ++digits) {
        if (value >> 60) return std::nullopt;
        value = value * 8 + (bytes[i] - '0');
    }
    if (digits == 0) return std::nullopt;
    for (; i < length; ++i) {
        if (bytes[i] != ' ' && bytes[i] != 0) return std::nullopt;
    }
    return value;
}

std::optional<uint64_t> PaxDecimal(std::string_view digits) {
    if (digits.empty() || digits.size() > 19) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

}  // namespace

bool IsZeroBlock(std::span<const uint8_t, kTarBlock> block) {
    return std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0; });
}

std::optional<TarHeader> ParseTarHeader(std::span<const uint8_t, kTarBlock> block,
                                        std::string& problem) {
    const std::optional<uint64_t> stored = Octal(block, kChecksumAt, kChecksumLength);
    uint64_t sum = 0;
    for (size_t i = 0; i < kTarBlock; ++i) {
        const bool inChecksum = i >= kChecksumAt && i < kChecksumAt + kChecksumLength;
        sum += inChecksum ? ' ' : block[i];
    }
    if (!stored || *stored != sum) {
        problem = "a tar header's checksum is wrong";
        return std::nullopt;
    }
    if (Field(block, kMagicAt, 6) != "ustar") {
        problem = "a tar header has no ustar magic";
        return std::nullopt;
    }
    TarHeader header;
    const std::optional<uint64_t> size = Octal(block, kSizeAt, kSizeLength);
    const std::optional<uint64_t> mtime = Octal(block, kMtimeAt, kMtimeLength);
    if (!size || !mtime) {
        problem = "a tar header's size or time is no number";
        return std::nullopt;
    }
    header.size = *size;
    header.mtime = static_cast<int64_t>(*mtime);
    header.typeflag = static_cast<char>(block[kTypeflagAt]);
    switch (header.typeflag) {
        case '0':
        case '\0':
            header.kind = TarKind::File;
            break;
        case '5':
            header.kind = TarKind::Folder;
            break;
        case 'x':
            header.kind = TarKind::PaxExtended;
            break;
        case 'g':
            header.kind = TarKind::PaxGlobal;
            break;
        default:
            header.kind = TarKind::Other;
    }
    const std::string_view prefix = Field(block, kPrefixAt, kPrefixLength);
    const std::string_view name = Field(block, kNameAt, kNameLength);
    header.path = prefix.empty() ? std::string(name) : std::string(prefix) + "/" + std::string(name);
    return header;
}

std::optional<PaxRecords> ParsePaxRecords(std::string_view data, std::string& problem) {
    PaxRecords records;
    while (!data.empty()) {
        // "<length> <key>=<value>\n", the length counting the whole record.
        const size_t blank = data.find(' ');
        const std::optional<uint64_t> length =
            blank == std::string_view::npos ? std::nullopt : PaxDecimal(data.substr(0, blank));
        if (!length || *length <= blank + 1 || *length > data.size() ||
            data[*length - 1] != '\n') {
            problem = "a pax header's record is damaged";
            return std::nullopt;
        }
        const std::string_view record = data.substr(blank + 1, *length - blank - 2);
        data.remove_prefix(*length);
        const size_t equals = record.find('=');
        if (equals == std::string_view::npos) {
            problem = "a pax header's record has no value";
            return std::nullopt;
        }
        const std::string_view key = record.substr(0, equals);
        const std::string_view value = record.substr(equals + 1);
        if (key == "path") {
            records.path = std::string(value);
        } else if (key == "size" || key == "SETUP.attributes") {
            const std::optional<uint64_t> number = PaxDecimal(value);
            if (!number || (key != "size" && *number > 0xFFFFFFFFu)) {
                problem = "a pax header's " + std::string(key) + " is no number";
                return std::nullopt;
            }
            if (key == "size") {
                records.size = *number;
            } else {
                records.attributes = static_cast<uint32_t>(*number);
            }
        }
    }
    return records;
}

}  // namespace setup
