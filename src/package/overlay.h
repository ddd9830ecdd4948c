// Finding the setup package appended to a PE image (layout drawn in package_format.h).
//
// Works on any bytes: a malformed, truncated or foreign file simply has no package. Every
// offset is checked against the block before it is read.
#pragma once

#include <cstdint>
#include <optional>

#include "text/text.h"

namespace setup {

// Where the image proper ends: the end of the last section's raw data, or of the section
// table when that lies further. nullopt when the bytes are not a PE image whose headers and
// section data all lie inside the block.
std::optional<int64_t> PeImageEnd(const ByteBlock& image);

// The n package bytes of the overlay, sharing storage with image. nullopt when image is not a
// PE image, when no format word 1 follows the image end, or when the n bytes run past the end.
// Bytes after the n bytes are ignored.
std::optional<ByteBlock> FindOverlayPackage(const ByteBlock& image);

}  // namespace setup
