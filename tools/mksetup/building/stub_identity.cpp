#include "building/stub_identity.h"

#include <cstdint>
#include <cstdio>

namespace setup::mksetup {

namespace {

uint32_t LittleEndian(std::string_view bytes, size_t offset, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = value << 8 | static_cast<uint8_t>(bytes[offset + static_cast<size_t>(i)]);
    }
    return value;
}

std::string MachineName(uint32_t machine) {
    switch (machine) {
        case 0x014C:
            return "i686";
        case 0x8664:
            return "x86_64";
        case 0xAA64:
            return "arm64";
        default: {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(machine));
            return hex;
        }
    }
}

// The version resource starts with the key "VS_VERSION_INFO" in UTF-16, then, aligned to
// four bytes, VS_FIXEDFILEINFO: its signature 0xFEEF04BD, the structure's version, and the
// file version as two double words (major.minor, build.revision). Looking for the key and
// the signature right after it spares walking the resource directory, and a stray match of
// both in code or data is not a realistic risk.
std::string FileVersion(std::string_view image) {
    static constexpr char16_t kKey[] = u"VS_VERSION_INFO";
    std::string key;
    for (const char16_t unit : std::u16string_view(kKey, sizeof kKey / 2)) {  // with the zero
        key.push_back(static_cast<char>(unit & 0xFF));
        key.push_back(static_cast<char>(unit >> 8));
    }
    static constexpr std::string_view kSignature("\xBD\x04\xEF\xFE", 4);
    for (size_t at = image.find(key); at != std::string_view::npos; at = image.find(key, at + 1)) {
        const size_t end = at + key.size();
        for (size_t padding = 0; padding <= 4 && end + padding + 16 <= image.size(); padding += 2) {
            if (image.substr(end + padding, 4) != kSignature) continue;
            const uint32_t high = LittleEndian(image, end + padding + 8, 4);
            const uint32_t low = LittleEndian(image, end + padding + 12, 4);
            return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." +
                   std::to_string(low >> 16) + "." + std::to_string(low & 0xFFFF);
        }
    }
    return {};
}

}  // namespace

std::optional<StubIdentity> ReadStubIdentity(std::string_view image) {
    if (image.size() < 0x40 || image.substr(0, 2) != "MZ") return std::nullopt;
    const size_t header = LittleEndian(image, 0x3C, 4);
    if (header > image.size() || image.size() - header < 6 ||
        image.substr(header, 4) != std::string_view("PE\0\0", 4)) {
        return std::nullopt;
    }
    return StubIdentity{MachineName(LittleEndian(image, header + 4, 2)), FileVersion(image)};
}

}  // namespace setup::mksetup
