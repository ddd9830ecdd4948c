// The integrity code that guards the install-data section of a setup package.
//
// Three chained MD5 digests over the section's bytes and IntegrityConstant, cut and joined
// into 54 lower-case hexadecimal characters. The installer recomputes it at start-up and
// refuses the package unless it equals the package's check text byte for byte; mksetup writes
// the check text with this same code, so both must share IntegrityConstant.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "text/text.h"

namespace setup {

// Mixed into the second and third digests as exactly its bytes (code page 936, no zero byte):
// 79 bytes, 9 single-byte and 35 double-byte characters. Changing it breaks every installer
// already published.
extern const std::string_view IntegrityConstant;

// The RFC 1321 digest as 32 lower-case hexadecimal characters, two per digest byte.
Text Md5HexText(std::span<const uint8_t> bytes);
Text Md5HexText(const ByteBlock& block);

// Computes the code over data fed in pieces, so a writer can hash a package that never
// exists as one block in memory.
class IntegrityHasher {
  public:
    explicit IntegrityHasher(std::string_view constant = IntegrityConstant);
    ~IntegrityHasher();
    // A copy goes on from the same point: a reader that fed bytes ahead of knowing where the
    // data ends can go back to a copy taken before them.
    IntegrityHasher(const IntegrityHasher& other);
    IntegrityHasher& operator=(const IntegrityHasher& other);

    void Update(std::span<const uint8_t> bytes);
    // The 54-character code of everything fed so far. Call once.
    Text Finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
    std::string_view constant_;
};

// The 54-character code of the install-data section's content; any input, the empty
// one included.
Text IntegrityCode(std::span<const uint8_t> installData);
Text IntegrityCode(const ByteBlock& installData);

}  // namespace setup
