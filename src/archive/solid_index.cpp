#include "archive/solid_index.h"

namespace setup {

namespace {

// A decimal number of at most 19 digits with no sign and no leading zero.
std::optional<uint64_t> Decimal(std::string_view digits) {
    if (digits.empty() || digits.size() > 19 || (digits.size() > 1 && digits[0] == '0')) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

// The next field up to a tab; false when there is none.
bool NextField(std::string_view& rest, std::string_view& field) {
    const size_t tab = rest.find('\t');
    if (tab == std::string_view::npos) return false;
    field = rest.substr(0, tab);
    rest.remove_prefix(tab + 1);
    return true;
}

std::string ParseLine(std::string_view line, SolidEntry& entry) {
    std::string_view kind, size, mtime, attributes;
    if (!NextField(line, kind) || !NextField(line, size) || !NextField(line, mtime) ||
        !NextField(line, attributes)) {
        return "fewer than five fields";
    }
    if (kind != "F" && kind != "D") return "the kind is neither F nor D";
    entry.folder = kind == "D";
    const std::optional<uint64_t> bytes = Decimal(size);
    if (!bytes || *bytes > kMaxSolidBytes) return "the size is no number or too large";
    if (entry.folder && *bytes != 0) return "a folder with a size";
    entry.size = *bytes;
    const bool negative = mtime.starts_with('-');
    const std::optional<uint64_t> seconds = Decimal(negative ? mtime.substr(1) : mtime);
    // Far beyond what a file time holds either way: 2^40 seconds is some 35,000 years.
    if (!seconds || *seconds > (uint64_t{1} << 40) || (negative && *seconds == 0)) {
        return "the time is no number or out of range";
    }
    entry.mtime = negative ? -static_cast<int64_t>(*seconds) : static_cast<int64_t>(*seconds);
    const std::optional<uint64_t> bits = Decimal(attributes);
    if (!bits || (*bits & ~uint64_t{kSolidAttributeBits}) != 0) {
        return "the attributes are no number or hold other bits";
    }
    entry.attributes = static_cast<uint32_t>(*bits);
    if (line.empty()) return "the name is empty";
    entry.name = std::string(line);
    return {};
}

}  // namespace

std::optional<SolidIndex> ParseSolidIndex(std::string_view text, std::string& problem) {
    SolidIndex index;
    size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const size_t end = text.find("\r\n");
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 2);
        if (index.entries.size() == kMaxSolidEntries) {
            problem = "the file list has more than " + std::to_string(kMaxSolidEntries) +
                      " entries";
            return std::nullopt;
        }
        SolidEntry entry;
        if (std::string why = ParseLine(line, entry); !why.empty()) {
            problem = "file list line " + std::to_string(lineNumber) + ": " + why;
            return std::nullopt;
        }
        if (!entry.folder) {
            index.fileBytes += entry.size;
            if (index.fileBytes > kMaxSolidBytes) {
                problem = "the file list's files add up to more than " +
                          std::to_string(kMaxSolidBytes) + " bytes";
                return std::nullopt;
            }
        }
        index.entries.push_back(std::move(entry));
    }
    return index;
}

std::string SolidIndexLine(const SolidEntry& entry) {
    return std::string(entry.folder ? "D" : "F") + "\t" + std::to_string(entry.size) + "\t" +
           std::to_string(entry.mtime) + "\t" + std::to_string(entry.attributes) + "\t" +
           entry.name;
}

}  // namespace setup
