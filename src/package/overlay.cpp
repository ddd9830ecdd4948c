#include "package/overlay.h"

#include <algorithm>
#include <limits>

#include "package/package_format.h"

namespace setup {

namespace {

// Offsets inside the headers, as the PE/COFF format fixes them.
constexpr int64_t kDosHeaderSize = 64;
constexpr int64_t kPeHeaderOffsetField = 0x3C;
constexpr int64_t kPeSignatureSize = 4;
constexpr int64_t kCoffHeaderSize = 20;
constexpr int64_t kSectionCountField = 2;  // in the COFF header
constexpr int64_t kOptionalHeaderSizeField = 16;
constexpr int64_t kSectionHeaderSize = 40;
constexpr int64_t kRawDataSizeField = 16;  // in a section header
constexpr int64_t kRawDataPointerField = 20;

// Bounds-checked little-endian reads; nullopt past the end.
class Reader {
  public:
    explicit Reader(const ByteBlock& bytes) : bytes_(bytes) {}

    std::optional<uint32_t> U16(int64_t offset) const { return Read(offset, 2); }
    std::optional<uint32_t> U32(int64_t offset) const { return Read(offset, 4); }
    bool Has(int64_t offset, int64_t count) const {
        return offset >= 0 && count >= 0 && offset <= bytes_.size() &&
               count <= bytes_.size() - offset;
    }

  private:
    std::optional<uint32_t> Read(int64_t offset, int count) const {
        if (!Has(offset, count)) return std::nullopt;
        uint32_t value = 0;
        for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes_.data()[offset + i];
        return value;
    }

    const ByteBlock& bytes_;
};

}  // namespace

std::optional<int64_t> PeImageEnd(const ByteBlock& image) {
    const Reader in(image);
    if (!in.Has(0, kDosHeaderSize) || image.data()[0] != 'M' || image.data()[1] != 'Z') {
        return std::nullopt;
    }
    const auto peOffset = in.U32(kPeHeaderOffsetField);
    if (!peOffset) return std::nullopt;
    const int64_t pe = *peOffset;
    if (!in.Has(pe, kPeSignatureSize + kCoffHeaderSize)) return std::nullopt;
    const uint8_t* signature = image.data() + pe;
    if (signature[0] != 'P' || signature[1] != 'E' || signature[2] != 0 || signature[3] != 0) {
        return std::nullopt;
    }
    const int64_t coff = pe + kPeSignatureSize;
    const auto sectionCount = in.U16(coff + kSectionCountField);
    const auto optionalHeaderSize = in.U16(coff + kOptionalHeaderSizeField);
    if (!sectionCount || !optionalHeaderSize) return std::nullopt;

    const int64_t sectionTable = coff + kCoffHeaderSize + *optionalHeaderSize;
    const int64_t sectionTableEnd = sectionTable + *sectionCount * kSectionHeaderSize;
    if (!in.Has(sectionTable, sectionTableEnd - sectionTable)) return std::nullopt;

    int64_t end = sectionTableEnd;
    for (int64_t header = sectionTable; header < sectionTableEnd; header += kSectionHeaderSize) {
        const int64_t rawSize = *in.U32(header + kRawDataSizeField);
        const int64_t rawPointer = *in.U32(header + kRawDataPointerField);
        if (rawSize == 0) continue;  // uninitialised data only: nothing in the file
        if (!in.Has(rawPointer, rawSize)) return std::nullopt;
        end = std::max(end, rawPointer + rawSize);
    }
    return end;
}

std::optional<ByteBlock> FindOverlayPackage(const ByteBlock& image) {
    const auto end = PeImageEnd(image);
    if (!end) return std::nullopt;
    const Reader in(image);
    const auto formatWord = in.U32(*end);
    const auto count = in.U32(*end + 4);
    if (!formatWord || !count || *formatWord != package_format::kOverlayFormatWord) {
        return std::nullopt;
    }
    const int64_t start = *end + package_format::kOverlayHeaderSize;
    if (*count > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
        !in.Has(start, *count)) {
        return std::nullopt;
    }
    return image.Slice(static_cast<int32_t>(start), static_cast<int32_t>(*count));
}

}  // namespace setup
