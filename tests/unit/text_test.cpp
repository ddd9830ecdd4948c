#include "text/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/marker_search.h"

namespace setup {
namespace {

using namespace std::string_view_literals;

// Byte blocks from literals that may hold zero bytes: pass a string_view literal ("..."sv).
ByteBlock B(std::string_view bytes) { return ByteBlock(bytes); }
std::string S(const ByteBlock& block) { return std::string(block.view()); }

// A double-byte character (code page 936) whose second byte is a backslash, and one whose
// second byte is the ASCII letter 'a'.
constexpr std::string_view kLeadBackslash = "\x95\x5c";
constexpr std::string_view kLeadLetterA = "\x81\x61";

TEST(TextValueTest, ConstructionStopsAtFirstZeroByte) {
    EXPECT_EQ(Text("ab\0cd"sv).str(), "ab");
    EXPECT_EQ(Text(static_cast<const char*>(nullptr)).str(), "");
    EXPECT_EQ(Text().size(), 0);
    EXPECT_STREQ(Text().c_str(), "");
    // A text never set behaves as the empty text.
    Text unset;
    EXPECT_EQ(unset, Text(""));
    EXPECT_EQ(TextLength(unset), 0);
}

struct CutCase {
    const char* name;
    Text (*cut)(const Text&, int32_t, int32_t);
    int32_t a;
    int32_t b;
    const char* expected;
};

Text Left(const Text& t, int32_t n, int32_t) { return TextLeft(t, n); }
Text Right(const Text& t, int32_t n, int32_t) { return TextRight(t, n); }

TEST(TextCutTest, ClampsInsteadOfFailing) {
    const Text text("abcdef");
    const CutCase cases[] = {
        {"left 2", Left, 2, 0, "ab"},
        {"left beyond length", Left, 100, 0, "abcdef"},
        {"left 0", Left, 0, 0, ""},
        {"left negative", Left, -3, 0, ""},
        {"left INT_MIN", Left, INT_MIN, 0, ""},
        {"right 2", Right, 2, 0, "ef"},
        {"right beyond length", Right, INT_MAX, 0, "abcdef"},
        {"right 0", Right, 0, 0, ""},
        {"right negative", Right, -1, 0, ""},
        {"middle 3,2", TextMiddle, 3, 2, "cd"},
        {"middle 5,10", TextMiddle, 5, 10, "ef"},
        {"middle 1,6", TextMiddle, 1, 6, "abcdef"},
        {"middle 6,1", TextMiddle, 6, 1, "f"},
        {"middle 6,INT_MAX", TextMiddle, 6, INT_MAX, "f"},
        {"middle position 0", TextMiddle, 0, 2, ""},
        {"middle position 7", TextMiddle, 7, 2, ""},
        {"middle position INT_MIN", TextMiddle, INT_MIN, 2, ""},
        {"middle count 0", TextMiddle, 2, 0, ""},
        {"middle count negative", TextMiddle, 2, -1, ""},
    };
    for (const CutCase& c : cases) {
        EXPECT_EQ(c.cut(text, c.a, c.b).str(), c.expected) << c.name;
    }
    EXPECT_EQ(TextLeft(Text(), 3).str(), "");
    EXPECT_EQ(TextMiddle(Text(), 1, 3).str(), "");
}

TEST(TextCutTest, CutsCountPlainBytesAndMaySplitACharacter) {
    const Text text(std::string("x") + std::string(kLeadBackslash));
    EXPECT_EQ(TextLeft(text, 2).str(), "x\x95");
    EXPECT_EQ(TextRight(text, 1).str(), "\\");
    EXPECT_EQ(TextMiddle(text, 3, 1).str(), "\\");
}

struct FindCase {
    const char* name;
    std::string text;
    std::string pattern;
    std::optional<int32_t> start;
    bool ignoreCase;
    int32_t expected;
};

TEST(FindTextTest, FirstOccurrenceAtOrAfterStart) {
    const std::string dbcsPath = "a" + std::string(kLeadBackslash) + "\\b";  // a 95 5C \ b
    const FindCase cases[] = {
        {"backslash from start 0", "a\\b\\c", "\\", 0, false, 2},
        {"backslash, start 1", "a\\b\\c", "\\", 1, false, 2},
        {"backslash, no start", "a\\b\\c", "\\", std::nullopt, false, 2},
        {"negative start counts as 1", "a\\b\\c", "\\", -7, false, 2},
        {"INT_MIN start counts as 1", "a\\b\\c", "\\", INT_MIN, false, 2},
        {"start on the match", "a\\b\\c", "\\", 2, false, 2},
        {"start after first match", "a\\b\\c", "\\", 3, false, 4},
        {"start past last match", "a\\b\\c", "\\", 5, false, -1},
        {"start past end", "a\\b\\c", "c", 6, false, -1},
        {"start INT_MAX", "a\\b\\c", "c", INT_MAX, false, -1},
        {"no backslash", "abc", "\\", 0, false, -1},
        {"multi-byte pattern", "abcabd", "abd", std::nullopt, false, 4},
        {"pattern longer than rest", "abcab", "abc", 2, false, -1},
        {"pattern at the very end", "xxabc", "abc", 0, false, 3},
        {"empty text", "", "a", 0, false, -1},
        {"empty pattern", "abc", "", std::nullopt, false, 1},
        {"empty pattern with a later start still gives 1", "abc", "", 3, false, 1},
        {"empty pattern past end", "abc", "", 4, false, -1},
        {"empty pattern, empty text", "", "", std::nullopt, false, -1},
        {"case matters", "ABC", "b", 0, false, -1},
        {"ignoreCase folds letters", "xABC", "bc", 0, true, 3},
        {"ignoreCase both ways", "xabc", "BC", 0, true, 3},
        {"ignoreCase keeps non-letters", "x[", "{", 0, true, -1},
        // The double-byte rule: the backslash inside the character is not a match.
        {"trail byte is not a match", dbcsPath, "\\", 0, false, 4},
        {"whole character matches", dbcsPath, std::string(kLeadBackslash), 0, false, 2},
        {"character after ASCII", "ab" + std::string(kLeadBackslash), "\\", 0, false, -1},
        // A scan that begins on a trail byte counts characters from there.
        {"scan counts from start", dbcsPath, "\\", 3, false, 3},
        {"ignoreCase does not fold a trail byte", std::string(kLeadLetterA) + "A",
         "\x81"
         "A",
         0, true, -1},
        {"ignoreCase matches a whole character", "x" + std::string(kLeadLetterA), "X\x81\x61", 0,
         true, 1},
        {"lead byte last is still matchable", "ab\x95", "\x95", 0, false, 3},
        {"pattern crossing a lone lead byte", "a\x95", "\x95x", 0, false, -1},
    };
    for (const FindCase& c : cases) {
        EXPECT_EQ(FindText(Text(c.text), Text(c.pattern), c.start, c.ignoreCase), c.expected)
            << c.name;
    }
}

TEST(FindTextTest, ReverseFindsLastOccurrenceWhollyInRegion) {
    const std::string dbcsTail = "a\\" + std::string(kLeadBackslash);  // a \ 95 5C
    const FindCase cases[] = {
        {"last backslash", "a\\b\\c", "\\", std::nullopt, false, 4},
        {"no backslash", "abc", "\\", std::nullopt, false, -1},
        {"region of 4 bytes", "a\\b\\c", "\\", 5, false, 4},
        {"region of 3 bytes", "a\\b\\c", "\\", 4, false, 2},
        {"region of 1 byte", "a\\b\\c", "\\", 2, false, -1},
        {"start 1 gives no region", "a\\b\\c", "\\", 1, false, -1},
        {"start 0 gives no region", "a\\b\\c", "\\", 0, false, -1},
        {"negative start", "a\\b\\c", "a", -5, false, -1},
        {"start past end: whole text", "a\\b\\c", "c", 100, false, 5},
        {"start INT_MAX: whole text", "a\\b\\c", "c", INT_MAX, false, 5},
        {"match must lie wholly inside", "abcabc", "bc", 6, false, 2},
        {"match ending at region end", "abcabc", "bc", 7, false, 5},
        {"overlapping occurrences", "aaaa", "aa", std::nullopt, false, 3},
        {"trail byte is not a match", dbcsTail, "\\", std::nullopt, false, 2},
        {"ignoreCase", "AbAB", "ab", std::nullopt, true, 3},
        {"empty text", "", "a", std::nullopt, false, -1},
    };
    for (const FindCase& c : cases) {
        EXPECT_EQ(FindTextReverse(Text(c.text), Text(c.pattern), c.start, c.ignoreCase), c.expected)
            << c.name;
    }
}

TEST(FindTextTest, ChineseLiteralsAreDoubleByte) {
    // Built with the GBK execution character set, so each of these is two bytes.
    const Text path("软件\\安装");
    EXPECT_EQ(TextLength(path), 9);
    EXPECT_EQ(FindText(path, "\\"), 5);
    EXPECT_EQ(FindTextReverse(path, "\\"), 5);
    EXPECT_EQ(FindText(path, "安装"), 6);
}

struct SplitCase {
    const char* name;
    std::string text;
    std::string separator;
    std::vector<std::string> expected;
};

TEST(SplitTextTest, PiecesBetweenSeparators) {
    const std::string dbcs(kLeadBackslash);
    const SplitCase cases[] = {
        {"empty text", "", "|", {}},
        {"empty text, empty separator", "", "", {}},
        {"empty separator", "a|b", "", {"a|b"}},
        {"no separator", "abc", "|", {"abc"}},
        {"two pieces", "a|b", "|", {"a", "b"}},
        {"three pieces", "one|two|three", "|", {"one", "two", "three"}},
        {"double separator", "a||b", "|", {"a", "", "b"}},
        {"leading separator", "|a|b", "|", {"", "a", "b"}},
        {"trailing separator", "a|b|", "|", {"a", "b"}},
        {"only a separator", "|", "|", {""}},
        {"two separators only", "||", "|", {"", ""}},
        {"multi-byte separator", "a\r\nb\r\n\r\nc", "\r\n", {"a", "b", "", "c"}},
        {"separator resumes after match", "a:::b", "::", {"a", ":b"}},
        {"case matters", "aXbxc", "x", {"aXb", "c"}},
        {"trail byte is no separator", "a" + dbcs + "b\\c", "\\", {"a" + dbcs + "b", "c"}},
        {"lone lead byte ends the scan", "a\\b\x95", "\\", {"a", "b\x95"}},
    };
    for (const SplitCase& c : cases) {
        const TextList list = SplitText(Text(c.text), Text(c.separator));
        std::vector<std::string> got;
        for (int32_t i = 1; i <= list.Count(); ++i) got.push_back(list.Item(i).str());
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(SplitTextTest, ItemsOutsideTheListAreEmpty) {
    const TextList list = SplitText("a|b", "|");
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Item(1).str(), "a");
    EXPECT_EQ(list.Item(0).str(), "");
    EXPECT_EQ(list.Item(3).str(), "");
    EXPECT_EQ(list.Item(-1).str(), "");
}

TEST(JoinTest, ConcatenatesInOrder) {
    EXPECT_EQ(JoinTexts(Text(), Text("abc")).str(), "abc");
    EXPECT_EQ(JoinTexts(Text(), Text()).str(), "");
    EXPECT_EQ(JoinTexts(Text("C:\\"), "Program Files", "\\", Text("x")).str(),
              "C:\\Program Files\\x");
    EXPECT_EQ(JoinTexts({"a", "", "b"}).str(), "ab");

    EXPECT_TRUE(JoinBytes(ByteBlock(), ByteBlock()).empty());
    EXPECT_EQ(S(JoinBytes(B("a\0"sv), B(""sv), B("\0b"sv))), "a\0\0b"sv);
    EXPECT_EQ(JoinBytes(B("xy"), B("\0\0\0"sv)).size(), 5);
}

TEST(CompareTextsTest, UnsignedByteOrder) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"", "", 0},       {"abc", "abc", 0},   {"ab", "abc", -1},  {"abc", "ab", 1}, {"", "a", -1},
        {"abd", "abc", 1}, {"\x80", "\x7f", 1}, {"a\xff", "a~", 1}, {"Z", "a", -1},
    };
    for (const Case& c : cases) {
        const int got = CompareTexts(c.a, c.b);
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << '"' << c.a << "\" vs \"" << c.b << '"';
    }
    EXPECT_EQ(CompareTexts(Text(), Text("")), 0);
}

