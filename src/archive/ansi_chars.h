// Walking paths one character at a time in the system's ANSI code page, where the second
// byte of a double-byte character may be 0x5C, the backslash byte, and must not be taken
// for a separator. Host::IsLeadByte tells the lead bytes.
#pragma once

#include <cstddef>
#include <string_view>

#include "host/host.h"

namespace setup {

// 2 for a lead byte followed by another byte, else 1.
size_t CharLengthAt(Host& host, std::string_view text, size_t index);
// The character at index is a single-byte "\\" or "/".
bool IsSeparatorAt(Host& host, std::string_view text, size_t index);
// The last character of text is a real backslash.
bool EndsWithBackslash(Host& host, std::string_view text);
// Index of the last separator character ("\\" or "/"), or npos.
size_t LastSeparator(Host& host, std::string_view text);

}  // namespace setup
