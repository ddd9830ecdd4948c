// Tiny PE images for tests of the package overlay: the headers a loader reads to find the
// end of the image, nothing runnable.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace setup::testing {

struct FakeSection {
    uint32_t rawPointer;
    uint32_t rawSize;
};

inline void PutLittleEndian(std::string& bytes, size_t offset, uint32_t value, int width) {
    if (offset > bytes.size() || bytes.size() - offset < static_cast<size_t>(width)) return;
    for (int i = 0; i < width; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

inline std::string LittleEndian32(uint32_t value) {
    std::string bytes(4, '\0');
    PutLittleEndian(bytes, 0, value, 4);
    return bytes;
}

// Offsets of the fields the overlay finder reads.
inline constexpr size_t kFakePeOffset = 0x80;
inline constexpr size_t kFakeOptionalHeaderSize = 0xF0;
inline constexpr size_t kFakeSectionTable = kFakePeOffset + 4 + 20 + kFakeOptionalHeaderSize;

// DOS header, "PE\0\0", COFF header, an empty optional header and the section table; the file
// runs to the end of the furthest section that has raw data, its raw data filled with a
// recognisable pattern.
inline std::string FakePeImage(const std::vector<FakeSection>& sections = {{0x400, 0x600}}) {
    size_t end = kFakeSectionTable + 40 * sections.size();
    for (const FakeSection& s : sections) {
        if (s.rawSize != 0) end = std::max<size_t>(end, size_t{s.rawPointer} + s.rawSize);
    }
    std::string image(end, '\0');
    for (size_t i = kFakeSectionTable + 40 * sections.size(); i < end; ++i) {
        image[i] = static_cast<char>(0xC3 ^ (i & 0xFF));
    }
    image[0] = 'M';
    image[1] = 'Z';
    PutLittleEndian(image, 0x3C, kFakePeOffset, 4);
    image.replace(kFakePeOffset, 4, std::string_view("PE\0\0", 4));
    const size_t coff = kFakePeOffset + 4;
    PutLittleEndian(image, coff, 0x8664, 2);  // x86-64
    PutLittleEndian(image, coff + 2, static_cast<uint32_t>(sections.size()), 2);
    PutLittleEndian(image, coff + 16, kFakeOptionalHeaderSize, 2);
    for (size_t i = 0; i < sections.size(); ++i) {
        const size_t header = kFakeSectionTable + 40 * i;
        image.replace(header, 5, ".sect");
        PutLittleEndian(image, header + 16, sections[i].rawSize, 4);
        PutLittleEndian(image, header + 20, sections[i].rawPointer, 4);
    }
    return image;
}

// stub + overlay: the format word 1, the package's size, the package.
inline std::string WithOverlay(const std::string& stub, std::string_view package) {
    return stub + LittleEndian32(1) + LittleEndian32(static_cast<uint32_t>(package.size())) +
           std::string(package);
}

}  // namespace setup::testing