TEST(ConversionTest, TextsBlocksAndIntegers) {
    EXPECT_EQ(S(TextToBytes("ab")), "ab");
    EXPECT_TRUE(TextToBytes(Text()).empty());
    EXPECT_EQ(BytesToText(B("ab\0cd"sv)).str(), "ab");
    EXPECT_EQ(BytesToText(B("\0ab"sv)).str(), "");
    EXPECT_EQ(BytesToText(B("abc"sv)).str(), "abc");
    EXPECT_EQ(BytesToText(ByteBlock()).str(), "");

    EXPECT_EQ(IntegerToText(0).str(), "0");
    EXPECT_EQ(IntegerToText(42).str(), "42");
    EXPECT_EQ(IntegerToText(-7).str(), "-7");
    EXPECT_EQ(IntegerToText(INT_MAX).str(), "2147483647");
    EXPECT_EQ(IntegerToText(INT_MIN).str(), "-2147483648");
}

TEST(BytesMiddleTest, PositionBelowOneStartsAtFirstByte) {
    const ByteBlock block = B("\x01\x02\x03\x04\x05\x06"sv);
    struct Case {
        int32_t position;
        int32_t n;
        std::string_view expected;
    };
    const Case cases[] = {
        {0, 2, "\x01\x02"sv},   {-100, 2, "\x01\x02"sv},
        {INT_MIN, 1, "\x01"sv}, {1, 6, "\x01\x02\x03\x04\x05\x06"sv},
        {3, 2, "\x03\x04"sv},   {5, 10, "\x05\x06"sv},
        {6, INT_MAX, "\x06"sv}, {7, 2, ""sv},
        {8, 2, ""sv},           {INT_MAX, 2, ""sv},
        {2, 0, ""sv},           {2, -1, ""sv},
        {2, INT_MIN, ""sv},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(S(BytesMiddle(block, c.position, c.n)), c.expected)
            << "position " << c.position << " n " << c.n;
    }
    EXPECT_TRUE(BytesMiddle(ByteBlock(), 1, 5).empty());
}

