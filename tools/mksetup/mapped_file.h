// Input files mapped read-only, so a payload of hundreds of megabytes is never copied.
#pragma once

#include <optional>
#include <string>

#include "text/text.h"

namespace setup::mksetup {

// The whole file as a block that keeps the mapping alive; an empty file gives the empty
// block. nullopt with one line in `error` when it cannot be opened or is no regular file.
std::optional<ByteBlock> MapFile(const std::string& path, std::string& error);

}  // namespace setup::mksetup
