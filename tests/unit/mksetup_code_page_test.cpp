// The builder's conversions between UTF-8 (settings, terminal) and code page 936: what is
// refused and how it is named, zero bytes kept, and how bytes that are no character and
// the escapes of a Text are shown.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/code_page.h"
#include "text/wide_text.h"
#include "../support/utf8_literal.h"

namespace setup::mksetup {
namespace {

using namespace std::string_literals;

std::string Escape(char32_t codePoint) {
    std::string escape;
    AppendEscape(escape, codePoint);
    return escape;
}

TEST(MksetupCodePage, Utf8BecomesCodePage936OrANamedRefusal) {
    struct Case {
        const char* name;
        std::string utf8;
        std::optional<std::string> bytes;
        std::string error;
    } cases[] = {
        {"ASCII", "setup.exe", "setup.exe", ""},
        {"Chinese", Utf8(u8"安装 程序"), "\xB0\xB2\xD7\xB0 \xB3\xCC\xD0\xF2", ""},
        {"euro sign", Utf8(u8"€"), "\x80", ""},
        {"zero bytes are kept", "a\0"s + Utf8(u8"中") + "\0b"s, "a\0\xD6\xD0\0b"s, ""},
        {"empty", "", "", ""},
        {"no code page 936 form", Utf8(u8"ab한c"), std::nullopt,
         "the character " + Utf8(u8"한") +
             " (U+D55C) at character 3 cannot be represented in code page 936"},
        {"counted after a zero byte", "a\0"s + Utf8(u8"中😀"), std::nullopt,
         "the character " + Utf8(u8"😀") +
             " (U+1F600) at character 4 cannot be represented in code page 936"},
        {"a control character without a form", "x\xC2\x80", std::nullopt,
         "the character \xC2\x80 (U+0080) at character 2 cannot be represented in code page 936"},
        // iconv writes nothing for a tag character; it is refused rather than lost.
        {"a character iconv would drop", "a" + Utf8(u8"\U000E0041"), std::nullopt,
         "the character " + Utf8(u8"\U000E0041") +
             " (U+E0041) at character 2 cannot be represented in code page 936"},
        {"not UTF-8", "ab\xFF", std::nullopt, "not valid UTF-8 at character 3"},
        {"cut short", Utf8(u8"中") + "\xE4\xB8", std::nullopt, "not valid UTF-8 at character 2"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(Utf8ToCodePage936(c.utf8, error), c.bytes) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

TEST(MksetupCodePage, CodePage936IsShownAsUtf8WithBadBytesEscaped) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {"ASCII", "readme.txt", "readme.txt"},
        {"Chinese", "\xB0\xB2\xD7\xB0", Utf8(u8"安装")},
        {"euro sign", "\x80", Utf8(u8"€")},
        {"zero byte", "a\0b"s, "a\0b"s},
        {"0xFF",
         "a\xFF"
         "b",
         "a\\xFFb"},
        {"lead byte at the end", "a\x81", "a\\x81"},
        {"lead byte before no trail byte", "\x81 \xB0\xB2", Utf8(u8"\\x81 安")},
        {"escape of a character", "x" + Escape(0x1F600) + "y", Utf8(u8"x😀y")},
        {"escape of a control character, byte by byte", "\x81\x30\x81\x34", "\\x810\\x814"},
    };
    for (const Case& c : cases) EXPECT_EQ(CodePage936ToUtf8(c.bytes), c.utf8) << c.name;
}

TEST(MksetupCodePage, EveryConvertedTextComesBack) {
    for (const std::string& utf8 :
         {Utf8(u8"许可协议\r\n第二行"), "tab\there"s, "a\0b"s, Utf8(u8"€ ÷ ·")}) {
        std::string error;
        const std::optional<std::string> bytes = Utf8ToCodePage936(utf8, error);
        ASSERT_TRUE(bytes) << error;
        EXPECT_EQ(CodePage936ToUtf8(*bytes), utf8);
    }
}

}  // namespace
}  // namespace setup::mksetup