TEST(FindBytesTest, EveryByteOffsetIsACandidate) {
    const std::string dbcsPath = "a" + std::string(kLeadBackslash) + "\\b";
    struct Case {
        const char* name;
        std::string_view block;
        std::string_view pattern;
        std::optional<int32_t> start;
        int32_t expected;
    };
    const Case cases[] = {
        {"no start", "xabcab"sv, "ab"sv, std::nullopt, 2},
        {"start 0", "xabcab"sv, "ab"sv, 0, 2},
        {"start 1", "xabcab"sv, "ab"sv, 1, 2},
        {"negative start", "xabcab"sv, "ab"sv, -5, 2},
        {"INT_MIN start", "xabcab"sv, "ab"sv, INT_MIN, 2},
        {"start on match", "xabcab"sv, "ab"sv, 2, 2},
        {"start after first", "xabcab"sv, "ab"sv, 3, 5},
        {"match at very end", "xabcab"sv, "ab"sv, 5, 5},
        {"start on last byte, too short", "xabcab"sv, "ab"sv, 6, -1},
        {"start one past length", "xabcab"sv, "b"sv, 7, -1},
        {"start INT_MAX", "xabcab"sv, "b"sv, INT_MAX, -1},
        {"empty pattern", "xabcab"sv, ""sv, std::nullopt, -1},
        {"empty block", ""sv, "a"sv, std::nullopt, -1},
        {"pattern longer than block", "ab"sv, "abc"sv, std::nullopt, -1},
        {"first byte repeats before match", "aaaab"sv, "aab"sv, std::nullopt, 3},
        {"partial match at end", "xxab"sv, "abc"sv, std::nullopt, -1},
        {"zero bytes", "\0\0a\0b"sv, "\0b"sv, std::nullopt, 4},
        {"unsigned bytes", "\x7f\xff\x80"sv, "\xff\x80"sv, std::nullopt, 2},
        {"trail byte is found", dbcsPath, "\\"sv, std::nullopt, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindBytes(B(c.block), B(c.pattern), c.start), c.expected) << c.name;
    }
}

