// The fast CRC-32 against zlib's: every length around the folding's block sizes, at every
// alignment, carried on from a running value, and in pieces.
#include "archive/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace setup {
namespace {

uint32_t Zlib(uint32_t crc, const uint8_t* bytes, size_t size) {
    return static_cast<uint32_t>(crc32(crc, bytes, static_cast<uInt>(size)));
}

std::vector<uint8_t> Noise(size_t size) {
    std::mt19937 random(20261213);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

TEST(Crc32, EqualsZlibForEveryLengthAndAlignment) {
    const std::vector<uint8_t> bytes = Noise(1 << 12);
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t size = 0; size + offset <= 600; ++size) {
            for (uint32_t start : {0u, 0xFFFFFFFFu, 0x1234ABCDu}) {
                ASSERT_EQ(UpdateCrc32(start, bytes.data() + offset, size),
                          Zlib(start, bytes.data() + offset, size))
                    << "offset " << offset << ", size " << size << ", start " << start;
            }
        }
    }
}

TEST(Crc32, PiecesGiveTheCrcOfTheWhole) {
    const std::vector<uint8_t> bytes = Noise(3 << 20);
    const uint32_t whole = Zlib(0, bytes.data(), bytes.size());
    EXPECT_EQ(UpdateCrc32(0, bytes.data(), bytes.size()), whole);
    uint32_t crc = 0;
    size_t at = 0;
    for (size_t piece : {1u, 63u, 64u, 65u, 16384u, 100000u, 7u}) {
        crc = UpdateCrc32(crc, bytes.data() + at, piece);
        at += piece;
    }
    crc = UpdateCrc32(crc, bytes.data() + at, bytes.size() - at);
    EXPECT_EQ(crc, whole);
    // Known value: the CRC-32 of "123456789".
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(UpdateCrc32(0, check, sizeof check), 0xCBF43926u);
    const std::vector<uint8_t> zeros(4096, 0);
    EXPECT_EQ(UpdateCrc32(0, zeros.data(), zeros.size()), Zlib(0, zeros.data(), zeros.size()));
}

}  // namespace
}  // namespace setup
