#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/integrity.h"

namespace setup {
namespace {

ByteBlock Block(std::string_view bytes) { return ByteBlock(bytes); }

bool IsLowerHex(const Text& text) {
    for (char c : text.view()) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

TEST(Md5HexTextTest, MatchesTheRfc1321TestSuite) {
    struct Case {
        const char* input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Md5HexText(Block(c.input)).str(), c.digest) << '"' << c.input << '"';
    }
}

TEST(Md5HexTextTest, KeepsZeroBytesAndLeadingZeroDigits) {
    // Three zero bytes; the digest has bytes below 0x10, written with their leading "0".
    const ByteBlock zeros(std::vector<uint8_t>(3));
    EXPECT_EQ(Md5HexText(zeros).str(), "693e9af84d3dfcc71e640e005bdc5e2e");
    EXPECT_NE(Md5HexText(zeros).str(), Md5HexText(ByteBlock()).str());
}

TEST(IntegrityConstantTest, Is79BytesOf9SingleAnd35DoubleByteCharacters) {
    ASSERT_EQ(IntegrityConstant.size(), 79u);
    int single = 0;
    int doubled = 0;
    for (size_t i = 0; i < IntegrityConstant.size(); ++i) {
        const auto byte = static_cast<uint8_t>(IntegrityConstant[i]);
        ASSERT_NE(byte, 0) << "zero byte at " << i;
        if (byte >= 0x80) {
            ASSERT_LT(i + 1, IntegrityConstant.size()) << "lead byte without its trail byte";
            ++doubled;
            ++i;
        } else {
            ++single;
        }
    }
    EXPECT_EQ(single, 9);
    EXPECT_EQ(doubled, 35);
}

// Expected codes come from an independent implementation of the same three digests
// (Python's hashlib over the constant's GBK bytes).
TEST(IntegrityCodeTest, MatchesKnownCodes) {
    std::string bytes;
    for (int round = 0; round < 3; ++round) {
        for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    }
    EXPECT_EQ(IntegrityCode(ByteBlock()).str(),
              "f8427e54d9d4710df38366484f84d31e34b261c2ca5924bd5924bd");
    EXPECT_EQ(IntegrityCode(Block("abc")).str(),
              "e17f720302c2ba4c7ef30ad4cd68837c5bb7c6867edb9bf3db9bf3");
    EXPECT_EQ(IntegrityCode(Block(bytes)).str(),
              "b1936231561c156f0dd0c257d69698998aaf1d4eb53fb94c3fb94c");
}

TEST(IntegrityCodeTest, IsLaidOutFromTheThreeDigests) {
    const Text code = IntegrityCode(Block("abc"));
    const Text h1 = Md5HexText(Block("abc"));
    ASSERT_EQ(code.size(), 54);
    EXPECT_EQ(TextLeft(code, 6).str(), TextRight(h1, 6).str());
    // Characters 49 to 54 repeat the end of the third digest (characters 17 to 48).
    EXPECT_EQ(TextRight(code, 6).view(), code.view().substr(42, 6));
}

TEST(IntegrityCodeTest, Is54LowerHexCharactersAndChangesWithEveryByte) {
    std::string data(1000, 'x');
    const Text original = IntegrityCode(Block(data));
    EXPECT_EQ(original.size(), 54);
    EXPECT_TRUE(IsLowerHex(original)) << original.str();
    for (size_t position : {size_t{0}, size_t{1}, size_t{499}, size_t{999}}) {
        std::string changed = data;
        changed[position] ^= 0x01;
        const Text code = IntegrityCode(Block(changed));
        EXPECT_TRUE(IsLowerHex(code) && code.size() == 54);
        // All three digests change: no six-character stretch survives unchanged.
        EXPECT_NE(TextLeft(code, 6), TextLeft(original, 6)) << position;
        EXPECT_NE(code.view().substr(6, 10), original.view().substr(6, 10)) << position;
        EXPECT_NE(code.view().substr(16, 32), original.view().substr(16, 32)) << position;
    }
}

TEST(IntegrityCodeTest, PiecesFedToTheHasherGiveTheSameCodeAsOneBlock) {
    using namespace std::string_literals;
    const std::string data = "<安装数据>some install data with a \0 zero byte</安装数据>"s;
    IntegrityHasher hasher;
    const ByteBlock block(data);
    const auto span = block.span();
    hasher.Update(span.subspan(0, 7));
    hasher.Update(span.subspan(7, 0));
    hasher.Update(span.subspan(7));
    EXPECT_EQ(hasher.Finish().str(), IntegrityCode(block).str());
}

TEST(IntegrityCodeTest, TheConstantCountsAsExactlyIts79Bytes) {
    const auto codeWith = [](std::string_view constant) {
        IntegrityHasher hasher(constant);
        hasher.Update(ByteBlock(std::string_view("abc")).span());
        return hasher.Finish();
    };
    const std::string withZero = std::string(IntegrityConstant) + std::string(1, '\0');
    // The same characters in UTF-8 instead of code page 936.
    const std::string utf8(reinterpret_cast<const char*>(
        u8"SetupKit 自解压安装程序的完整性校验常量：请勿改动，否则已发布的安装包将全部失效"));
    ASSERT_NE(utf8, std::string(IntegrityConstant));

    EXPECT_EQ(codeWith(IntegrityConstant).str(), IntegrityCode(Block("abc")).str());
    EXPECT_NE(codeWith(withZero), IntegrityCode(Block("abc")));
    EXPECT_NE(codeWith(utf8), IntegrityCode(Block("abc")));
}

}  // namespace
}  // namespace setup