TEST(FindBytesTest, LargeBlockIsScannedOnce) {
    // 64 MB with a near miss of the pattern every 4 KB and the pattern itself at the very
    // end: a scan that is not linear would take minutes.
    constexpr size_t kSize = 64u << 20;
    const std::string_view pattern = "\xfe\xfe\x00\x01TAG-END"sv;
    std::vector<uint8_t> bytes(kSize, 0);
    for (size_t i = 0; i + 16 < kSize; i += 4096) std::memcpy(&bytes[i], pattern.data(), 7);
    std::memcpy(&bytes[kSize - pattern.size()], pattern.data(), pattern.size());
    const ByteBlock block(std::move(bytes));
    const int32_t expected = static_cast<int32_t>(kSize - pattern.size() + 1);
    EXPECT_EQ(FindBytes(block, B(pattern)), expected);
    EXPECT_EQ(FindBytes(block, B(pattern), expected), expected);
    EXPECT_EQ(FindBytes(block, B(pattern), expected + 1), -1);

    int32_t out = 0;
    const ByteBlock tail = BytesBetween(block, B(pattern.substr(0, 8)), B("END"sv), 0, false, out);
    EXPECT_TRUE(tail.empty());
    EXPECT_EQ(out, expected + 8);

    // Cuts of a large block share its storage rather than copying it.
    const ByteBlock middle = BytesMiddle(block, 1001, 50 << 20);
    EXPECT_EQ(middle.data(), block.data() + 1000);
    EXPECT_EQ(middle.size(), 50 << 20);
}

