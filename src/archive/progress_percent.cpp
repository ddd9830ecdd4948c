#include "archive/progress_percent.h"

#include <cfloat>

namespace setup {

namespace {

#if defined(__SIZEOF_INT128__)
using Wide = unsigned __int128;

int BitLength(Wide value) {
    int bits = 0;
    while (value != 0) {
        value >>= 1;
        ++bits;
    }
    return bits;
}

// A positive value as significand * 2^-shift, the significand in [2^63, 2^64).
struct Extended {
    Wide significand;
    int shift;
};

constexpr Wide kTop = Wide{1} << 64;

Extended RoundedQuotient(uint64_t numerator, uint64_t denominator) {
    int shift = 63 + BitLength(denominator) - BitLength(numerator);
    Wide scaled = Wide{numerator} << shift;
    Wide quotient = scaled / denominator;
    if (quotient < (kTop >> 1)) {
        ++shift;
        scaled = Wide{numerator} << shift;
        quotient = scaled / denominator;
    }
    const Wide twiceRemainder = (scaled % denominator) * 2;
    if (twiceRemainder > denominator || (twiceRemainder == denominator && (quotient & 1) != 0)) {
        ++quotient;
    }
    if (quotient == kTop) {
        quotient >>= 1;
        --shift;
    }
    return {quotient, shift};
}

Extended RoundedProduct(Extended value, uint64_t factor) {
    Wide product = value.significand * factor;
    int shift = value.shift;
    const int drop = BitLength(product) - 64;
    if (drop > 0) {
        const Wide mask = (Wide{1} << drop) - 1;
        const Wide half = Wide{1} << (drop - 1);
        const Wide rest = product & mask;
        product >>= drop;
        shift -= drop;
        if (rest > half || (rest == half && (product & 1) != 0)) ++product;
        if (product == kTop) {
            product >>= 1;
            --shift;
        }
    }
    return {product, shift};
}

int64_t Truncated(Extended value) {
    if (value.shift <= 0) return static_cast<int64_t>(value.significand << -value.shift);
    if (value.shift >= 128) return 0;
    return static_cast<int64_t>(value.significand >> value.shift);
}
#endif

}  // namespace

int ProgressPercentEmulated(int32_t index, int32_t count) {
    if (count == 0 || index == 0) return 0;
#if defined(__SIZEOF_INT128__)
    const bool negative = (index < 0) != (count < 0);
    const auto magnitude = [](int32_t v) { return v < 0 ? -static_cast<uint64_t>(v) : v; };
    const Extended quotient = RoundedQuotient(magnitude(index), magnitude(count));
    const auto percent = static_cast<int>(Truncated(RoundedProduct(quotient, 100)));
    return negative ? -percent : percent;
#else
    // Without 128-bit integers only the x87 path below exists.
    return ProgressPercent(index, count);
#endif
}

#if (defined(__i386__) || defined(__x86_64__)) && LDBL_MANT_DIG == 64
// The x87 unit rounds to the precision its control word names. Windows may start
// threads with 53 bits, so the word is set to 64 bits and to-nearest for the computation
// and put back afterwards. The volatile values keep the arithmetic between the two.
int ProgressPercent(int32_t index, int32_t count) {
    if (count == 0) return 0;
    uint16_t saved = 0;
    __asm__ volatile("fnstcw %0" : "=m"(saved)::"memory");
    const uint16_t extended = static_cast<uint16_t>((saved & ~0x0F00u) | 0x0300u);
    __asm__ volatile("fldcw %0" ::"m"(extended) : "memory");
    volatile long double dividend = index;
    volatile long double divisor = count;
    volatile long double quotient = dividend / divisor;
    volatile long double product = quotient * 100.0L;
    const auto percent = static_cast<int>(product);
    __asm__ volatile("fldcw %0" ::"m"(saved) : "memory");
    return percent;
}
#elif defined(__SIZEOF_INT128__)
int ProgressPercent(int32_t index, int32_t count) { return ProgressPercentEmulated(index, count); }
#else
#error "ProgressPercent needs x87 long double or 128-bit integers"
#endif

}  // namespace setup
