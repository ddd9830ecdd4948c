#include "zip/zip_records.h"

#include <algorithm>
#include <limits>

#include "text/little_endian.h"

namespace setup {

namespace {

constexpr uint32_t kUnixFileMode = 0100644;
constexpr uint32_t kUnixFolderMode = 040755;
constexpr uint32_t kMsDosFolderBit = 0x10;
constexpr uint16_t kMadeByUnix = 3 << 8 | 20;
constexpr uint16_t kExtendedTimestampId = 0x5455;
constexpr uint64_t kMax32 = 0xFFFFFFFF;
constexpr uint64_t kMaxClassicCount = 0xFFFF;
constexpr uint16_t kZip64Id = 0x0001;

// Sizes that don't fit 32 bits go into a zip64 block, in both headers: only then.
bool NeedsZip64Sizes(const ZipEntry& e) {
    return e.uncompressed >= kMax32 || e.compressed >= kMax32;
}

}  // namespace

uint32_t ZipExternalAttributes(bool folder) {
    return folder ? (kUnixFolderMode << 16 | kMsDosFolderBit) : kUnixFileMode << 16;
}

std::string ExtendedTimestamp(int64_t seconds) {
    const auto value = static_cast<uint32_t>(static_cast<int32_t>(std::clamp<int64_t>(
        seconds, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())));
    std::string block;
    PutLittle16(block, kExtendedTimestampId);
    PutLittle16(block, 5);
    block.push_back(1);  // flags: the modification time follows
    PutLittle32(block, value);
    return block;
}

std::string LocalHeader(const ZipEntry& e) {
    const bool zip64 = NeedsZip64Sizes(e);
    std::string extra = e.timestamp;
    if (zip64) {
        PutLittle16(extra, kZip64Id);
        PutLittle16(extra, 16);
        PutLittle64(extra, e.uncompressed);
        PutLittle64(extra, e.compressed);
    }
    std::string h;
    PutLittle32(h, 0x04034B50);
    PutLittle16(h, zip64 ? 45 : 20);             // version needed
    PutLittle16(h, e.utf8 ? kZipFlagUtf8 : 0);  // flags
    PutLittle16(h, e.method);
    PutLittle32(h, e.dosTime);
    PutLittle32(h, e.crc);
    PutLittle(h, zip64 ? kMax32 : e.compressed, 4);
    PutLittle(h, zip64 ? kMax32 : e.uncompressed, 4);
    PutLittle(h, e.name.size(), 2);
    PutLittle(h, extra.size(), 2);
    return h + e.name + extra;
}

std::string DirectoryEntry(const ZipEntry& e) {
    const bool sizes = NeedsZip64Sizes(e);
    const bool offset = e.offset >= kMax32;
    std::string extra = e.timestamp;
    if (sizes || offset) {
        PutLittle16(extra, kZip64Id);
        PutLittle16(extra, (sizes ? 16 : 0) + (offset ? 8 : 0));
        if (sizes) {
            PutLittle64(extra, e.uncompressed);
            PutLittle64(extra, e.compressed);
        }
        if (offset) PutLittle64(extra, e.offset);
    }
    std::string h;
    PutLittle32(h, 0x02014B50);
    PutLittle16(h, kMadeByUnix);
    PutLittle16(h, sizes || offset ? 45 : 20);
    PutLittle16(h, e.utf8 ? kZipFlagUtf8 : 0);
    PutLittle16(h, e.method);
    PutLittle32(h, e.dosTime);
    PutLittle32(h, e.crc);
    PutLittle(h, sizes ? kMax32 : e.compressed, 4);
    PutLittle(h, sizes ? kMax32 : e.uncompressed, 4);
    PutLittle(h, e.name.size(), 2);
    PutLittle(h, extra.size(), 2);
    PutLittle16(h, 0);  // comment
    PutLittle16(h, 0);  // disk
    PutLittle16(h, 0);  // internal attributes
    PutLittle32(h, e.external);
    PutLittle(h, offset ? kMax32 : e.offset, 4);
    return h + e.name + extra;
}

std::string EndRecords(uint64_t entries, uint64_t directoryStart, uint64_t directorySize) {
    std::string r;
    const bool zip64 =
        entries >= kMaxClassicCount || directoryStart >= kMax32 || directorySize >= kMax32;
    if (zip64) {
        const uint64_t recordAt = directoryStart + directorySize;
        PutLittle32(r, 0x06064B50);  // zip64 end of central directory record
        PutLittle64(r, 44);          // its size after this field
        PutLittle16(r, kMadeByUnix);
        PutLittle16(r, 45);
        PutLittle32(r, 0);
        PutLittle32(r, 0);
        PutLittle64(r, entries);
        PutLittle64(r, entries);
        PutLittle64(r, directorySize);
        PutLittle64(r, directoryStart);
        PutLittle32(r, 0x07064B50);  // its locator
        PutLittle32(r, 0);
        PutLittle64(r, recordAt);
        PutLittle32(r, 1);
    }
    PutLittle32(r, 0x06054B50);
    PutLittle16(r, 0);
    PutLittle16(r, 0);
    PutLittle(r, std::min(entries, kMaxClassicCount), 2);
    PutLittle(r, std::min(entries, kMaxClassicCount), 2);
    PutLittle(r, std::min(directorySize, kMax32), 4);
    PutLittle(r, std::min(directoryStart, kMax32), 4);
    PutLittle16(r, 0);  // comment
    return r;
}

}  // namespace setup
