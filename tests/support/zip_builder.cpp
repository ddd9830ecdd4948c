#include "zip_builder.h"

#include <zlib.h>

namespace setup::testing {

namespace {

void Add16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void Add32(std::string& s, uint32_t v) {
    Add16(s, v & 0xFFFF);
    Add16(s, v >> 16);
}

}  // namespace

void PutLittle16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}

void PutLittle32(std::string& s, size_t at, uint32_t v) {
    PutLittle16(s, at, static_cast<uint16_t>(v & 0xFFFF));
    PutLittle16(s, at + 2, static_cast<uint16_t>(v >> 16));
}

uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second) {
    const uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | month << 5 | day);
    const uint32_t time = static_cast<uint32_t>(hour << 11 | minute << 5 | second / 2);
    return date << 16 | time;
}

std::string ExtraBlock(uint16_t id, const std::string& data) {
    std::string block;
    Add16(block, id);
    Add16(block, static_cast<uint32_t>(data.size()));
    return block + data;
}

std::string UnicodePathBlock(uint32_t nameCrc, const std::string& utf8, uint8_t version) {
    std::string data(1, static_cast<char>(version));
    Add32(data, nameCrc);
    return ExtraBlock(0x7075, data + utf8);
}

std::string UtBlock(uint8_t flags, const std::vector<int32_t>& times) {
    std::string data(1, static_cast<char>(flags));
    for (int32_t t : times) Add32(data, static_cast<uint32_t>(t));
    return ExtraBlock(0x5455, data);
}

std::string Deflate(const std::string& data, int level) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

uint32_t Crc32(const std::string& data) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string BuildZip(const std::vector<TestMember>& members, const ZipLayout& layout) {
    std::string body;  // offsets count from the archive's start, after any prefix
    std::string central;
    for (const TestMember& m : members) {
        const std::string stored = m.storedBytes   ? *m.storedBytes
                                   : m.method == 8 ? Deflate(m.data)
                                                   : m.data;
        const uint32_t crc = m.crc.value_or(Crc32(m.data));
        const uint32_t csize = m.compressedSize.value_or(static_cast<uint32_t>(stored.size()));
        const uint32_t usize = m.uncompressedSize.value_or(static_cast<uint32_t>(m.data.size()));
        const auto offset = static_cast<uint32_t>(body.size());

        std::string local;
        Add32(local, 0x04034B50);
        Add16(local, 20);
        Add16(local, m.flags);
        Add16(local, m.method);
        Add32(local, m.dosDateTime);
        Add32(local, crc);
        Add32(local, csize);
        Add32(local, usize);
        Add16(local, static_cast<uint32_t>(m.name.size()));
        Add16(local, static_cast<uint32_t>(m.localExtra.size()));
        if (m.patchLocalHeader) m.patchLocalHeader(local);
        body += local + m.name + m.localExtra + stored;

        Add32(central, 0x02014B50);
        Add16(central, m.madeBy);
        Add16(central, 20);
        Add16(central, m.flags);
        Add16(central, m.method);
        Add32(central, m.dosDateTime);
        Add32(central, crc);
        Add32(central, csize);
        Add32(central, usize);
        Add16(central, static_cast<uint32_t>(m.name.size()));
        Add16(central, static_cast<uint32_t>(m.centralExtra.size()));
        Add16(central, 0);  // comment length
        Add16(central, 0);  // disk number
        Add16(central, 0);  // internal attributes
        Add32(central, m.external);
        Add32(central, offset);
        central += m.name + m.centralExtra;
    }
    const uint32_t count =
        layout.entryCountOverride.value_or(static_cast<uint16_t>(members.size()));
    std::string end;
    Add32(end, 0x06054B50);
    Add16(end, 0);
    Add16(end, 0);
    Add16(end, count);
    Add16(end, count);
    Add32(end, static_cast<uint32_t>(central.size()));
    Add32(end, static_cast<uint32_t>(body.size()));
    Add16(end, 0);
    return layout.prefix + body + central + end;
}

std::vector<Zip64SizeCase> Zip64SizeCases() {
    constexpr uint64_t kFourGiB = uint64_t{1} << 32;
    constexpr uint32_t kMarker = 0xFFFFFFFF;
    // The block holds the marked sizes in order, uncompressed first.
    const auto member = [](uint32_t compressed, uint32_t uncompressed,
                           const std::vector<uint64_t>& block) {
        TestMember m = TestMember::File("big.bin", "x");
        m.compressedSize = compressed;
        m.uncompressedSize = uncompressed;
        if (!block.empty()) {
            std::string data;
            for (uint64_t value : block) {
                Add32(data, static_cast<uint32_t>(value));
                Add32(data, static_cast<uint32_t>(value >> 32));
            }
            m.localExtra = m.centralExtra = ExtraBlock(0x0001, data);
        }
        return BuildZip({m});
    };
    return {
        {"4 GiB, compressed to 4 GiB - 1, both in the block",
         member(kMarker, kMarker, {kFourGiB, kMarker}), true, kMarker, kFourGiB},
        {"4 GiB - 1 both, in the block", member(kMarker, kMarker, {kMarker, kMarker}), true,
         kMarker, kMarker},
        {"only the compressed size marked, 4 GiB - 1 in the block",
         member(kMarker, 5000, {kMarker}), true, kMarker, 5000},
        {"only the uncompressed size marked, 4 GiB - 1 in the block",
         member(1000, kMarker, {kMarker}), true, 1000, kMarker},
        {"marked, without a zip64 block", member(1000, kMarker, {}), false},
        {"both marked, the block holding one size", member(kMarker, kMarker, {kMarker}), false},
    };
}

}  // namespace setup::testing
