#include "package/overlay.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>

#include "package/package_format.h"
#include "text/little_endian.h"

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

// Header bytes read through views of the image, one at a time, kept while reads fall inside
// it: the headers are a few kilobytes at the start of the file.
constexpr int32_t kHeaderView = 64 * 1024;

// Bounds-checked little-endian reads; nullopt past the end.
class Reader {
  public:
    explicit Reader(FileImage& image) : image_(image) {}

    std::optional<uint32_t> U16(int64_t offset) { return ReadLittle16(Field(offset, 2), 0); }
    std::optional<uint32_t> U32(int64_t offset) { return ReadLittle32(Field(offset, 4), 0); }
    bool Has(int64_t offset, int64_t count) const {
        return offset >= 0 && count >= 0 && offset <= image_.Size() &&
               count <= image_.Size() - offset;
    }
    // The bytes [offset, offset + count), count small; null past the end.
    const uint8_t* Bytes(int64_t offset, int32_t count) {
        if (!Has(offset, count)) return nullptr;
        if (offset < viewOffset_ || offset + count > viewOffset_ + view_.size()) {
            const auto length = static_cast<int32_t>(
                std::min<int64_t>(std::max(kHeaderView, count), image_.Size() - offset));
            view_ = image_.View(offset, length);
            viewOffset_ = offset;
            if (view_.size() < count) return nullptr;
        }
        return view_.data() + (offset - viewOffset_);
    }

  private:
    // The bytes [offset, offset + count); none past the end.
    std::span<const uint8_t> Field(int64_t offset, int32_t count) {
        const uint8_t* bytes = Bytes(offset, count);
        if (bytes == nullptr) return {};
        return {bytes, static_cast<size_t>(count)};
    }

    FileImage& image_;
    ByteBlock view_;
    int64_t viewOffset_ = 0;
};

}  // namespace

std::optional<int64_t> PeImageEnd(FileImage& image) {
    Reader in(image);
    const uint8_t* magic = in.Bytes(0, kDosHeaderSize);
    if (magic == nullptr || magic[0] != 'M' || magic[1] != 'Z') return std::nullopt;
    const auto peOffset = in.U32(kPeHeaderOffsetField);
    if (!peOffset) return std::nullopt;
    const int64_t pe = *peOffset;
    const uint8_t* signature = in.Bytes(pe, kPeSignatureSize + kCoffHeaderSize);
    if (signature == nullptr || signature[0] != 'P' || signature[1] != 'E' || signature[2] != 0 ||
        signature[3] != 0) {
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
        const auto rawSize = in.U32(header + kRawDataSizeField);
        const auto rawPointer = in.U32(header + kRawDataPointerField);
        if (!rawSize || !rawPointer) return std::nullopt;
        if (*rawSize == 0) continue;  // uninitialised data only: nothing in the file
        if (!in.Has(*rawPointer, *rawSize)) return std::nullopt;
        end = std::max<int64_t>(end, int64_t{*rawPointer} + *rawSize);
    }
    return end;
}

std::optional<int64_t> PeImageEnd(const ByteBlock& image) {
    MemoryImage memory(image);
    return PeImageEnd(memory);
}

std::optional<OverlaySpan> FindOverlayPackage(FileImage& image) {
    return FindOverlay(image, package_format::kOverlayFormatWord);
}

std::optional<OverlaySpan> FindOverlay(FileImage& image, uint32_t wantedFormatWord) {
    const auto end = PeImageEnd(image);
    if (!end) return std::nullopt;
    Reader in(image);
    const auto formatWord = in.U32(*end);
    const auto count = in.U32(*end + 4);
    if (!formatWord || !count || *formatWord != wantedFormatWord) return std::nullopt;
    const int64_t start = *end + package_format::kOverlayHeaderSize;
    if (!in.Has(start, *count)) return std::nullopt;
    const int64_t room = image.Size() - start;
    constexpr int64_t kWrap = int64_t{1} << 32;
    const std::string_view tag = package_format::kCheckEnd;
    const auto tagLength = static_cast<int32_t>(tag.size());
    for (int64_t size = *count; size <= room; size += kWrap) {
        if (size < tagLength) continue;
        const uint8_t* last = in.Bytes(start + size - tagLength, tagLength);
        if (last != nullptr && std::memcmp(last, tag.data(), tag.size()) == 0) {
            return OverlaySpan{start, size};
        }
    }
    return OverlaySpan{start, *count};
}

std::optional<ByteBlock> FindOverlayPackage(const ByteBlock& image) {
    MemoryImage memory(image);
    const auto span = FindOverlayPackage(memory);
    if (!span) return std::nullopt;
    return image.Slice(static_cast<int32_t>(span->offset), static_cast<int32_t>(span->size));
}

std::optional<int64_t> SignatureEntryOffset(FileImage& image) {
    constexpr int64_t kOptionalHeaderMagicPe32Plus = 0x20B;
    constexpr int64_t kDataDirectoriesPe32 = 96;
    constexpr int64_t kDataDirectoriesPe32Plus = 112;
    constexpr int64_t kDirectoryCountPe32 = 92;
    constexpr int64_t kDirectoryCountPe32Plus = 108;
    constexpr int64_t kSignatureDirectory = 4;
    constexpr int64_t kDirectoryEntrySize = 8;
    if (!PeImageEnd(image)) return std::nullopt;
    Reader in(image);
    const auto peOffset = in.U32(kPeHeaderOffsetField);
    if (!peOffset) return std::nullopt;
    const int64_t optional = int64_t{*peOffset} + kPeSignatureSize + kCoffHeaderSize;
    const auto optionalSize =
        in.U16(int64_t{*peOffset} + kPeSignatureSize + kOptionalHeaderSizeField);
    const auto magic = in.U16(optional);
    if (!optionalSize || !magic) return std::nullopt;
    constexpr int64_t kOptionalHeaderMagicPe32 = 0x10B;
    if (*magic != kOptionalHeaderMagicPe32 && *magic != kOptionalHeaderMagicPe32Plus) {
        return std::nullopt;
    }
    const bool plus = *magic == kOptionalHeaderMagicPe32Plus;
    const auto count = in.U32(optional + (plus ? kDirectoryCountPe32Plus : kDirectoryCountPe32));
    if (!count || *count <= kSignatureDirectory) return std::nullopt;
    const int64_t entry = optional + (plus ? kDataDirectoriesPe32Plus : kDataDirectoriesPe32) +
                          kSignatureDirectory * kDirectoryEntrySize;
    if (entry + kDirectoryEntrySize > optional + *optionalSize) return std::nullopt;
    return entry;
}

std::optional<std::string> ImageWithoutSignature(FileImage& stub) {
    const auto end = PeImageEnd(stub);
    if (!end || *end <= 0 || *end > FileImage::kMaxView) return std::nullopt;
    const ByteBlock image = stub.View(0, static_cast<int32_t>(*end));
    if (image.size() != *end) return std::nullopt;
    std::string bytes(image.view());
    if (const auto entry = SignatureEntryOffset(stub); entry && *entry + 8 <= *end) {
        std::memset(bytes.data() + *entry, 0, 8);
    }
    if (stub.ReadFailure().kind != FailureKind::None) return std::nullopt;
    return bytes;
}

}  // namespace setup
