// Small input files (the stub, the icon, the cover) mapped read-only; payloads are read
// through views instead (host/posix/image_file.h), whatever their size.
#pragma once

#include <optional>
#include <string>

#include "text/text.h"

namespace setup::mksetup {

// The whole file as a block that keeps the mapping alive; an empty file gives the empty
// block. nullopt with one line in `error` when it cannot be opened or is no regular file.
std::optional<ByteBlock> MapFile(const std::string& path, std::string& error);

}  // namespace setup::mksetup
