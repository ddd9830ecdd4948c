// A small reader of a PE image's resources, for tests: the resource tree as the loader walks
// it (section headers, data directory, directory tables, data entries), and the version
// resource's texts and fixed numbers as VerQueryValue would give them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup::testing {

struct PeResource {
    std::string path;  // "type/name/language": numbers in decimal, names in UTF-8
    std::string data;
};

struct VersionInfo {
    std::array<uint16_t, 4> fileVersion{};
    std::array<uint16_t, 4> productVersion{};
    std::string table;                           // the StringTable's key, "080404B0"
    std::map<std::string, std::string> strings;  // its values, in UTF-8
    std::vector<uint32_t> translations;  // VarFileInfo\Translation: language | code page << 16
};

struct PeResources {
    std::vector<PeResource> resources;   // in directory order
    std::optional<VersionInfo> version;  // the first RT_VERSION resource, read
    uint32_t sectionStart = 0;           // file offset and size of the section that holds them
    uint32_t sectionSize = 0;
    uint32_t checksum = 0;      // the optional header's CheckSum
    size_t checksumOffset = 0;  // where it lies in the file
};

// nullopt with the reason in `error` when the image or its resources are malformed.
std::optional<PeResources> ReadPeResources(std::string_view image, std::string& error);

// The PE checksum of `image` computed as ImageHlp's CheckSumMappedFile does.
uint32_t ComputePeChecksum(std::string_view image, size_t checksumOffset);

// UTF-16 code units to UTF-8 (a surrogate pair becomes one character).
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace setup::testing