TEST(ByteBlockTest, BorrowedKeepsItsOwnerAndSlicesClamped) {
    auto storage = std::make_shared<std::string>("0123456789");
    const auto* data = reinterpret_cast<const uint8_t*>(storage->data());
    ByteBlock borrowed = ByteBlock::Borrow(storage, data, 10);
    storage.reset();  // the block keeps its owner alive
    EXPECT_EQ(borrowed.data(), data);
    EXPECT_EQ(S(BytesMiddle(borrowed, 4, 3)), "345");
    EXPECT_EQ(S(borrowed.Slice(8, 100)), "89");
    EXPECT_TRUE(borrowed.Slice(-1, 0).empty());
    EXPECT_EQ(S(borrowed.Slice(-5, 2)), "01");
}

TEST(ByteBlockTest, ReadIntFromBytesIsLittleEndianPaddedWithZeros) {
    struct Case {
        std::string_view bytes;
        int32_t expected;
    };
    const Case cases[] = {
        {""sv, 0},
        {"\x09"sv, 9},
        {"\x09\x00"sv, 9},
        {"\x34\x12"sv, 0x1234},
        {"\x01\x00\x00\x80"sv, -2147483647},
        {"\xff\xff\xff\xff"sv, -1},
        {"\xff\xff\xff\x7f"sv, INT_MAX},
        {"\x01\x02\x03\x04\x05\x06"sv, 0x04030201},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadIntFromBytes(B(c.bytes)), c.expected) << c.bytes.size() << " bytes";
    }
}

struct BetweenCase {
    const char* name;
    std::string source;
    std::string startMarker;
    std::string endMarker;
    int32_t startPosition;
    bool startGiven;
    std::string expected;
    int32_t outPosition;
};

