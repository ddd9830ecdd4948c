// Reading the headers of the image files a window is given: the directory of an .ico file
// and the format and size of a BMP, PNG or JPEG picture. No pixels are decoded here; the
// run times use these to refuse a damaged block before handing it to a decoder, and the
// headless run time to know what a real one would show.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace setup {

struct IconImageEntry {
    int32_t width = 0;  // 256 where the file says 0
    int32_t height = 0;
    int32_t colorCount = 0;
    int32_t planes = 0;
    int32_t bitCount = 0;
    uint32_t size = 0;    // bytes of the image
    uint32_t offset = 0;  // from the start of the file
};

// The entries of an .ico file, each image checked to lie inside the file. nullopt when
// the header is not an icon file's, it holds no image, or an image runs past the end.
std::optional<std::vector<IconImageEntry>> ReadIconDirectory(std::span<const uint8_t> file);

// True when the image of one entry is a PNG file, or a device-independent bitmap (as
// icons hold them: doubled height for the colour and mask rows) whose rows all lie inside
// the entry's bytes.
bool IconImageFits(std::span<const uint8_t> image);
// The directory reads and every image fits.
bool IconFileIsSound(std::span<const uint8_t> file);

enum class PictureFormat { Unknown, Bmp, Png, Jpeg };

struct PictureHeader {
    PictureFormat format = PictureFormat::Unknown;
    int32_t width = 0;
    int32_t height = 0;  // positive also for a bottom-up BMP
};

// Format and size from the header; Unknown with size 0 when the bytes are none of the
// three formats or the header is cut short.
PictureHeader ReadPictureHeader(std::span<const uint8_t> file);

}  // namespace setup
