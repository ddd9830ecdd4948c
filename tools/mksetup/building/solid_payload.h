// A folder given as the payload, made into one solid stream: a pax tar of its files and
// folders (building/tar_writer.h) through xz (LZMA2 in independent blocks), with the index
// the installer checks before it decodes anything.
//
// `tar -xJf payload.tar.xz` extracts the tree. Index lines, in tar order, joined by "\r\n":
//
//   <kind>\t<size>\t<mtime>\t<attributes>\t<name>
//
// kind F (file) or D (folder); decimal numbers; the name as the installer reads a ZIP
// member's (code page 936, escapes for characters it lacks) with "\" separators and no
// trailing separator on a folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/file_image.h"
#include "text/text.h"

namespace setup::mksetup {

// The codec's settings. The defaults are the measured choice (README, "The solid payload").
struct SolidCodec {
    uint64_t blockSize = uint64_t{64} << 20;  // uncompressed bytes per independent xz block
    uint32_t preset = 9;                      // xz preset level 0..9
    bool extreme = true;                      // the preset's "e" form
    bool x86 = false;  // the x86 branch filter before LZMA2: no gain on the bench payloads
    uint32_t threads = 0;                     // 0: one per processor; the bytes do not depend on it
};

struct SolidWriteOptions {
    SolidCodec codec;
    // Byte strings that must not occur in the stream (the package's tags). When one does,
    // the stream is made again with other block sizes; when none avoids it, refused.
    std::vector<std::string> forbidden;
    // Times later than this are written as this time (SOURCE_DATE_EPOCH).
    std::optional<int64_t> latestTime;
    // Bytes of the files read so far, and in all, now and then.
    std::function<void(uint64_t done, uint64_t total)> progress;
};

struct SolidStreamFacts {
    std::string index;      // the index section's content (code page 936)
    uint64_t blockSize = 0;  // the block size the stream was made with
    size_t entries = 0;
    uint64_t tarSize = 0;   // bytes of the tar inside
    uint64_t streamSize = 0;  // bytes of the .tar.xz
};

// The .tar.xz of everything below `folder`, written to `output` from its start: its first
// facts.streamSize bytes (a retry with another block size writes over an earlier attempt,
// which may have been longer). False with one line in `error`
// for what stops it: a name that can't be represented or that the installer would refuse, a
// link or another special file, an unreadable file or one that changed while read, an empty
// tree, a codec failure, or a forbidden byte string that no block size avoids.
bool WriteFolderTarXz(const std::filesystem::path& folder, const SolidWriteOptions& options,
                      std::FILE* output, SolidStreamFacts& facts, std::string& error);

struct SolidPayload {
    ImageBytes bytes;  // the .tar.xz, in a temporary file removed once the image is dropped
    SolidStreamFacts facts;
};

// The folder as a solid payload for `mksetup build`: the package's tags forbidden,
// SOURCE_DATE_EPOCH honoured, a progress line on a terminal. nullopt with one line in
// `error` ("payload: ...").
std::optional<SolidPayload> SolidFolderPayload(const std::string& folder, std::string& error);

// The codec's facts of a .tar.xz payload, one line for `mksetup inspect`: "xz, 7 blocks of
// up to 33554432 bytes (205803520 bytes inside), x86 + LZMA2, dictionary 32 MiB, check
// CRC64"; what can't be read is said so.
std::string DescribeSolidStream(const ImageBytes& payload);

// liblzma's version, for --version; empty when the build has no solid writer.
std::string SolidCodecVersion();

}  // namespace setup::mksetup
