// The ZIP records the builder writes, as bytes: a member's local header, its central
// directory entry, and the end records, each with the zip64 fields it needs and only those.
// The numbers go through the one little-endian writer (text/little_endian.h).
#pragma once

#include <cstdint>
#include <string>

namespace setup {

// General-purpose bit 11: the name is UTF-8.
constexpr uint16_t kZipFlagUtf8 = 0x0800;

// What the records tell of one member.
struct ZipEntry {
    uint32_t dosTime = 0;
    uint16_t method = 0;  // 0 stored, 8 deflated
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
    uint64_t offset = 0;  // of the local record
    uint32_t external = 0;
    std::string name;       // as stored
    bool utf8 = false;      // the name is UTF-8
    std::string timestamp;  // the extended-timestamp block
};

// The external attributes of a file (Unix mode 644) and of a folder (755, and the MS-DOS
// folder bit).
uint32_t ZipExternalAttributes(bool folder);

// The extended-timestamp extra block (0x5455) holding the modification time only, held to
// the 32-bit range it has.
std::string ExtendedTimestamp(int64_t seconds);

// The local header, name and extra blocks included; the data follows it.
std::string LocalHeader(const ZipEntry& e);
// The member's central directory entry.
std::string DirectoryEntry(const ZipEntry& e);
// The end records: the zip64 ones in front of the classic one when the count, the
// directory's size or its offset does not fit the classic fields.
std::string EndRecords(uint64_t entries, uint64_t directoryStart, uint64_t directorySize);

}  // namespace setup
