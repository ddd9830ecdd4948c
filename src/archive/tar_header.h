// The headers of a POSIX tar stream (ustar headers of 512 bytes, pax extended headers),
// read only as far as a solid payload needs: regular files and folders.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace setup {

inline constexpr size_t kTarBlock = 512;
// A pax extended header's records: a path of 32,000 UTF-16 units is at most 96,000 bytes of
// UTF-8, and a solid payload's records carry little else.
inline constexpr uint64_t kMaxPaxBytes = 1 << 20;

enum class TarKind {
    File,         // '0' (or the zero byte of older tars)
    Folder,       // '5'
    PaxExtended,  // 'x': records for the next entry
    PaxGlobal,    // 'g': records for every later entry, which a solid payload has no use for
    Other,        // links, devices, GNU's long names...: never in a solid payload
};

struct TarHeader {
    TarKind kind = TarKind::Other;
    char typeflag = 0;
    std::string path;  // prefix "/" name, as stored
    uint64_t size = 0;
    int64_t mtime = 0;
};

// True when all 512 bytes are zero: the two such blocks end the archive.
bool IsZeroBlock(std::span<const uint8_t, kTarBlock> block);

// The header in block, or nullopt with the problem (a damaged checksum, no ustar magic, a
// number field that is no number).
std::optional<TarHeader> ParseTarHeader(std::span<const uint8_t, kTarBlock> block,
                                        std::string& problem);

// The records of a pax extended header that a solid payload uses; each is absent when not
// given. Unknown keys are passed over, as tar tools do.
struct PaxRecords {
    std::optional<std::string> path;
    std::optional<uint64_t> size;
    std::optional<uint32_t> attributes;  // SETUP.attributes
};
std::optional<PaxRecords> ParsePaxRecords(std::string_view data, std::string& problem);

// The bytes of padding after data of size bytes, up to the next 512-byte boundary.
inline uint64_t TarPadding(uint64_t size) { return (kTarBlock - size % kTarBlock) % kTarBlock; }

}  // namespace setup
