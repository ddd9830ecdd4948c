// The data of one member, read straight from the archive file at the place its local header
// gives: stored data is copied, deflated data is inflated here with zlib. Doing the inflating
// ourselves lets the reader check the end of the data exactly: never more bytes than the
// directory declares, not fewer, and the CRC-32 of what came out. Reading the compressed
// bytes ourselves, in large blocks, spares them a trip through minizip's small buffer.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "archive/host_file_io.h"

namespace setup {

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflated = 8;

class MemberDataReader {
  public:
    // The compressed data is the compressedSize bytes at dataStart in archive; the other
    // values come from the directory.
    MemberDataReader(HostFileStream& archive, int64_t dataStart, uint32_t compressedSize,
                     uint16_t method, uint32_t uncompressedSize, uint32_t crc);
    ~MemberDataReader();
    MemberDataReader(const MemberDataReader&) = delete;
    MemberDataReader& operator=(const MemberDataReader&) = delete;

    // Up to capacity bytes of the member's data. 0 once all of it has been given and checked
    // (declared size, end of the deflate stream, CRC-32); -1 on any error, and from then on.
    int64_t Read(uint8_t* buffer, int64_t capacity);

  private:
    int64_t Fail();
    bool Refill();  // more compressed input when the last is used up
    int64_t Inflate(uint8_t* buffer, int64_t count);
    int64_t Copy(uint8_t* buffer, int64_t count);
    bool InflateReachesEnd();  // the stream ends without giving another byte
    bool Finish();

    // Up to count compressed bytes into buffer, moving on past them; 0 at the end of the
    // member's data, -1 when the file can't give them.
    int64_t ReadCompressed(uint8_t* buffer, int64_t count);

    HostFileStream& archive_;
    int64_t position_;      // of the next compressed byte in the file
    uint32_t compressedLeft_;
    uint16_t method_;
    uint32_t remaining_;
    uint32_t expectedCrc_;
    uint32_t crc_ = 0;
    z_stream inflater_{};
    bool inflaterReady_ = false;
    bool inputEnded_ = false;
    bool streamEnded_ = false;
    bool done_ = false;
    bool failed_ = false;
    uint8_t input_[64 * 1024];  // at least the stream's cached block: read past its cache
};

}  // namespace setup
