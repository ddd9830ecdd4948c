#include "text/wide_text.h"

#include <gtest/gtest.h>

#include <string>

namespace setup {
namespace {

// Code page 936 bytes, UTF-16 and UTF-8 of the same texts.
struct Form {
    const char* name;
    std::string codePage936;  // "" when the text has none (escapes instead)
    std::u16string utf16;
    std::string utf8;
};

const Form kForms[] = {
    {"ascii", "C:\\Program Files\\Hello", u"C:\\Program Files\\Hello", "C:\\Program Files\\Hello"},
    {"chinese folders", "说明\\字体\\皮肤\\帮助\\readme.txt", u"说明\\字体\\皮肤\\帮助\\readme.txt",
     "\xE8\xAF\xB4\xE6\x98\x8E\\\xE5\xAD\x97\xE4\xBD\x93\\\xE7\x9A\xAE\xE8\x82\xA4\\"
     "\xE5\xB8\xAE\xE5\x8A\xA9\\readme.txt"},
    // A trail byte of 0x5C ("\\") in code page 936.
    {"trail byte 0x5C", "\x95\x5C", u"\u661E", "\xE6\x98\x9E"},
    {"euro at 0x80", "\x80", u"\u20AC", "\xE2\x82\xAC"},
    {"korean", "", u"C:\\Users\\김민수\\Downloads", "C:\\Users\\\xEA\xB9\x80\xEB\xAF\xBC\xEC\x88\x98\\Downloads"},
    {"emoji", "", u"a\U0001F600b", "a\xF0\x9F\x98\x80" "b"},
    {"mixed", "", u"张伟\\바탕 화면\\说明", "\xE5\xBC\xA0\xE4\xBC\x9F\\\xEB\xB0\x94\xED\x83\x95 \xED\x99\x94\xEB\xA9\xB4\\\xE8\xAF\xB4\xE6\x98\x8E"},
};

TEST(WideTextTest, EveryFormConvertsBothWaysWithoutLoss) {
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        const Text fromWide = TextFromUtf16(form.utf16);
        EXPECT_EQ(TextToUtf16(fromWide), form.utf16);
        EXPECT_EQ(TextToUtf8(fromWide), form.utf8);
        const std::optional<Text> fromUtf8 = TextFromUtf8(form.utf8);
        ASSERT_TRUE(fromUtf8.has_value());
        EXPECT_EQ(*fromUtf8, fromWide);
        if (!form.codePage936.empty()) {
            // Characters code page 936 has are its bytes, nothing else.
            EXPECT_EQ(fromWide.str(), form.codePage936);
            EXPECT_FALSE(HasEscapes(fromWide.view()));
        } else {
            EXPECT_TRUE(HasEscapes(fromWide.view()));
        }
    }
}

TEST(WideTextTest, EscapesKeepPathSeparatorsAndPlainCharactersApart) {
    const Text path = TextFromUtf16(u"C:\\김\\说明\\😀.txt");
    // Every "\\" of the text is a real separator; no escape byte is "\\", "/" or a letter.
    std::string_view bytes = path.view();
    int separators = 0;
    for (size_t at = 0; at < bytes.size();) {
        if (EscapeLengthAt(bytes, at) == 4) {
            for (size_t i = 0; i < 4; ++i) {
                EXPECT_NE(bytes[at + i], '\\');
                EXPECT_NE(bytes[at + i], '/');
            }
            at += 4;
        } else if (IsCodePage936LeadByte(static_cast<uint8_t>(bytes[at]))) {
            at += 2;
        } else {
            separators += bytes[at] == '\\';
            at += 1;
        }
    }
    EXPECT_EQ(separators, 3);
    // The largest code point and a lone surrogate survive.
    for (std::u16string wide : {std::u16string(u"\U0010FFFF"), std::u16string(1, u'\xD800')}) {
        EXPECT_EQ(TextToUtf16(TextFromUtf16(wide)), wide);
    }
}

TEST(WideTextTest, BrokenInputIsRefusedOrReplacedNeverGuessed) {
    // Not UTF-8: a lone continuation byte, an overlong "/", a surrogate, past U+10FFFF, cut short.
    for (std::string bad : {"\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE8\xAF"}) {
        EXPECT_FALSE(TextFromUtf8(bad).has_value()) << bad;
    }
    // A lead byte with nothing after it is no character: U+FFFD, and the rest still converts.
    EXPECT_EQ(TextToUtf16(Text("a\x81")), u"a\uFFFD");
    // A plain code page 936 text never holds an escape (no digit follows a lead byte).
    EXPECT_FALSE(HasEscapes("说明1\\字体2"));
}

}  // namespace
}  // namespace setup
