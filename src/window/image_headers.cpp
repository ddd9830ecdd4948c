/*
 * Reads the kind and pixel size of BMP, PNG and JPEG pictures from their leading bytes without
 * decoding pixels, and checks an .ico file's directory and images against the file's length.
 * ReadPictureHeader picks one of three format readers by signature. Each reader returns the
 * default PictureHeader (Unknown, 0 x 0) on any short, malformed or non-positive header.
 * IconFileIsSound runs ReadIconDirectory and then IconImageFits on each entry's bytes, so every
 * range is checked before a subspan is taken. Big-endian fields are read by hand here;
 * little-endian ones go through the ReadLittle helpers, where a missing value becomes 0.
 */
#include "window/image_headers.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "text/little_endian.h"

namespace setup {
namespace {

// Big-endian readers for PNG and JPEG fields; the caller must already know that at + 1 (or at + 3)
// lies inside the span.
uint32_t Be16(std::span<const uint8_t> b, size_t at) { return (b[at] << 8) | b[at + 1]; }
uint32_t Be32(std::span<const uint8_t> b, size_t at) {
    // The top byte is widened to uint32_t before the shift by 24, so a byte of 0x80 or more is not
    // shifted into the sign bit of an int.
    return (static_cast<uint32_t>(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

PictureHeader BmpHeader(std::span<const uint8_t> file) {
    // BITMAPFILEHEADER (14 bytes), then an info header whose first field is its size.
    if (file.size() < 26) return {};
    // The 26-byte minimum covers the size field at 14 and both 32-bit dimensions at 18 and 22; a
    // 12-byte core header holds 16-bit dimensions at 18 and 20 instead.
    uint32_t infoSize = ReadLittle32(file, 14).value_or(0);
    int64_t width = 0;
    int64_t height = 0;
    if (infoSize == 12) {  // BITMAPCOREHEADER
        width = ReadLittle16(file, 18).value_or(0);
        height = ReadLittle16(file, 20).value_or(0);
    } else if (infoSize >= 40 && file.size() >= 30) {
        width = static_cast<int32_t>(ReadLittle32(file, 18).value_or(0));
        height = static_cast<int32_t>(ReadLittle32(file, 22).value_or(0));
    } else {
        return {};
    }
    // A negative BMP height marks bottom-up rows, so its magnitude is the row count: -300 becomes
    // 300. Holding it in int64_t lets llabs of INT32_MIN give 2147483648, which the next check
    // refuses instead of overflowing.
    height = std::llabs(height);
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return {};
    return {PictureFormat::Bmp, static_cast<int32_t>(width), static_cast<int32_t>(height)};
}

PictureHeader PngHeader(std::span<const uint8_t> file) {
    // Signature, then the IHDR chunk: length, type, width, height.
    if (file.size() < 24 || Be32(file, 12) != 0x49484452) return {};
    // Width and height follow the 8-byte signature, the 4-byte chunk length and the 4-byte chunk
    // type at 12. Values above INT32_MAX are refused because PictureHeader stores int32_t.
    uint32_t width = Be32(file, 16);
    uint32_t height = Be32(file, 20);
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return {};
    return {PictureFormat::Png, static_cast<int32_t>(width), static_cast<int32_t>(height)};
}

PictureHeader JpegHeader(std::span<const uint8_t> file) {
    // Walk the marker segments up to the first start-of-frame.
    size_t at = 2;
    // Starts after the 2-byte start marker that ReadPictureHeader matched. The at + 4 bound keeps
    // the marker and its 2-byte length readable in every round.
    while (at + 4 <= file.size()) {
        if (file[at] != 0xFF) return {};
        uint8_t marker = file[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // These markers have no length field and are stepped over by their 2 bytes alone.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return {};  // no frame before the scan
        // The length counts its own 2 bytes but not the marker, hence the step of 2 + length
        // below; a length under 2 cannot even hold itself.
        uint32_t length = Be16(file, at + 2);
        if (length < 2) return {};
        // Start-of-frame markers are C0 to CF, except C4, C8 and CC, which are other segment kinds
        // in that range.
        bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // A frame segment holds the precision at at + 4, the height at at + 5 and the width at
            // at + 7. For example, FF C0 00 11 08 01 2C 00 5E gives height 300 and width 94.
            if (length < 7 || at + 9 > file.size()) return {};
            int32_t height = static_cast<int32_t>(Be16(file, at + 5));
            int32_t width = static_cast<int32_t>(Be16(file, at + 7));
            if (width == 0 || height == 0) return {};
            return {PictureFormat::Jpeg, width, height};
        }
        at += 2 + length;
    }
    return {};
}

}  // namespace

std::optional<std::vector<IconImageEntry>> ReadIconDirectory(std::span<const uint8_t> file) {
    // ICONDIR: reserved 0, type 1, count; then 16-byte entries.
    if (file.size() < 6 || ReadLittle16(file, 0) != 0 || ReadLittle16(file, 2) != 1) {
        return std::nullopt;
    }
    // The count is at most 65535, so 6 + 16 * count cannot overflow size_t, and the check places
    // every entry inside the file before the loop reads it.
    uint32_t count = ReadLittle16(file, 4).value_or(0);
    if (count == 0 || file.size() < 6 + 16 * static_cast<size_t>(count)) return std::nullopt;
    std::vector<IconImageEntry> entries;
    for (uint32_t i = 0; i < count; ++i) {
        size_t at = 6 + 16 * static_cast<size_t>(i);
        IconImageEntry entry;
        // A stored 0 stands for 256 pixels in either dimension.
        entry.width = file[at] == 0 ? 256 : file[at];
        entry.height = file[at + 1] == 0 ? 256 : file[at + 1];
        entry.colorCount = file[at + 2];
        entry.planes = static_cast<int32_t>(ReadLittle16(file, at + 4).value_or(0));
        entry.bitCount = static_cast<int32_t>(ReadLittle16(file, at + 6).value_or(0));
        entry.size = ReadLittle32(file, at + 8).value_or(0);
        entry.offset = ReadLittle32(file, at + 12).value_or(0);
        // Checking offset against the file size first keeps size() - offset from wrapping.
        // Together the tests keep offset + size inside the file, which IconFileIsSound and
        // IconFromFile rely on when they take the image's bytes.
        if (entry.size == 0 || entry.offset > file.size() ||
            entry.size > file.size() - entry.offset) {
            return std::nullopt;
        }
        entries.push_back(entry);
    }
    return entries;
}

bool IconImageFits(std::span<const uint8_t> image) {
    static constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // An image stored as PNG passes only when PngHeader finds a valid header chunk with positive
    // dimensions.
    if (image.size() >= 24 && std::equal(kPngSignature, kPngSignature + 8, image.begin())) {
        return PngHeader(image).format == PictureFormat::Png;
    }
    if (image.size() < 40) return false;
    // Otherwise the image is read as a bitmap info header: its size at 0, the width at 4, the
    // doubled height (colour rows plus mask rows) at 8, the bit count at 14 and the colours used
    // at 32.
    uint32_t headerSize = ReadLittle32(image, 0).value_or(0);
    auto width = static_cast<int32_t>(ReadLittle32(image, 4).value_or(0));
    auto doubledHeight = static_cast<int32_t>(ReadLittle32(image, 8).value_or(0));
    uint32_t bitCount = ReadLittle16(image, 14).value_or(0);
    uint32_t colorsUsed = ReadLittle32(image, 32).value_or(0);
    if (headerSize < 40 || headerSize > image.size() || width <= 0 || width > 256 ||
        doubledHeight <= 0 || doubledHeight > 512) {
        return false;
    }
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 &&
        bitCount != 32) {
        return false;
    }
    // Only 8 bits or fewer per pixel have a palette; a colorsUsed of 0 means the full 2^bitCount
    // entries, and more than 256 are refused.
    uint64_t colors = bitCount <= 8 ? (colorsUsed != 0 ? colorsUsed : 1u << bitCount) : 0;
    if (colors > 256) return false;
    uint64_t height = static_cast<uint64_t>(doubledHeight) / 2;
    // Rows are padded to 4-byte multiples. A 32 x 64 entry at 4 bits has height 32, a colour row
    // of (128 + 31) / 32 * 4 = 16 bytes and a mask row of 4, so it needs 40 + 16 * 4 + 20 * 32 =
    // 744 bytes.
    uint64_t colorRow = (static_cast<uint64_t>(width) * bitCount + 31) / 32 * 4;
    uint64_t maskRow = (static_cast<uint64_t>(width) + 31) / 32 * 4;
    return headerSize + colors * 4 + (colorRow + maskRow) * height <= image.size();
}

bool IconFileIsSound(std::span<const uint8_t> file) {
    auto entries = ReadIconDirectory(file);
    if (!entries) return false;
    for (const IconImageEntry& entry : *entries) {
        // ReadIconDirectory has already placed each offset and size inside file, so the subspan is
        // in range.
        if (!IconImageFits(file.subspan(entry.offset, entry.size))) return false;
    }
    return true;
}

PictureHeader ReadPictureHeader(std::span<const uint8_t> file) {
    static constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // BMP is matched by its two letters, PNG by the full 8-byte signature and JPEG by FF D8 FF.
    // Anything else, or a buffer shorter than its signature, is Unknown.
    if (file.size() >= 2 && file[0] == 'B' && file[1] == 'M') return BmpHeader(file);
    if (file.size() >= 8 && std::equal(kPngSignature, kPngSignature + 8, file.begin())) {
        return PngHeader(file);
    }
    if (file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF) {
        return JpegHeader(file);
    }
    return {};
}

}  // namespace setup
