// Character-wise helpers for paths in a double-byte code page.
//
// In a double-byte code page the second byte of a character may be 0x5C, the backslash
// byte; walking a path byte by byte would take it for a separator. These helpers walk one
// character at a time, a lead byte and the byte after it counting as one. Which bytes lead
// is told by a function (LeadByteTest) or by a host (HostLeadBytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/host.h"

namespace setup {

using LeadByteTest = bool (*)(uint8_t byte);

// The lead bytes as the host tells them (Host::IsLeadByte).
class HostLeadBytes {
  public:
    explicit HostLeadBytes(Host& host) : host_(host) {}
    bool operator()(uint8_t byte) const { return host_.IsLeadByte(byte); }

  private:
    Host& host_;
};

// Byte length of the character starting at index (1 or 2; 1 for a lead byte at the end).
template <typename IsLead>
size_t AnsiCharLength(std::string_view text, size_t index, const IsLead& isLead) {
    if (isLead(static_cast<uint8_t>(text[index])) && index + 1 < text.size()) return 2;
    return 1;
}

// Names compared character by character, the case of ASCII letters ignored (a trail byte
// that looks like a letter is compared exactly), as Windows compares file names.
template <typename IsLead>
bool SameNameIgnoringCase(std::string_view a, std::string_view b, const IsLead& isLead) {
    // Folding ASCII letters keeps every length, so names of other lengths never match.
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (size_t i = 0; i < a.size();) {
        const size_t length = AnsiCharLength(a, i, isLead);
        if (AnsiCharLength(b, i, isLead) != length) return false;
        if (length == 1 ? lower(a[i]) != lower(b[i]) : a.substr(i, 2) != b.substr(i, 2)) {
            return false;
        }
        i += length;
    }
    return true;
}

// The character at index is a single-byte "\\" or "/".
template <typename IsLead>
bool IsSeparatorAt(std::string_view text, size_t index, const IsLead& isLead) {
    return (text[index] == '\\' || text[index] == '/') && AnsiCharLength(text, index, isLead) == 1;
}

// True when the last character of text is a real backslash (not the trail byte of a
// double-byte character).
template <typename IsLead>
bool EndsWithBackslash(std::string_view text, const IsLead& isLead) {
    bool last = false;
    for (size_t i = 0; i < text.size();) {
        const size_t length = AnsiCharLength(text, i, isLead);
        last = length == 1 && text[i] == '\\';
        i += length;
    }
    return last;
}

// Index of the last separator character ("\\" or "/"), or npos.
template <typename IsLead>
size_t LastSeparator(std::string_view text, const IsLead& isLead) {
    size_t found = std::string_view::npos;
    for (size_t i = 0; i < text.size(); i += AnsiCharLength(text, i, isLead)) {
        if (IsSeparatorAt(text, i, isLead)) found = i;
    }
    return found;
}

// The part after the last separator character; the whole text when there is none.
template <typename IsLead>
std::string_view FileNamePart(std::string_view path, const IsLead& isLead) {
    const size_t separator = LastSeparator(path, isLead);
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

}  // namespace setup
