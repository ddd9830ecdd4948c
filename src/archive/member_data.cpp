#include "archive/member_data.h"

#include <algorithm>
#include <cstring>

#include "archive/crc32.h"

namespace setup {

MemberDataReader::MemberDataReader(HostFileStream& archive, int64_t dataStart,
                                   uint64_t compressedSize, uint16_t method,
                                   uint64_t uncompressedSize, uint32_t crc,
                                   MemberDataBuffers& buffers)
    : archive_(archive),
      position_(dataStart),
      compressedLeft_(compressedSize),
      method_(method),
      remaining_(uncompressedSize),
      expectedCrc_(crc),
      buffers_(buffers) {
    if (method_ == kMethodDeflated) {
        if (!buffers_.PrepareInflater()) failed_ = true;
    } else if (method_ != kMethodStored) {
        failed_ = true;
    }
}

MemberDataReader::~MemberDataReader() = default;

MemberDataBuffers::~MemberDataBuffers() {
    if (inflaterReady) inflateEnd(&inflater);
}

bool MemberDataBuffers::PrepareInflater() {
    // Raw deflate: the ZIP member carries no zlib header. A reset keeps the memory zlib
    // took for the members before.
    if (inflaterReady) {
        // Input the last member left unused is none of this one's.
        inflater.next_in = nullptr;
        inflater.avail_in = 0;
        return inflateReset(&inflater) == Z_OK;
    }
    inflater = z_stream{};
    inflaterReady = inflateInit2(&inflater, -MAX_WBITS) == Z_OK;
    return inflaterReady;
}

int64_t MemberDataReader::Fail() {
    failed_ = true;
    return -1;
}

int64_t MemberDataReader::Read(uint8_t* buffer, int64_t capacity, const uint8_t*& data) {
    data = buffer;
    if (failed_) return -1;
    if (done_) return 0;
    const auto wanted = static_cast<int64_t>(std::min<uint64_t>(capacity, remaining_));
    const int64_t got = method_ == kMethodStored ? Copy(buffer, wanted) : Inflate(wanted, data);
    if (got < 0) return Fail();
    crc_ = UpdateCrc32(crc_, data, static_cast<size_t>(got));
    remaining_ -= static_cast<uint64_t>(got);
    // The stream ending within this step (whatever it gave was handed out) settles the
    // member as the declared size does.
    const bool streamEndReached = streamEnded_ && aheadBegin_ == aheadEnd_;
    if ((remaining_ == 0 || streamEndReached) && !Finish()) return Fail();
    return got;
}

int64_t MemberDataReader::ReadCompressed(uint8_t* buffer, int64_t count) {
    const auto wanted = static_cast<int64_t>(std::min<uint64_t>(count, compressedLeft_));
    if (wanted == 0) return 0;
    // The file ending inside the member's data is an error, as any failed read.
    if (!archive_.ReadAt(position_, buffer, wanted)) return -1;
    position_ += wanted;
    compressedLeft_ -= static_cast<uint64_t>(wanted);
    return wanted;
}

bool MemberDataReader::Refill() {
    if (buffers_.inflater.avail_in > 0 || inputEnded_) return true;
    const int64_t got =
        ReadCompressed(buffers_.input.data(), static_cast<int64_t>(buffers_.input.size()));
    if (got < 0) return false;
    if (got == 0) {
        inputEnded_ = true;
    } else {
        buffers_.inflater.next_in = buffers_.input.data();
        buffers_.inflater.avail_in = static_cast<uInt>(got);
    }
    return true;
}

int64_t MemberDataReader::Copy(uint8_t* buffer, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        const int64_t got = ReadCompressed(buffer + done, count - done);
        if (got <= 0) return -1;  // an error, or data shorter than its declared size
        done += got;
    }
    return done;
}

void MemberDataReader::InflateAhead() {
    std::vector<uint8_t>& ahead = buffers_.ahead;
    // What is left is less than a step: it moves to the front.
    const size_t left = aheadEnd_ - aheadBegin_;
    if (left > 0 && aheadBegin_ > 0) {
        std::memmove(ahead.data(), ahead.data() + aheadBegin_, left);
    }
    aheadBegin_ = 0;
    aheadEnd_ = left;
    const auto room = static_cast<size_t>(std::min<uint64_t>(ahead.size() - left, remaining_ - left));
    buffers_.inflater.next_out = ahead.data() + left;
    buffers_.inflater.avail_out = static_cast<uInt>(room);
    while (buffers_.inflater.avail_out > 0) {
        if (!Refill()) {
            inflateFailed_ = true;
            break;
        }
        const int status = inflate(&buffers_.inflater, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            streamEnded_ = true;
            break;
        }
        if ((status == Z_BUF_ERROR && inputEnded_ && buffers_.inflater.avail_in == 0) ||
            (status != Z_OK && status != Z_BUF_ERROR)) {
            // Damaged data, or compressed data that ends inside the stream.
            inflateFailed_ = true;
            break;
        }
    }
    aheadEnd_ = left + (room - buffers_.inflater.avail_out);
}

int64_t MemberDataReader::Inflate(int64_t count, const uint8_t*& data) {
    const auto wanted = static_cast<size_t>(count);
    if (aheadEnd_ - aheadBegin_ < wanted && !streamEnded_ && !inflateFailed_) InflateAhead();
    size_t got = std::min(wanted, aheadEnd_ - aheadBegin_);
    // A step the data can't fill because of an error fails as a whole, as the error would
    // have been met while inflating that very step.
    if (got < wanted && inflateFailed_) return -1;
    data = buffers_.ahead.data() + aheadBegin_;
    aheadBegin_ += got;
    return static_cast<int64_t>(got);
}

bool MemberDataReader::InflateReachesEnd() {
    uint8_t probe = 0;
    for (;;) {
        if (!Refill()) return false;
        buffers_.inflater.next_out = &probe;
        buffers_.inflater.avail_out = 1;
        const int status = inflate(&buffers_.inflater, Z_NO_FLUSH);
        if (buffers_.inflater.avail_out == 0)
            return false;  // more data than the directory declares
        if (status == Z_STREAM_END) return true;
        if (status == Z_BUF_ERROR && inputEnded_ && buffers_.inflater.avail_in == 0) return false;
        if (status != Z_OK && status != Z_BUF_ERROR) return false;
    }
}

bool MemberDataReader::Finish() {
    if (remaining_ != 0) return false;  // the stream ended early
    if (method_ == kMethodDeflated && !streamEnded_ && !InflateReachesEnd()) return false;
    if (crc_ != expectedCrc_) return false;
    done_ = true;
    return true;
}

}  // namespace setup
