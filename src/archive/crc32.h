// CRC-32 of ZIP members (the polynomial of zlib's crc32), computed with the processor's
// carry-less multiplication where it has it, which folds whole blocks per step where zlib
// looks bytes up in tables. That matters because the check runs over every byte extracted,
// right after inflating it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace setup {

// The CRC-32 of the bytes following those that gave crc (0 to begin), as zlib's crc32().
uint32_t UpdateCrc32(uint32_t crc, const uint8_t* bytes, size_t size);

}  // namespace setup
