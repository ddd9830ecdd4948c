// The percentage that the extraction progress event carries.
#pragma once

#include <cstdint>

namespace setup {

// 0 when count is 0. Otherwise index / count and that quotient times 100 are each rounded
// to a 64-bit significand (to nearest, ties to even), as x87 arithmetic does, and the
// product is truncated toward zero. This is floor(100 * index / count) except where that is
// a whole number and the rounding falls just below it: 53 of 100 gives 52, 1 of 3 gives 33.
int ProgressPercent(int32_t index, int32_t count);

// The same value computed with integers only, bit for bit as the x87 unit rounds. Used
// where long double is not the x87 type, and to check the x87 path.
int ProgressPercentEmulated(int32_t index, int32_t count);

}  // namespace setup
