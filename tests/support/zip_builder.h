// A small ZIP writer for tests, byte by byte, so that a test can make every kind of
// archive: well-formed ones and ones with a broken header, a foreign method, the
// encryption flag, a lying size or a chosen extra field.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace setup::testing {

// MS-DOS date (upper 16 bits) and time (lower 16 bits).
uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second);

// An extended-timestamp block ("UT") with the given flags and times, in this order.
std::string UtBlock(uint8_t flags, const std::vector<int32_t>& times);
// Any extra-field block.
std::string ExtraBlock(uint16_t id, const std::string& data);
// An Info-ZIP Unicode Path block (0x7075): version, the CRC-32 of the stored name, the name
// in UTF-8.
std::string UnicodePathBlock(uint32_t nameCrc, const std::string& utf8, uint8_t version = 1);

struct TestMember {
    std::string name;
    std::string data;          // the member's content before compression
    uint16_t method = 8;       // 0 stores, 8 deflates; any other value stores data as is
    uint16_t flags = 0;        // general-purpose flags, in both headers
    uint32_t external = 0x20;  // external attributes (default: MS-DOS archive bit)
    uint16_t madeBy = 20;      // version made by (upper byte: host system)
    uint32_t dosDateTime = DosDateTime(2021, 6, 15, 12, 0, 0);
    std::string localExtra;
    std::string centralExtra;
    // Overrides for lying archives; applied to both headers unless said otherwise.
    std::optional<std::string> storedBytes;  // the bytes after the local header
    std::optional<uint32_t> crc;
    std::optional<uint32_t> compressedSize;
    std::optional<uint32_t> uncompressedSize;
    // Last say over the 30-byte local header (offsets as APPNOTE gives them).
    std::function<void(std::string& header)> patchLocalHeader;

    static TestMember File(std::string name, std::string data) {
        TestMember m;
        m.name = std::move(name);
        m.data = std::move(data);
        return m;
    }
    static TestMember Folder(std::string name) {
        TestMember m;
        m.name = std::move(name);
        m.method = 0;
        m.external = 0x10;
        return m;
    }
};

struct ZipLayout {
    std::string prefix;                          // bytes before the archive (an SFX stub)
    std::optional<uint16_t> entryCountOverride;  // what the end record claims
};

std::string BuildZip(const std::vector<TestMember>& members, const ZipLayout& layout = {});

// Archives of one deflated member whose 32-bit size fields hold 0xFFFFFFFF, the zip64
// marker, and whose zip64 block may hold that same value as a true size (4 GiB - 1): the
// reader must give the same record on every platform, or refuse it on every one. The data
// is a byte: the records are read, never the data.
struct Zip64SizeCase {
    const char* what;
    std::string archive;
    bool readable;  // else refused as a damaged entry
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
};
std::vector<Zip64SizeCase> Zip64SizeCases();

// Raw deflate of data (no zlib header), as ZIP members carry it.
std::string Deflate(const std::string& data, int level = 6);
uint32_t Crc32(const std::string& data);

void PutLittle16(std::string& s, size_t at, uint16_t v);
void PutLittle32(std::string& s, size_t at, uint32_t v);

}  // namespace setup::testing
