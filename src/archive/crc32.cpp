#include "archive/crc32.h"

#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define SETUP_CRC32_FOLDING 1
#endif

namespace setup {

namespace {

#ifdef SETUP_CRC32_FOLDING

#define SETUP_CRC32_TARGET __attribute__((target("pclmul,sse4.1")))

SETUP_CRC32_TARGET inline __m128i Load(const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// x carried over the next 16 bytes by the constants k, with those bytes added.
SETUP_CRC32_TARGET inline __m128i Fold16(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), next),
                         _mm_clmulepi64_si128(x, k, 0x00));
}

// Folds 64 bytes at a time by carry-less multiplication with x^(k) mod P constants, then
// reduces the 128-bit remainder to 32 bits (Barrett), all in the bit-reflected domain of
// the ZIP polynomial 0xEDB88320. This is the method of Intel's paper "Fast CRC Computation
// for Generic Polynomials Using PCLMULQDQ Instruction" (2009), with its constants for this
// polynomial. size is at least 64 and a multiple of 16; crc is the inverted running value.
SETUP_CRC32_TARGET uint32_t Fold(const uint8_t* bytes, size_t size, uint32_t crc) {
    alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};

    __m128i x1 = _mm_xor_si128(Load(bytes), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = Load(bytes + 16);
    __m128i x3 = Load(bytes + 32);
    __m128i x4 = Load(bytes + 48);
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    bytes += 64;
    size -= 64;
    while (size >= 64) {
        x1 = Fold16(x1, k, Load(bytes));
        x2 = Fold16(x2, k, Load(bytes + 16));
        x3 = Fold16(x3, k, Load(bytes + 32));
        x4 = Fold16(x4, k, Load(bytes + 48));
        bytes += 64;
        size -= 64;
    }
    // Four lanes into one, then the 16-byte blocks left.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    x1 = Fold16(x1, k, x2);
    x1 = Fold16(x1, k, x3);
    x1 = Fold16(x1, k, x4);
    while (size >= 16) {
        x1 = Fold16(x1, k, Load(bytes));
        bytes += 16;
        size -= 16;
    }
    // 128 bits to 64.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00),
                       _mm_srli_si128(x1, 4));
    // Barrett reduction to 32 bits.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), k, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

bool CanFold() {
    // CPUID leaf 1, ECX: bit 1 carry-less multiplication, bit 19 SSE4.1.
    static const bool can = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1u << 1)) != 0 &&
               (ecx & (1u << 19)) != 0;
    }();
    return can;
}

#endif

}  // namespace

uint32_t UpdateCrc32(uint32_t crc, const uint8_t* bytes, size_t size) {
#ifdef SETUP_CRC32_FOLDING
    if (size >= 64 && CanFold()) {
        const size_t folded = size & ~size_t{15};
        crc = ~Fold(bytes, folded, ~crc);
        bytes += folded;
        size -= folded;
    }
#endif
    // zlib takes the rest, and everything on other processors, in pieces its length type holds.
    while (size > 0) {
        const auto piece = static_cast<uInt>(size > 0x40000000 ? 0x40000000 : size);
        crc = static_cast<uint32_t>(crc32(crc, bytes, piece));
        bytes += piece;
        size -= piece;
    }
    return crc;
}

}  // namespace setup
