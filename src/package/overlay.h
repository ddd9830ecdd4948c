// Finding the setup package appended to a PE image (layout drawn in package_format.h).
//
// Works on any bytes: a malformed, truncated or foreign file simply has no package. Every
// offset is checked against the block before it is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/file_image.h"
#include "text/text.h"

namespace setup {

// Where the image proper ends: the end of the last section's raw data, or of the section
// table when that lies further. nullopt when the bytes are not a PE image whose headers and
// section data all lie inside the file.
std::optional<int64_t> PeImageEnd(FileImage& image);
std::optional<int64_t> PeImageEnd(const ByteBlock& image);

// Where the package lies in the file: the n bytes after the overlay's two words.
struct OverlaySpan {
    int64_t offset = 0;
    int64_t size = 0;
};

// The overlay's package. nullopt when image is not a PE image, when no format word 1 follows
// the image end, or when the n bytes run past the end. Bytes after the n bytes are ignored.
//
// n is a 32-bit word; a package of 4 GiB or more keeps its low 32 bits there. Where the file
// leaves room for more than one size n + k * 2^32, the package is the shortest of them that
// ends in the check section's end tag, as every package does (the first when none does).
std::optional<OverlaySpan> FindOverlayPackage(FileImage& image);
// The same for any format word: the setup package's (1) or the uninstall record's (2).
std::optional<OverlaySpan> FindOverlay(FileImage& image, uint32_t formatWord);
// Where the header's certificate-table entry (the Authenticode signature's offset and size,
// eight bytes) lies in the file; nullopt when the image has no such entry.
std::optional<int64_t> SignatureEntryOffset(FileImage& image);
// The PE image of a stub up to its end, without what follows it, its certificate-table entry
// cleared (a signature covered the whole stub, not a copy of its image): what every
// uninstaller starts from. nullopt when the image is no PE image or a read of it fails (a
// header that could not be read leaves no entry found, and the stub's signature would stay
// named in an image that no longer carries it).
std::optional<std::string> ImageWithoutSignature(FileImage& stub);
// The same over bytes in memory, sharing storage with them.
std::optional<ByteBlock> FindOverlayPackage(const ByteBlock& image);

}  // namespace setup
