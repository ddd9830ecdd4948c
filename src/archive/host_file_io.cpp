#include "archive/host_file_io.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/image_range_file.h"
#include "text/little_endian.h"
#include "text/text.h"

namespace setup {

bool HostFileStream::ReadAt(int64_t offset, void* buffer, int64_t count) {
    if (Seek(offset, HostFile::Origin::Begin) != offset) return false;
    return ReadFully(buffer, count) == count;
}

int64_t HostFileStream::ReadDirect(int64_t offset, uint8_t* buffer, int64_t count) {
    if (file->Seek(offset, HostFile::Origin::Begin) != offset) {
        ioFailed = true;
        return -1;
    }
    int64_t done = 0;
    while (done < count) {
        const int64_t got = file->Read(buffer + done, count - done);
        if (got < 0) {
            ioFailed = true;
            return -1;
        }
        if (got == 0) break;  // end of file
        done += got;
    }
    return done;
}

HostFileStream::Block* HostFileStream::BlockAt(int64_t offset) {
    const int64_t start = offset - offset % kBlockSize;
    Block* oldest = &blocks_[0];
    for (Block& block : blocks_) {
        if (block.start == start) {
            block.lastUse = ++uses_;
            return &block;
        }
        if (block.lastUse < oldest->lastUse) oldest = &block;
    }
    if (!oldest->bytes) oldest->bytes = std::make_unique<uint8_t[]>(kBlockSize);
    oldest->start = -1;
    const int64_t got = ReadDirect(start, oldest->bytes.get(), kBlockSize);
    if (got < 0) return nullptr;
    oldest->start = start;
    oldest->length = got;
    oldest->lastUse = ++uses_;
    return oldest;
}

int64_t HostFileStream::ReadFully(void* buffer, int64_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    if (count >= kBlockSize) {
        const int64_t got = ReadDirect(position_, out, count);
        if (got > 0) position_ += got;
        return got;
    }
    int64_t done = 0;
    while (done < count) {
        const Block* block = BlockAt(position_);
        if (block == nullptr) return -1;
        const int64_t inBlock = position_ - block->start;
        if (inBlock >= block->length) break;  // end of file
        const int64_t take = std::min(count - done, block->length - inBlock);
        std::memcpy(out + done, block->bytes.get() + inBlock, static_cast<size_t>(take));
        done += take;
        position_ += take;
    }
    return done;
}

int64_t HostFileStream::EndAsMinizipSeesIt(int64_t size) {
    constexpr int64_t kMinizipWindow = 0xFFFF;
    constexpr int64_t kEndRecordSize = 22;
    constexpr int64_t kLongestTail = kMinizipWindow + kEndRecordSize;
    constexpr uint32_t kEndSignature = 0x06054B50;
    if (size <= kMinizipWindow) return size;
    const int64_t tailStart = size - std::min(size, kLongestTail);
    std::vector<uint8_t> tail(static_cast<size_t>(size - tailStart));
    if (ReadDirect(tailStart, tail.data(), static_cast<int64_t>(tail.size())) !=
        static_cast<int64_t>(tail.size())) {
        return size;  // the search minizip makes will meet the same failure
    }
    const auto at = [&](int64_t offset) { return static_cast<size_t>(offset - tailStart); };
    for (int64_t p = size - kMinizipWindow; p + 4 <= size; ++p) {
        if (ReadLittle32(tail, at(p)) == kEndSignature) return size;
    }
    for (int64_t p = size - kMinizipWindow - 1; p >= tailStart; --p) {
        if (ReadLittle32(tail, at(p)) == kEndSignature &&
            ReadLittle16(tail, at(p) + 20) == static_cast<uint16_t>(size - p - kEndRecordSize) &&
            size - p - kEndRecordSize <= 0xFFFF) {
            return p + kEndRecordSize;
        }
    }
    return size;
}

int64_t HostFileStream::Seek(int64_t offset, HostFile::Origin origin) {
    int64_t base = 0;
    if (origin == HostFile::Origin::Current) base = position_;
    if (origin == HostFile::Origin::End) {
        if (size_ < 0) {
            const int64_t size = file->Seek(0, HostFile::Origin::End);
            size_ = size < 0 ? size : EndAsMinizipSeesIt(size);
        }
        if (size_ < 0) {
            ioFailed = true;
            return -1;
        }
        base = size_;
    }
    if (base + offset < 0) return -1;
    position_ = base + offset;
    return position_;
}

HostFileFunctions::HostFileFunctions(Host& host) : host_(host) {
    definition_.zopen64_file = &Open;
    definition_.zread_file = &Read;
    definition_.zwrite_file = &Write;
    definition_.ztell64_file = &Tell;
    definition_.zseek64_file = &Seek;
    definition_.zclose_file = &Close;
    definition_.zerror_file = &Error;
    definition_.opaque = this;
}

voidpf HostFileFunctions::Open(voidpf opaque, const void* fileName, int mode) {
    auto* self = static_cast<HostFileFunctions*>(opaque);
    if (fileName == nullptr ||
        (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) {
        return nullptr;
    }
    std::unique_ptr<HostFile> file =
        self->image_ ? std::make_unique<ImageRangeFile>(*self->image_)
                     : self->host_.OpenFileForReading(*static_cast<const Text*>(fileName));
    if (!file) return nullptr;
    auto* stream = new HostFileStream(std::move(file));
    self->lastOpened_ = stream;
    return stream;
}

uLong HostFileFunctions::Read(voidpf, voidpf stream, void* buffer, uLong size) {
    const int64_t got = static_cast<HostFileStream*>(stream)->ReadFully(buffer, size);
    return got < 0 ? 0 : static_cast<uLong>(got);
}

uLong HostFileFunctions::Write(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T HostFileFunctions::Tell(voidpf, voidpf stream) {
    return static_cast<ZPOS64_T>(static_cast<HostFileStream*>(stream)->Tell());
}

long HostFileFunctions::Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* s = static_cast<HostFileStream*>(stream);
    HostFile::Origin from = HostFile::Origin::Begin;
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET:
            from = HostFile::Origin::Begin;
            break;
        case ZLIB_FILEFUNC_SEEK_CUR:
            from = HostFile::Origin::Current;
            break;
        case ZLIB_FILEFUNC_SEEK_END:
            from = HostFile::Origin::End;
            break;
        default:
            return -1;
    }
    return s->Seek(static_cast<int64_t>(offset), from) < 0 ? -1 : 0;
}

int HostFileFunctions::Close(voidpf opaque, voidpf stream) {
    auto* self = static_cast<HostFileFunctions*>(opaque);
    auto* s = static_cast<HostFileStream*>(stream);
    if (self->lastOpened_ == s) self->lastOpened_ = nullptr;
    delete s;
    return 0;
}

int HostFileFunctions::Error(voidpf, voidpf stream) {
    return static_cast<HostFileStream*>(stream)->ioFailed ? 1 : 0;
}

}  // namespace setup
