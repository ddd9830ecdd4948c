#include "archive/central_directory.h"

#include <algorithm>
#include <array>
#include <vector>

#include "text/little_endian.h"

namespace setup {

namespace {

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kDirectoryHeaderSignature = 0x02014B50;
constexpr int64_t kDirectoryHeaderSize = 46;  // before the name, extra field and comment
constexpr int64_t kWalkBlock = 1 << 16;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr int64_t kSearchWindow = 0xFFFF;  // minizip looks back this far for either record
constexpr int64_t kEndRecordSize = 22;
constexpr int64_t kZip64LocatorSize = 20;
constexpr int64_t kZip64EndRecordSize = 56;

// The file's last bytes, where the end records are looked for, and where they start.
struct Tail {
    std::vector<uint8_t> bytes;
    int64_t offset = 0;
};

// Offset in the file of the last signature in the tail that starts after byte 0; -1 when
// there is none.
int64_t LastSignature(const Tail& tail, uint32_t signature) {
    for (int64_t i = static_cast<int64_t>(tail.bytes.size()) - 4; i >= 0; --i) {
        const std::optional<uint32_t> word = ReadLittle32(tail.bytes, static_cast<size_t>(i));
        if (tail.offset + i > 0 && word == signature) return tail.offset + i;
    }
    return -1;
}

std::optional<CentralDirectoryLocation> Zip64Location(HostFileStream& stream, const Tail& tail) {
    const int64_t locator = LastSignature(tail, kZip64LocatorSignature);
    if (locator < 0) return std::nullopt;
    std::array<uint8_t, kZip64LocatorSize> loc{};
    if (!stream.ReadAt(locator, loc.data(), kZip64LocatorSize)) return std::nullopt;
    const uint64_t recordOffset = ReadLittle64(loc, 8).value_or(0);
    if (ReadLittle32(loc, 4) != 0u || ReadLittle32(loc, 16) != 1u ||
        recordOffset > static_cast<uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    const auto record = static_cast<int64_t>(recordOffset);
    std::array<uint8_t, kZip64EndRecordSize> end{};
    if (record == 0 || !stream.ReadAt(record, end.data(), kZip64EndRecordSize) ||
        ReadLittle32(end, 0) != kZip64EndSignature) {
        return std::nullopt;
    }
    const uint64_t size = ReadLittle64(end, 40).value_or(0);
    if (size > static_cast<uint64_t>(record)) return std::nullopt;
    return CentralDirectoryLocation{{record - static_cast<int64_t>(size), record},
                                    ReadLittle64(end, 48).value_or(0)};
}

}  // namespace

std::optional<CentralDirectoryLocation> LocateCentralDirectory(HostFileStream& stream) {
    // The end as minizip sees it (HostFileStream::EndAsMinizipSeesIt).
    const int64_t fileSize = stream.Seek(0, HostFile::Origin::End);
    if (fileSize < kEndRecordSize) return std::nullopt;
    Tail tail;
    tail.offset = fileSize - std::min(fileSize, kSearchWindow);
    tail.bytes.resize(static_cast<size_t>(fileSize - tail.offset));
    if (!stream.ReadAt(tail.offset, tail.bytes.data(), static_cast<int64_t>(tail.bytes.size()))) {
        return std::nullopt;
    }
    // A zip64 end record, when there is one, is the one minizip reads.
    if (LastSignature(tail, kZip64LocatorSignature) >= 0) {
        if (auto location = Zip64Location(stream, tail)) return location;
    }
    const int64_t record = LastSignature(tail, kEndSignature);
    std::array<uint8_t, kEndRecordSize> end{};
    if (record < 0 || !stream.ReadAt(record, end.data(), kEndRecordSize)) return std::nullopt;
    const uint32_t size = ReadLittle32(end, 12).value_or(0);
    if (size > record) return std::nullopt;
    return CentralDirectoryLocation{{record - static_cast<int64_t>(size), record},
                                    ReadLittle32(end, 16).value_or(0)};
}

std::optional<int64_t> CountDirectoryEntries(HostFileStream& stream, const FileSpan& span) {
    std::vector<uint8_t> block;
    int64_t blockStart = span.begin;  // the file offset of block[0]
    int64_t count = 0;
    int64_t at = span.begin;
    while (at < span.end) {
        if (span.end - at < kDirectoryHeaderSize) return std::nullopt;
        if (at + kDirectoryHeaderSize > blockStart + static_cast<int64_t>(block.size())) {
            block.resize(static_cast<size_t>(std::min(kWalkBlock, span.end - at)));
            blockStart = at;
            if (!stream.ReadAt(at, block.data(), static_cast<int64_t>(block.size()))) {
                return std::nullopt;
            }
        }
        const std::span<const uint8_t> header(&block[static_cast<size_t>(at - blockStart)],
                                              kDirectoryHeaderSize);
        if (ReadLittle32(header, 0) != kDirectoryHeaderSignature) return std::nullopt;
        at += kDirectoryHeaderSize + ReadLittle16(header, 28).value_or(0) +
              ReadLittle16(header, 30).value_or(0) + ReadLittle16(header, 32).value_or(0);
        ++count;
    }
    if (at != span.end) return std::nullopt;
    return count;
}

}  // namespace setup