const BetweenCase kBetweenCases[] = {
    {"filler, markers, content", "..<S>abc</E>", "<S>", "</E>", 0, false, "abc", 6},
    {"no end marker", "..<S>abc", "<S>", "</E>", 0, false, "", -1},
    {"no start marker", "..abc</E>", "<S>", "</E>", 0, false, "", -1},
    {"end at once after start", "<S></E>", "<S>", "</E>", 0, false, "", 4},
    {"end only before start", "</E>..<S>abc", "<S>", "</E>", 0, false, "", -1},
    {"first start marker wins", "<S>1</E><S>2</E>", "<S>", "</E>", 0, false, "1", 4},
    {"first end marker closes", "<S>1</E>2</E>", "<S>", "</E>", 0, false, "1", 4},
    {"start position given", "<S>1</E><S>2</E>", "<S>", "</E>", 2, true, "2", 12},
    {"start position ignored when not given", "<S>1</E><S>2</E>", "<S>", "</E>", 2, false, "1", 4},
    {"start position past end", "<S>1</E>", "<S>", "</E>", 9, true, "", -1},
    {"markers do not overlap", "<X>", "<X", "X>", 0, false, "", -1},
    {"same marker both ends", "|a|b|", "|", "|", 0, false, "a", 2},
    {"empty start marker", "abc|", "", "|", 0, false, "", -1},
    {"empty end marker", "<S>abc", "<S>", "", 0, false, "", -1},
    {"empty source", "", "<S>", "</E>", 0, false, "", -1},
};

TEST(BetweenTest, BytesBetweenFollowsMarkers) {
    for (const BetweenCase& c : kBetweenCases) {
        int32_t out = 12345;
        const ByteBlock got = BytesBetween(B(c.source), B(c.startMarker), B(c.endMarker),
                                           c.startPosition, c.startGiven, out);
        EXPECT_EQ(S(got), c.expected) << c.name;
        EXPECT_EQ(out, c.outPosition) << c.name;
    }
    int32_t out = 0;
    EXPECT_EQ(S(BytesBetween(B("\0<\0>\0\x01\0</"sv), B("<\0>"sv), B("</"sv), 0, false, out)),
              "\0\x01\0"sv);
    EXPECT_EQ(out, 5);
}

TEST(BetweenTest, TextBetweenFollowsMarkers) {
    for (const BetweenCase& c : kBetweenCases) {
        // An empty marker is found where a text search begins (a byte search never finds
        // one); those cases are checked on their own below.
        if (c.startMarker.empty() || c.endMarker.empty()) continue;
        int32_t out = 12345;
        const Text got = TextBetween(Text(c.source), Text(c.startMarker), Text(c.endMarker),
                                     c.startPosition, c.startGiven, out);
        EXPECT_EQ(got.str(), c.expected) << c.name;
        EXPECT_EQ(out, c.outPosition) << c.name;
    }
}

TEST(BetweenTest, TextBetweenObeysDoubleByteRuleAndCase) {
    // The start marker '\' exists only as the second byte of a character, so the text
    // search misses it while the byte search finds it.
    const std::string source = "a" + std::string(kLeadBackslash) + "xy|";
    int32_t out = 0;
    EXPECT_EQ(TextBetween(Text(source), "\\", "|", 0, false, out).str(), "");
    EXPECT_EQ(out, -1);
    EXPECT_EQ(S(BytesBetween(B(source), B("\\"), B("|"), 0, false, out)), "xy");
    EXPECT_EQ(out, 4);

    EXPECT_EQ(TextBetween("<a>Mid</A>", "<A>", "</a>", 0, false, out, true).str(), "Mid");
    EXPECT_EQ(out, 4);
    EXPECT_EQ(TextBetween("<a>Mid</A>", "<A>", "</a>", 0, false, out).str(), "");
    EXPECT_EQ(out, -1);
    EXPECT_EQ(TextBetween("键=值;", "键=", ";", 0, false, out).str(), "值");
    EXPECT_EQ(out, 4);

    EXPECT_EQ(TextBetween("abc|", "", "|", 0, false, out).str(), "abc");
    EXPECT_EQ(out, 1);
    EXPECT_EQ(TextBetween("<S>abc", "<S>", "", 0, false, out).str(), "");
    EXPECT_EQ(out, 4);
}

}  // namespace
}  // namespace setup
