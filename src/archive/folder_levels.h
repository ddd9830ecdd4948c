// Creating a folder together with every missing folder above it.
#pragma once

#include "host/host.h"
#include "text/text.h"

namespace setup {

// Creates each missing level of path, outermost first ("D:\\Apps\\Tool" tests D:\\, then
// D:\\Apps\\, then D:\\Apps\\Tool\\). A level that exists, as a folder or as a file, is
// passed over, and so is a drive root or a share ("\\\\server\\share"); the walk is double-byte
// aware. Fails at the first level that can't be created; the levels created before it stay.
bool CreateFolderLevels(Host& host, const Text& path);

}  // namespace setup
