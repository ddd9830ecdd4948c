#include "archive/host_file_io.h"

#include <limits>

#include "text/text.h"

namespace setup {

bool HostFileStream::ReadAt(int64_t offset, void* buffer, int64_t count) {
    if (file->Seek(offset, HostFile::Origin::Begin) != offset) {
        ioFailed = true;
        return false;
    }
    return ReadFully(buffer, count) == count;
}

int64_t HostFileStream::ReadFully(void* buffer, int64_t count) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const int64_t got = file->Read(bytes + done, count - done);
        if (got < 0) {
            ioFailed = true;
            return -1;
        }
        if (got == 0) break;  // end of file
        done += got;
    }
    return done;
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
    auto file = self->host_.OpenFileForReading(*static_cast<const Text*>(fileName));
    if (!file) return nullptr;
    auto* stream = new HostFileStream{std::move(file)};
    self->lastOpened_ = stream;
    return stream;
}

uLong HostFileFunctions::Read(voidpf, voidpf stream, void* buffer, uLong size) {
    const int64_t got = static_cast<HostFileStream*>(stream)->ReadFully(buffer, size);
    return got < 0 ? 0 : static_cast<uLong>(got);
}

uLong HostFileFunctions::Write(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T HostFileFunctions::Tell(voidpf, voidpf stream) {
    auto* s = static_cast<HostFileStream*>(stream);
    const int64_t position = s->file->Tell();
    if (position < 0) {
        s->ioFailed = true;
        return std::numeric_limits<ZPOS64_T>::max();
    }
    return static_cast<ZPOS64_T>(position);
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
    if (s->file->Seek(static_cast<int64_t>(offset), from) < 0) {
        s->ioFailed = true;
        return -1;
    }
    return 0;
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
