// The record of one ZIP member as the installer sees it: Windows attributes and file
// times derived from what the archive stores.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "host/host.h"

namespace setup {

// Windows file-attribute bits.
inline constexpr uint32_t kAttributeReadOnly = 0x01;
inline constexpr uint32_t kAttributeHidden = 0x02;
inline constexpr uint32_t kAttributeSystem = 0x04;
inline constexpr uint32_t kAttributeDirectory = 0x10;
inline constexpr uint32_t kAttributeArchive = 0x20;
inline constexpr uint32_t kAttributeNormal = 0x80;

struct ZipMemberInfo {
    int32_t index = -1;  // position in the central directory, from 0
    // The name exactly as the central directory stores it ("/" separators unchanged). It may
    // be longer than a Windows path allows or hold a zero byte: the caller checks that.
    std::string name;
    uint32_t attributes = kAttributeNormal;
    // Each time is absent when the archive gives no usable value for it; the file then
    // keeps the time the system gave it.
    std::optional<FileTime> accessTime;
    std::optional<FileTime> creationTime;
    std::optional<FileTime> modificationTime;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
};

// Attributes from the 32-bit external attributes of a central directory entry. Both
// halves count whatever system made the archive: the MS-DOS bits of the lower half and the
// Unix mode of the upper half.
uint32_t AttributesFromExternal(uint32_t externalAttributes);

// An MS-DOS date and time (date in the upper 16 bits) as a file time, the stored wall-clock
// value taken as UTC. Absent when the fields are no calendar value (month 0, say).
std::optional<FileTime> FileTimeFromDosDateTime(uint32_t dosDateTime);

// Seconds since 1970-01-01 00:00:00 UTC, negative ones included, as a file time.
FileTime FileTimeFromUnixTime(int64_t unixSeconds);

// The times of the first extended-timestamp block ("UT", id 0x5455) of a local extra
// field. A time is present only when its flag is set and its four bytes lie wholly inside
// both the block and the field.
struct ExtendedTimestamp {
    std::optional<FileTime> modification;
    std::optional<FileTime> access;
    std::optional<FileTime> creation;
};
ExtendedTimestamp ReadExtendedTimestamp(std::span<const uint8_t> localExtraField);

// The sizes a zip64 extended-information block (id 0x0001) of a directory entry's extra field
// holds for the sizes whose 32-bit fields carry the marker 0xFFFFFFFF: eight bytes each, the
// uncompressed size first. A marked size that the block does not hold whole stays absent.
struct Zip64Sizes {
    std::optional<uint64_t> uncompressed;
    std::optional<uint64_t> compressed;
};
Zip64Sizes ReadZip64Sizes(std::span<const uint8_t> extraField, bool uncompressedMarked,
                          bool compressedMarked);

}  // namespace setup
