// File functions for minizip over Host, so that the archive is read the same way on
// Windows and on the simulated host.
#pragma once

#include <minizip/ioapi.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "host/host.h"

namespace setup {

// One archive file opened by minizip through HostFileFunctions.
//
// minizip reads headers a few bytes at a time and jumps between the central directory and
// the local headers; a few cached blocks turn those thousands of small reads per member into
// an occasional read of one block.
class HostFileStream {
  public:
    explicit HostFileStream(std::unique_ptr<HostFile> opened) : file(std::move(opened)) {}

    std::unique_ptr<HostFile> file;
    bool ioFailed = false;  // a read or seek of the file itself failed (not a short read)

    // Reads exactly count bytes at offset; false on a short read or an error.
    bool ReadAt(int64_t offset, void* buffer, int64_t count);
    // Reads up to count bytes at the stream's position and moves past them; the bytes
    // read (fewer only at the end of the file), or -1 on error.
    int64_t ReadFully(void* buffer, int64_t count);
    // The new position, or -1. The end is where minizip is to see it (EndAsMinizipSeesIt).
    int64_t Seek(int64_t offset, HostFile::Origin origin);
    int64_t Tell() const { return position_; }

  private:
    static constexpr int64_t kBlockSize = 65536;
    static constexpr int kBlocks = 4;
    struct Block {
        int64_t start = -1;  // file offset, a multiple of kBlockSize; -1 when empty
        int64_t length = 0;
        uint64_t lastUse = 0;
        std::unique_ptr<uint8_t[]> bytes;
    };

    // The cached block holding offset, read in when needed; null on error.
    Block* BlockAt(int64_t offset);
    // Reads straight from the file at offset.
    int64_t ReadDirect(int64_t offset, uint8_t* buffer, int64_t count);
    // minizip looks for the end record in the file's last 65,535 bytes, but a record
    // followed by a comment of nearly the longest kind starts up to 65,557 bytes before the
    // end. When minizip's window holds no end record at all and one lies just before it
    // whose comment fills the rest of the file exactly, the file ends for minizip after that
    // record: the comment, which nothing reads, is left out, and the record lies where
    // minizip looks. Otherwise the file's size.
    int64_t EndAsMinizipSeesIt(int64_t size);

    int64_t position_ = 0;
    int64_t size_ = -1;  // learnt on the first seek from the end
    Block blocks_[kBlocks];
    uint64_t uses_ = 0;
};

// Fills a zlib_filefunc64_def whose open function takes a `const Text*` as the file name
// and opens it with Host::OpenFileForReading (writing is not offered); or, once ReadFrom
// has named a range of an image, opens that range whatever the name.
class HostFileFunctions {
  public:
    explicit HostFileFunctions(Host& host);
    void ReadFrom(ImageBytes range) { image_ = std::move(range); }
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
    std::optional<ImageBytes> image_;
    zlib_filefunc64_def definition_{};
    HostFileStream* lastOpened_ = nullptr;
};

}  // namespace setup
