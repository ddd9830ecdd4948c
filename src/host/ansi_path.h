// Character-wise helpers for paths in an ANSI code page.
//
// In a double-byte code page the second byte of a character may be 0x5C, the backslash
// byte; walking a path byte by byte would take it for a separator. These helpers walk one
// character at a time, a lead byte and the byte after it counting as one.
#pragma once

#include <cstdint>
#include <string_view>

namespace setup {

using LeadByteTest = bool (*)(uint8_t byte);

// Byte length of the character starting at index (1 or 2; 1 for a lead byte at the end).
inline size_t AnsiCharLength(std::string_view text, size_t index, LeadByteTest isLead) {
    if (isLead(static_cast<uint8_t>(text[index])) && index + 1 < text.size()) return 2;
    return 1;
}

// True when the last character of text is a real backslash (not the trail byte of a
// double-byte character).
inline bool EndsWithBackslash(std::string_view text, LeadByteTest isLead) {
    bool last = false;
    for (size_t i = 0; i < text.size();) {
        size_t length = AnsiCharLength(text, i, isLead);
        last = length == 1 && text[i] == '\\';
        i += length;
    }
    return last;
}

// The part after the last separator character ("\\" or "/"); the whole text when there
// is none.
inline std::string_view FileNamePart(std::string_view path, LeadByteTest isLead) {
    size_t start = 0;
    for (size_t i = 0; i < path.size();) {
        size_t length = AnsiCharLength(path, i, isLead);
        if (length == 1 && (path[i] == '\\' || path[i] == '/')) start = i + 1;
        i += length;
    }
    return path.substr(start);
}

}  // namespace setup
