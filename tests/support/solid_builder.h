// Solid payloads for tests: a POSIX tar of the members, compressed as an xz stream of
// independent blocks by liblzma's encoder, and the package's file list beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace setup::testing {

struct SolidMember {
    bool folder = false;
    std::string name;  // UTF-8, "/" separators, no trailing "/"
    std::string data;
    int64_t mtime = 1700000000;
    uint32_t attributes = 0;

    static SolidMember File(std::string name, std::string data, uint32_t attributes = 0) {
        return {false, std::move(name), std::move(data), 1700000000, attributes};
    }
    static SolidMember Folder(std::string name) { return {true, std::move(name), {}, 1700000000, 0}; }
};

struct SolidOptions {
    uint64_t blockSize = 1 << 20;  // uncompressed bytes per xz block
    bool x86Filter = true;         // x86 BCJ before LZMA2
    uint32_t preset = 6;           // LZMA2's
    uint64_t dictionary = 0;       // 0: the preset's, at most blockSize
};

struct SolidPayload {
    std::string xz;        // the payload field's bytes
    std::string fileList;  // the file list section's content
};

// The tar stream alone (pax headers where a name needs one or attributes are set).
std::string BuildTar(const std::vector<SolidMember>& members);
// tar compressed as one xz stream (CRC64 checks).
std::string CompressXz(const std::string& tar, const SolidOptions& options = {});
// The file list for the members, in their order.
std::string FileListOf(const std::vector<SolidMember>& members);
SolidPayload BuildSolid(const std::vector<SolidMember>& members, const SolidOptions& options = {});

}  // namespace setup::testing
