// Bytes that wait in memory up to a limit and in a temporary file past it: a member's encoded
// data between its encoding and its place in the archive, so that one large member does not
// take its size in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "host/stdio_file.h"

namespace setup {

class SpillBuffer {
  public:
    // Encoded data up to this size stays in memory; more goes to a temporary file.
    static constexpr uint64_t kSpillFrom = 8 << 20;

    // Appends, moving everything to a temporary file once past kSpillFrom. False when that
    // file can't be made or written.
    bool Append(const uint8_t* data, size_t count);
    // The bytes appended so far.
    uint64_t size() const { return size_; }
    // All of them into `out` (which counts them); false when they can't be read back or
    // written.
    bool CopyTo(StdioWriter& out) const;

  private:
    uint64_t size_ = 0;
    std::vector<uint8_t> bytes_;  // while in memory
    OwnedStdioFile spill_;        // past kSpillFrom: removed once closed
};

// `count` bytes of `from`, from its current position, into `out`, read in steps of 1 MiB;
// their CRC-32 into *crc when crc is given (started from its value). False when fewer could
// be read or written.
bool CopyStdioBytes(std::FILE* from, uint64_t count, StdioWriter& out, uint32_t* crc = nullptr);

}  // namespace setup
