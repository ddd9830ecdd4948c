// The running executable's bytes for MapExecutableImage of the simulated host.
#pragma once

#include <cstddef>

#include "text/text.h"

namespace setup {

// The `size` bytes of the open file, read-only, kept alive by the block. A large file is
// read into memory made of 2 MB pages where the system offers them: mapping it instead
// takes one page-table entry per 4 KB, which for an installer of a few hundred megabytes
// costs more than reading it (several times more under some virtual machines). Otherwise,
// and for small files, the file is mapped. Empty on failure.
ByteBlock LoadImageFile(int fd, size_t size);

}  // namespace setup
