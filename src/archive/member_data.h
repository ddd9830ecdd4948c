// The data of one member, read straight from the archive file at the place its local header
// gives: stored data is copied, deflated data is inflated here with zlib. Doing the inflating
// ourselves lets the reader check the end of the data exactly: never more bytes than the
// directory declares, not fewer, and the CRC-32 of what came out. Reading the compressed
// bytes ourselves, in large blocks, spares them a trip through minizip's small buffer.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

#include "archive/host_file_io.h"

namespace setup {

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflated = 8;

// Memory a reader works in, made once per archive rather than once per member.
struct MemberDataBuffers {
    // Compressed bytes; at least the stream's cached block, so that reads pass its cache.
    std::vector<uint8_t> input = std::vector<uint8_t>(64 * 1024);
    // Inflated bytes not handed out yet. zlib copies the last 32 KB it produces into its
    // window after every call, so inflating a few 16 KB steps at a time would copy every
    // byte twice; inflating this much ahead copies an eighth of them.
    std::vector<uint8_t> ahead = std::vector<uint8_t>(256 * 1024);
    // One inflater for every member in turn.
    z_stream inflater{};
    bool inflaterReady = false;

    MemberDataBuffers() = default;
    ~MemberDataBuffers();
    MemberDataBuffers(const MemberDataBuffers&) = delete;
    MemberDataBuffers& operator=(const MemberDataBuffers&) = delete;
    // The inflater, ready for a new raw deflate stream; false when zlib can't make one.
    bool PrepareInflater();
};

class MemberDataReader {
  public:
    // The compressed data is the compressedSize bytes at dataStart in archive; the other
    // values come from the directory.
    MemberDataReader(HostFileStream& archive, int64_t dataStart, uint64_t compressedSize,
                     uint16_t method, uint64_t uncompressedSize, uint32_t crc,
                     MemberDataBuffers& buffers);
    ~MemberDataReader();
    MemberDataReader(const MemberDataReader&) = delete;
    MemberDataReader& operator=(const MemberDataReader&) = delete;

    // Up to capacity bytes of the member's data. 0 once all of it has been given and checked
    // (declared size, end of the deflate stream, CRC-32); -1 on any error, and from then on.
    // The bytes are at `data`: in buffer (capacity bytes), or, for inflated data, in the
    // reader's own memory, spared a copy; either holds them until the next call.
    int64_t Read(uint8_t* buffer, int64_t capacity, const uint8_t*& data);

  private:
    int64_t Fail();
    bool Refill();  // more compressed input when the last is used up
    // Inflates into the free end of the ahead buffer, never past the declared size; an
    // error keeps what came before it and is reported when a step reaches it.
    void InflateAhead();
    int64_t Inflate(int64_t count, const uint8_t*& data);
    int64_t Copy(uint8_t* buffer, int64_t count);
    bool InflateReachesEnd();  // the stream ends without giving another byte
    bool Finish();

    // Up to count compressed bytes into buffer, moving on past them; 0 at the end of the
    // member's data, -1 when the file can't give them.
    int64_t ReadCompressed(uint8_t* buffer, int64_t count);

    HostFileStream& archive_;
    int64_t position_;  // of the next compressed byte in the file
    uint64_t compressedLeft_;
    uint16_t method_;
    uint64_t remaining_;
    uint32_t expectedCrc_;
    uint32_t crc_ = 0;
    bool inputEnded_ = false;
    bool streamEnded_ = false;
    bool done_ = false;
    bool failed_ = false;
    bool inflateFailed_ = false;  // inflating ahead met an error or the data's early end
    MemberDataBuffers& buffers_;
    size_t aheadBegin_ = 0;  // the bytes in buffers_.ahead not handed out yet
    size_t aheadEnd_ = 0;
};

}  // namespace setup
