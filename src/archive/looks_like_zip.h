// A quick look at a file's first bytes before it is handed to the ZIP reader.
#pragma once

#include "host/host.h"
#include "text/text.h"

namespace setup {

// True when the file's first 32 bytes can be read, begin with a local file header
// signature (50 4B 03 04), and the signed 32-bit little-endian value at offset 24 is at
// least 1. Offset 24 holds the upper half of the first member's uncompressed size and its
// name length, so a first member with a name of 1 to 32,767 bytes passes.
bool LooksLikeZip(Host& host, const Text& path);
// The same for an archive that is a range of an image.
bool LooksLikeZip(const ImageBytes& range);

}  // namespace setup
