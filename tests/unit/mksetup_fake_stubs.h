// Stubs for tests of where mksetup finds its stub and what it says about it: fake PE images
// that carry a machine and, when asked, a version resource, as the real stubs do.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "fake_pe_image.h"

namespace setup::testing {

inline constexpr uint16_t kMachineI386 = 0x014C;
inline constexpr uint16_t kMachineAmd64 = 0x8664;

// A fake image for `machine`; with `fileVersion` (four numbers), the start of a version
// resource in its section: the structure's lengths and type, the key "VS_VERSION_INFO" in
// UTF-16, padding, then VS_FIXEDFILEINFO's signature, structure version and file version.
inline std::string FakeStub(uint16_t machine,
                            std::optional<std::array<uint16_t, 4>> fileVersion = std::nullopt) {
    std::string image = FakePeImage({{0x400, 0x600}});
    PutLittleEndian(image, kFakePeOffset + 4, machine, 2);
    if (fileVersion) {
        std::string resource(6, '\0');
        PutLittleEndian(resource, 0, 0x2F4, 2);  // wLength of the whole resource
        PutLittleEndian(resource, 2, 52, 2);     // wValueLength: VS_FIXEDFILEINFO's size
        for (const char c : std::string("VS_VERSION_INFO")) resource += std::string{c, '\0'};
        resource += std::string(4, '\0');  // the key's zero and the padding to four bytes
        resource += LittleEndian32(0xFEEF04BD) + LittleEndian32(0x00010000);
        const auto& v = *fileVersion;
        resource += LittleEndian32(uint32_t{v[0]} << 16 | v[1]);
        resource += LittleEndian32(uint32_t{v[2]} << 16 | v[3]);
        image.replace(0x500, resource.size(), resource);
    }
    return image;
}

// The fake image with the optional header a signing tool needs: a PE32+ image of one
// section, with its data directories (the security directory among them) still empty.
inline std::string SignableStub() {
    std::string image = FakePeImage({{0x400, 0x600}});
    const size_t optional = testing::kFakePeOffset + 4 + 20;
    PutLittleEndian(image, optional, 0x20B, 2);                          // PE32+
    PutLittleEndian(image, optional + 32, 0x1000, 4);                    // section alignment
    PutLittleEndian(image, optional + 36, 0x200, 4);                     // file alignment
    PutLittleEndian(image, optional + 56, 0x2000, 4);                    // size of image
    PutLittleEndian(image, optional + 60, 0x400, 4);                     // size of headers
    PutLittleEndian(image, optional + 68, 2, 2);                         // Windows GUI
    PutLittleEndian(image, optional + 108, 16, 4);                       // data directories
    PutLittleEndian(image, testing::kFakeSectionTable + 8, 0x600, 4);    // virtual size
    PutLittleEndian(image, testing::kFakeSectionTable + 12, 0x1000, 4);  // virtual address
    return image;
}

}  // namespace setup::testing
