// A folder given as the payload: zipped here, the way the installer unpacks it.
#pragma once

#include <optional>
#include <string>

#include "building/build_failure.h"
#include "host/file_image.h"
#include "text/text.h"

namespace setup::mksetup {

// The folder's files as a ZIP archive, its names in code page 936 (UTF-8 with the UTF-8 flag
// for those that have no form there), holding none of the package's tags, deflated at
// `level` (1 to 9) on every processor, with a progress line on a terminal.
// SOURCE_DATE_EPOCH, when set, caps every time in it, so the same inputs give the same bytes.
// The archive lies in a temporary file (removed once the image is dropped), never whole in
// memory.
// A payload failure naming the file that stopped it.
BuildResult<ImageBytes> ZipFolderPayload(const std::string& folder, int level);

}  // namespace setup::mksetup
