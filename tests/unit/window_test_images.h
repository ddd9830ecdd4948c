// Tiny image files built in the tests: headers that are right, with bodies just big
// enough for the header readers (no decoder looks at them natively).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace setup::test_images {

inline void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline void PutBe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// An .ico file with one entry per (width, height); each image is `imageSize` zero bytes.
inline std::vector<uint8_t> IconFile(std::initializer_list<std::pair<int, int>> sizes,
                                     uint32_t imageSize = 40) {
    std::vector<uint8_t> out;
    PutLe(out, 0, 2);
    PutLe(out, 1, 2);
    PutLe(out, static_cast<uint32_t>(sizes.size()), 2);
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(sizes.size());
    for (auto [w, h] : sizes) {
        out.push_back(static_cast<uint8_t>(w == 256 ? 0 : w));
        out.push_back(static_cast<uint8_t>(h == 256 ? 0 : h));
        out.push_back(0);
        out.push_back(0);
        PutLe(out, 1, 2);
        PutLe(out, 32, 2);
        PutLe(out, imageSize, 4);
        PutLe(out, offset, 4);
        offset += imageSize;
    }
    out.resize(offset, 0);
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
