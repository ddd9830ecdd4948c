// The record of one ZIP member as the installer sees it: Windows attributes and file
// times derived from what the archive stores.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/host.h"

namespace setup {

// Windows file-attribute bits.
inline constexpr uint32_t kAttributeReadOnly = 0x01;
inline constexpr uint32_t kAttributeHidden = 0x02;
inline constexpr uint32_t kAttributeSystem = 0x04;
inline constexpr uint32_t kAttributeDirectory = 0x10;
inline constexpr uint32_t kAttributeArchive = 0x20;
inline constexpr uint32_t kAttributeNormal = 0x80;

// How a member's name was stored.
enum class NameForm {
    CodePage936,  // as code page 936 bytes, the name as it is
    Utf8,         // as UTF-8 (the UTF-8 flag, or a Unicode Path block): converted
    InvalidUtf8,  // with the UTF-8 flag but not valid UTF-8: the stored bytes, to be refused
};

struct ZipMemberInfo {
    int32_t index = -1;  // position in the central directory, from 0
    // The name as a Text ("/" separators unchanged): code page 936 bytes, where a name stored
    // as UTF-8 carries the characters code page 936 lacks as escapes (text/wide_text.h). It
    // may be longer than a Windows path allows or hold a zero byte: the caller checks that.
    std::string name;
    NameForm nameForm = NameForm::CodePage936;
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

// A directory entry's name as the installer reads it (ZipMemberInfo::name):
// - with the UTF-8 flag (general-purpose bit 11) the stored bytes are UTF-8 and converted;
//   bytes that are no UTF-8 give InvalidUtf8 with the bytes as stored;
// - without it, an Info-ZIP Unicode Path block (id 0x7075, version 1) in the entry's extra
//   field gives the name in UTF-8 when the CRC-32 it holds is that of the stored name, as
//   Info-ZIP, 7-Zip and libarchive read it: a tool that renamed the member without knowing
//   the block left a stale one, and the stored name holds. A block that is damaged, stale or
//   no UTF-8 is passed over;
// - otherwise the stored bytes are the name, in code page 936.
struct MemberName {
    std::string name;
    NameForm form = NameForm::CodePage936;
};
MemberName DecodeMemberName(std::string_view stored, uint16_t flags,
                            std::span<const uint8_t> centralExtraField);

}  // namespace setup
