// The little-endian readers: byte order, no sign extension, and every way of running past
// the end; the writer gives back what the readers read.
#include "text/little_endian.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup {
namespace {

using namespace std::string_view_literals;

// Bytes 01 02 ... 09 FF FE FD FC FB FA F9 F8.
const std::vector<uint8_t> kBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                                     0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8};

struct Case {
    const char* name;
    size_t at;
    int width;  // 16, 32 or 64
    std::optional<uint64_t> expected;
};

std::optional<uint64_t> Read(std::span<const uint8_t> bytes, size_t at, int width) {
    if (width == 16) return ReadLittle16(bytes, at);
    if (width == 32) return ReadLittle32(bytes, at);
    return ReadLittle64(bytes, at);
}

std::optional<uint64_t> Read(std::string_view bytes, size_t at, int width) {
    if (width == 16) return ReadLittle16(bytes, at);
    if (width == 32) return ReadLittle32(bytes, at);
    return ReadLittle64(bytes, at);
}

constexpr size_t kEnd = 17;
constexpr size_t kFar = std::numeric_limits<size_t>::max();

const Case kCases[] = {
    {"16 at the start", 0, 16, 0x0201},
    {"32 at the start", 0, 32, 0x04030201},
    {"64 at the start", 0, 64, 0x0807060504030201},
    {"32 inside", 3, 32, 0x07060504},
    {"high bytes are not sign-extended", 9, 32, 0xFCFDFEFF},
    {"64 with the top bit set", 9, 64, 0xF8F9FAFBFCFDFEFF},
    {"16 that ends at the last byte", kEnd - 2, 16, 0xF8F9},
    {"64 that ends at the last byte", kEnd - 8, 64, 0xF8F9FAFBFCFDFEFF},
    {"16 one byte short", kEnd - 1, 16, std::nullopt},
    {"32 one byte short", kEnd - 3, 32, std::nullopt},
    {"64 one byte short", kEnd - 7, 64, std::nullopt},
    {"at the end", kEnd, 16, std::nullopt},
    {"past the end", kEnd + 1, 32, std::nullopt},
    {"offset that would wrap around", kFar - 1, 32, std::nullopt},
    {"largest offset", kFar, 64, std::nullopt},
};

TEST(LittleEndian, ReadsTheNumberOrNothingPastTheEnd) {
    ASSERT_EQ(kBytes.size(), kEnd);
    const std::string text(kBytes.begin(), kBytes.end());
    for (const Case& c : kCases) {
        EXPECT_EQ(Read(kBytes, c.at, c.width), c.expected) << c.name;
        EXPECT_EQ(Read(text, c.at, c.width), c.expected) << c.name << " (string)";
    }
}

TEST(LittleEndian, NothingIsReadFromNoBytes) {
    for (int width : {16, 32, 64}) {
        EXPECT_EQ(Read(std::span<const uint8_t>(), 0, width), std::nullopt) << width;
        EXPECT_EQ(Read(""sv, 0, width), std::nullopt) << width;
    }
}

TEST(LittleEndian, ReadsAtCompileTime) {
    static constexpr uint8_t kSignature[] = {0x50, 0x4B, 0x03, 0x04};
    static_assert(ReadLittle32(kSignature, 0) == 0x04034B50u);
    static_assert(!ReadLittle32(kSignature, 1).has_value());
}

// The writer puts exactly the low bytes asked for, least significant first, after what the
// string held: what the readers read back, at every width, with the top bits set too.
TEST(LittleEndian, TheWriterPutsWhatTheReadersRead) {
    const struct {
        uint64_t value;
        int width;
    } cases[] = {{0x0201, 16}, {0xFFFE, 16}, {0x04030201, 32}, {0xFCFDFEFF, 32},
                 {0x0807060504030201, 64}, {0xF8F9FAFBFCFDFEFF, 64}};
    for (const auto& c : cases) {
        std::string out = "x";
        if (c.width == 16) PutLittle16(out, static_cast<uint16_t>(c.value));
        if (c.width == 32) PutLittle32(out, static_cast<uint32_t>(c.value));
        if (c.width == 64) PutLittle64(out, c.value);
        ASSERT_EQ(out.size(), 1u + c.width / 8) << c.value;
        EXPECT_EQ(Read(out, 1, c.width), c.value) << c.value;
    }
    // Only the low bytes of a wider value: the 16-bit fields of a 64-bit count.
    std::string cut;
    PutLittle(cut, 0x123456789, 2);
    EXPECT_EQ(cut, "\x89\x67"sv);
}

}  // namespace
}  // namespace setup
