#include "archive/member_data.h"

#include <algorithm>

namespace setup {

MemberDataReader::MemberDataReader(HostFileStream& archive, int64_t dataStart,
                                   uint32_t compressedSize, uint16_t method,
                                   uint32_t uncompressedSize, uint32_t crc)
    : archive_(archive),
      position_(dataStart),
      compressedLeft_(compressedSize),
      method_(method),
      remaining_(uncompressedSize),
      expectedCrc_(crc) {
    if (method_ == kMethodDeflated) {
        // Raw deflate: the ZIP member carries no zlib header.
        inflaterReady_ = inflateInit2(&inflater_, -MAX_WBITS) == Z_OK;
        if (!inflaterReady_) failed_ = true;
    } else if (method_ != kMethodStored) {
        failed_ = true;
    }
}

MemberDataReader::~MemberDataReader() {
    if (inflaterReady_) inflateEnd(&inflater_);
}

int64_t MemberDataReader::Fail() {
    failed_ = true;
    return -1;
}

int64_t MemberDataReader::Read(uint8_t* buffer, int64_t capacity) {
    if (failed_) return -1;
    if (done_) return 0;
    const int64_t wanted = std::min<int64_t>(capacity, remaining_);
    const int64_t got = method_ == kMethodStored ? Copy(buffer, wanted) : Inflate(buffer, wanted);
    if (got < 0) return Fail();
    crc_ = static_cast<uint32_t>(crc32(crc_, buffer, static_cast<uInt>(got)));
    remaining_ -= static_cast<uint32_t>(got);
    if ((remaining_ == 0 || streamEnded_) && !Finish()) return Fail();
    return got;
}

int64_t MemberDataReader::ReadCompressed(uint8_t* buffer, int64_t count) {
    const int64_t wanted = std::min<int64_t>(count, compressedLeft_);
    if (wanted == 0) return 0;
    // The file ending inside the member's data is an error, as any failed read.
    if (!archive_.ReadAt(position_, buffer, wanted)) return -1;
    position_ += wanted;
    compressedLeft_ -= static_cast<uint32_t>(wanted);
    return wanted;
}

bool MemberDataReader::Refill() {
    if (inflater_.avail_in > 0 || inputEnded_) return true;
    const int64_t got = ReadCompressed(input_, sizeof input_);
    if (got < 0) return false;
    if (got == 0) {
        inputEnded_ = true;
    } else {
        inflater_.next_in = input_;
        inflater_.avail_in = static_cast<uInt>(got);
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

int64_t MemberDataReader::Inflate(uint8_t* buffer, int64_t count) {
    inflater_.next_out = buffer;
    inflater_.avail_out = static_cast<uInt>(count);
    while (inflater_.avail_out > 0) {
        if (!Refill()) return -1;
        const int status = inflate(&inflater_, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            streamEnded_ = true;
            break;
        }
        if (status == Z_BUF_ERROR && inputEnded_ && inflater_.avail_in == 0) {
            return -1;  // the compressed data ends inside the stream
        }
        if (status != Z_OK && status != Z_BUF_ERROR) return -1;
    }
    return count - inflater_.avail_out;
}

bool MemberDataReader::InflateReachesEnd() {
    uint8_t probe = 0;
    for (;;) {
        if (!Refill()) return false;
        inflater_.next_out = &probe;
        inflater_.avail_out = 1;
        const int status = inflate(&inflater_, Z_NO_FLUSH);
        if (inflater_.avail_out == 0) return false;  // more data than the directory declares
        if (status == Z_STREAM_END) return true;
        if (status == Z_BUF_ERROR && inputEnded_ && inflater_.avail_in == 0) return false;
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
