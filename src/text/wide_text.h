// The installer's texts as the rest of the world writes them: UTF-16 (Windows) and UTF-8
// (ZIP names with the UTF-8 flag, Linux file names, terminals).
//
// Texts are code page 936 bytes, whatever the system's own code page is: the package's
// texts are, and every text operation of the installer works on them. What Windows hands
// the installer (its own path, a special folder, a picked folder, a registry value, a
// process name) and what a ZIP names in UTF-8 may hold characters that code page 936 lacks
// (a Korean user name, an emoji). Such a character travels inside a Text as a four-byte
// escape shaped like a GB18030 four-byte sequence:
//
//     lead 0x81..0xFE, digit 0x30..0x39, lead 0x81..0xFE, digit 0x30..0x39
//
// whose value, counted in that mixed base (126, 10, 126, 10), is the Unicode code point.
// Code page 936 never has a digit after a lead byte, so an escape can't be taken for text,
// and a double-byte walk sees two characters neither of which is "\\" or "/": splitting a
// path, finding its file name and every other double-byte-aware operation keep working.
// At the boundary the escapes become their characters again, so nothing is lost on the way.
//
// Code page 936 itself is converted by the platform (MultiByteToWideChar with 936 named
// explicitly on Windows, never the system's ANSI code page; iconv's CP936 elsewhere).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/text.h"

namespace setup {

// Lead byte of a double-byte character in code page 936.
constexpr bool IsCodePage936LeadByte(uint8_t byte) { return byte >= 0x81 && byte <= 0xFE; }

// 4 when a four-byte escape starts at bytes[at], else 0.
size_t EscapeLengthAt(std::string_view bytes, size_t at);
// The code point of the escape at bytes[at] (EscapeLengthAt gave 4).
char32_t DecodeEscape(std::string_view bytes, size_t at);
// Appends the escape of codePoint (at most 0x10FFFF).
void AppendEscape(std::string& out, char32_t codePoint);
// True when text holds at least one escape, i.e. has no plain code page 936 form.
bool HasEscapes(std::string_view text);

// UTF-16 and UTF-8 forms of a Text. Bytes that are no code page 936 character become the
// platform's replacement.
std::u16string TextToUtf16(const Text& text);
std::string TextToUtf8(const Text& text);
// A Text from UTF-16, lossless: characters without a code page 936 form become escapes,
// and so does a lone surrogate (Windows file names may hold one).
Text TextFromUtf16(std::u16string_view text);
// A Text from UTF-8; nullopt when utf8 is not valid UTF-8 (overlong forms, surrogates and
// values past 0x10FFFF are not). A zero byte ends the text, as in a Text.
std::optional<Text> TextFromUtf8(std::string_view utf8);

// The platform's code page 936 converters (text/code_page_936_*.cpp).
// Lenient: a byte that starts no character becomes U+FFFD.
std::u16string DecodeCodePage936(std::string_view bytes);
// Strict: false, with out unspecified, when a character has no code page 936 form that
// converts back to it (no best-fit substitutes).
bool EncodeCodePage936(std::u16string_view text, std::string& out);

}  // namespace setup
