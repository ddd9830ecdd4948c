// File functions for minizip over Host, so that the archive is read the same way on
// Windows and on the simulated host.
#pragma once

#include <minizip/ioapi.h>

#include <cstdint>
#include <memory>

#include "host/host.h"

namespace setup {

// One archive file opened by minizip through HostFileFunctions.
struct HostFileStream {
    std::unique_ptr<HostFile> file;
    bool ioFailed = false;  // a read or seek of the file itself failed (not a short read)

    // Reads exactly count bytes at offset; false on a short read or an error.
    bool ReadAt(int64_t offset, void* buffer, int64_t count);
    // Reads up to count bytes, retrying partial reads; the bytes read, or -1 on error.
    int64_t ReadFully(void* buffer, int64_t count);
};

// Fills a zlib_filefunc64_def whose open function takes a `const Text*` as the file name
// and opens it with Host::OpenFileForReading (writing is not offered).
class HostFileFunctions {
  public:
    explicit HostFileFunctions(Host& host);
    HostFileFunctions(const HostFileFunctions&) = delete;
    HostFileFunctions& operator=(const HostFileFunctions&) = delete;

    zlib_filefunc64_def* Definition() { return &definition_; }
    // The stream of the last successful open; minizip keeps it until its close function.
    HostFileStream* LastOpened() const { return lastOpened_; }

  private:
    static voidpf Open(voidpf opaque, const void* fileName, int mode);
    static uLong Read(voidpf opaque, voidpf stream, void* buffer, uLong size);
    static uLong Write(voidpf opaque, voidpf stream, const void* buffer, uLong size);
    static ZPOS64_T Tell(voidpf opaque, voidpf stream);
    static long Seek(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin);
    static int Close(voidpf opaque, voidpf stream);
    static int Error(voidpf opaque, voidpf stream);

    Host& host_;
    zlib_filefunc64_def definition_{};
    HostFileStream* lastOpened_ = nullptr;
};

}  // namespace setup
