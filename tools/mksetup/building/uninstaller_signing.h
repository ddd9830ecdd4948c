// `mksetup build --sign` with an uninstaller: the uninstaller the installation will place,
// signed by the same signer and carried in the package, so that every installation places
// the very same signed uninstall.exe (package/uninstaller_image.h).
#pragma once

#include <optional>
#include <string>

#include "building/build_failure.h"
#include "building/installer_signing.h"
#include "text/text.h"

namespace setup::mksetup {

// The stub marked as an uninstaller, signed: written unsigned to scratchBase + ".unsigned",
// signed into scratchBase + ".signed", checked (the signature after the unchanged image and
// mark) and read back; both files are removed again. A failure of the stub when it is no PE
// image, else of the signing or of the scratch file that stopped it.
BuildResult<ByteBlock> SignedUninstaller(const Signer& signer, const ByteBlock& stub,
                                         const std::string& scratchBase);

}  // namespace setup::mksetup
