// Tiny image files built in the tests. Icons are complete; the picture headers have
// bodies just big enough for the header readers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace setup::test_images {

inline void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline void PutBe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// One icon image: a 32-bit device-independent bitmap of one colour (0xAARRGGBB) with its
// doubled height and an all-zero mask.
inline std::vector<uint8_t> IconImage(int width, int height, uint32_t argb) {
    std::vector<uint8_t> out;
    PutLe(out, 40, 4);
    PutLe(out, static_cast<uint32_t>(width), 4);
    PutLe(out, static_cast<uint32_t>(2 * height), 4);
    PutLe(out, 1, 2);
    PutLe(out, 32, 2);
    out.resize(40, 0);
    for (int i = 0; i < width * height; ++i) PutLe(out, argb, 4);
    out.resize(out.size() + static_cast<size_t>((width + 31) / 32 * 4 * height), 0);
    return out;
}

// An .ico file with one image per (width, height), each of its own colour.
inline std::vector<uint8_t> IconFile(std::initializer_list<std::pair<int, int>> sizes) {
    std::vector<std::vector<uint8_t>> images;
    uint32_t colour = 0xFF2040C0;
    for (auto [w, h] : sizes) images.push_back(IconImage(w, h, colour += 0x00100000));
    std::vector<uint8_t> out;
    PutLe(out, 0, 2);
    PutLe(out, 1, 2);
    PutLe(out, static_cast<uint32_t>(sizes.size()), 2);
    auto offset = static_cast<uint32_t>(6 + 16 * sizes.size());
    size_t i = 0;
    for (auto [w, h] : sizes) {
        out.push_back(static_cast<uint8_t>(w == 256 ? 0 : w));
        out.push_back(static_cast<uint8_t>(h == 256 ? 0 : h));
        out.push_back(0);
        out.push_back(0);
        PutLe(out, 1, 2);
        PutLe(out, 32, 2);
        PutLe(out, static_cast<uint32_t>(images[i].size()), 4);
        PutLe(out, offset, 4);
        offset += static_cast<uint32_t>(images[i].size());
        ++i;
    }
    for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
    return out;
}

inline std::vector<uint8_t> PngHeader(uint32_t width, uint32_t height) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PutBe(out, 13, 4);
    PutBe(out, 0x49484452, 4);  // IHDR
    PutBe(out, width, 4);
    PutBe(out, height, 4);
    out.insert(out.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    return out;
}

inline std::vector<uint8_t> BmpHeader(int32_t width, int32_t height) {
    std::vector<uint8_t> out = {'B', 'M'};
    PutLe(out, 54, 4);
    PutLe(out, 0, 4);
    PutLe(out, 54, 4);
    PutLe(out, 40, 4);
    PutLe(out, static_cast<uint32_t>(width), 4);
    PutLe(out, static_cast<uint32_t>(height), 4);
    PutLe(out, 1, 2);
    PutLe(out, 24, 2);
    out.resize(54, 0);
    return out;
}

// SOI, an APP0 segment, a DHT segment (not a frame), then the frame header `sof`.
inline std::vector<uint8_t> JpegHeader(uint8_t sof, uint16_t width, uint16_t height) {
    std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xE0};
    PutBe(out, 16, 2);
    out.insert(out.end(), {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    out.insert(out.end(), {0xFF, 0xC4});
    PutBe(out, 4, 2);
    out.insert(out.end(), {0x00, 0x00});
    out.insert(out.end(), {0xFF, sof});
    PutBe(out, 11, 2);
    out.push_back(8);
    PutBe(out, height, 2);
    PutBe(out, width, 2);
    out.insert(out.end(), {1, 1, 0x11, 0});
    return out;
}

}  // namespace setup::test_images
