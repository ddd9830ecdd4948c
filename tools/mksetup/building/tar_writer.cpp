#include "building/tar_writer.h"

#include <algorithm>
#include <cstring>

namespace setup::mksetup {

namespace {

constexpr uint64_t kLargestOctal11 = (uint64_t{1} << 33) - 1;  // 8^11 - 1

// ustar header fields: offset and length.
struct Field {
    size_t offset;
    size_t length;
};
constexpr Field kName{0, 100}, kMode{100, 8}, kUid{108, 8}, kGid{116, 8}, kSize{124, 12},
    kTime{136, 12}, kCheck{148, 8}, kType{156, 1}, kMagic{257, 6}, kVersion{263, 2},
    kPrefix{345, 155};

void PutText(std::string& block, Field field, std::string_view text) {
    if (text.empty()) return;  // an empty view's data may be null, which memcpy must not get
    std::memcpy(block.data() + field.offset, text.data(), std::min(text.size(), field.length));
}

// length-1 octal digits and a NUL, zero-filled on the left.
void PutOctal(std::string& block, Field field, uint64_t value) {
    std::string digits(field.length - 1, '0');
    for (size_t i = digits.size(); i-- > 0 && value != 0; value >>= 3) {
        digits[i] = static_cast<char>('0' + (value & 7));
    }
    PutText(block, field, digits);
}

bool IsPlainAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c >= 0x20 && c < 0x7F; });
}

// The ustar split of a name into prefix and name, at a "/": nullopt-like false when none
// fits (the name then goes into a pax record, and the header holds a shortened form).
bool SplitUstarName(std::string_view name, std::string_view& prefix, std::string_view& last) {
    if (name.size() <= kName.length) {
        prefix = {};
        last = name;
        return true;
    }
    // A folder's trailing "/" belongs to the last part; the split is at an earlier "/".
    const size_t searchEnd = name.size() - 1;
    for (size_t slash = name.rfind('/', searchEnd - 1); slash != std::string_view::npos && slash > 0;
         slash = name.rfind('/', slash - 1)) {
        if (slash <= kPrefix.length && name.size() - slash - 1 <= kName.length) {
            prefix = name.substr(0, slash);
            last = name.substr(slash + 1);
            return !last.empty();
        }
        if (name.size() - slash - 1 > kName.length) return false;
    }
    return false;
}

// "<length> <key>=<value>\n", the length counting the whole record, its own digits too.
std::string PaxRecord(std::string_view key, std::string_view value) {
    const size_t body = 1 + key.size() + 1 + value.size() + 1;  // " key=value\n"
    size_t length = body + 1;
    while (std::to_string(length).size() + body != length) length = std::to_string(length).size() + body;
    return std::to_string(length) + " " + std::string(key) + "=" + std::string(value) + "\n";
}

std::string UstarHeader(std::string_view prefix, std::string_view name, char type,
                        uint64_t size, int64_t time, uint32_t mode) {
    std::string block(kTarBlock, '\0');
    PutText(block, kName, name);
    PutOctal(block, kMode, mode);
    PutOctal(block, kUid, 0);
    PutOctal(block, kGid, 0);
    PutOctal(block, kSize, size);
    PutOctal(block, kTime, static_cast<uint64_t>(time));
    block[kType.offset] = type;
    PutText(block, kMagic, std::string_view("ustar\0", 6));
    PutText(block, kVersion, "00");
    PutText(block, kPrefix, prefix);
    // The check sum counts its own field as blanks: six octal digits, NUL, blank.
    std::memset(block.data() + kCheck.offset, ' ', kCheck.length);
    unsigned sum = 0;
    for (char c : block) sum += static_cast<unsigned char>(c);
    std::string digits(6, '0');
    for (size_t i = digits.size(); i-- > 0; sum >>= 3) digits[i] = static_cast<char>('0' + (sum & 7));
    std::memcpy(block.data() + kCheck.offset, digits.data(), digits.size());
    block[kCheck.offset + 6] = '\0';
    return block;
}

}  // namespace

std::string TarHeaders(const TarEntry& entry) {
    const int64_t time =
        std::clamp<int64_t>(entry.time, 0, static_cast<int64_t>(kLargestOctal11));
    std::string records;
    std::string_view prefix, last;
    const bool fits = IsPlainAscii(entry.name) && SplitUstarName(entry.name, prefix, last);
    std::string shortName;
    if (!fits) {
        records += PaxRecord("path", entry.name);
        // The header still names the entry for readers without pax: its plain-ASCII tail.
        for (char c : entry.name) shortName.push_back(c >= 0x20 && c < 0x7F ? c : '_');
        if (shortName.size() > kName.length) shortName.erase(0, shortName.size() - kName.length);
        prefix = {};
        last = shortName;
    }
    const uint64_t size = entry.folder ? 0 : entry.size;
    if (size > kLargestOctal11) records += PaxRecord("size", std::to_string(size));
    if (entry.attributes != 0) {
        records += PaxRecord("SETUP.attributes", std::to_string(entry.attributes));
    }
    std::string out;
    if (!records.empty()) {
        out += UstarHeader({}, "PaxHeader", 'x', records.size(), time, 0644);
        out += records;
        out += TarPadding(records.size());
    }
    out += UstarHeader(prefix, last, entry.folder ? '5' : '0',
                       size > kLargestOctal11 ? 0 : size, time, entry.folder ? 0755 : 0644);
    return out;
}

std::string TarPadding(uint64_t dataSize) {
    return std::string(static_cast<size_t>((kTarBlock - dataSize % kTarBlock) % kTarBlock), '\0');
}

std::string TarEnd() { return std::string(2 * kTarBlock, '\0'); }

}  // namespace setup::mksetup
