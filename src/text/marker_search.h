// The searches and cuts that TextBetween and BytesBetween (text.h) are made of. The product
// reaches them through those two; the tests and the text fuzzer check each step on its own.
// Same rules as text.h: 1-based positions, -1 for nothing found, clamped cuts.
#pragma once

#include <cstdint>
#include <optional>

#include "text/text.h"

namespace setup {

Text TextMiddle(const Text& text, int32_t position, int32_t n);
// start: std::nullopt when not given. Double-byte aware (lead byte >= 0x80).
int32_t FindText(const Text& text, const Text& pattern, std::optional<int32_t> start = std::nullopt,
                 bool ignoreCase = false);

ByteBlock BytesMiddle(const ByteBlock& block, int32_t position, int32_t n);
// start: std::nullopt when not given (same as 1). Linear: memchr for the first byte.
int32_t FindBytes(const ByteBlock& block, const ByteBlock& pattern,
                  std::optional<int32_t> start = std::nullopt);

}  // namespace setup
