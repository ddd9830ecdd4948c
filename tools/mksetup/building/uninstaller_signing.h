// `mksetup build --sign` with an uninstaller: the uninstaller the installation will place,
// signed by the same signer and carried in the package, so that every installation places
// the very same signed uninstall.exe (package/uninstaller_image.h).
#pragma once

#include <optional>
#include <string>

#include "building/installer_signing.h"
#include "text/text.h"

namespace setup::mksetup {

// The stub marked as an uninstaller, signed: written unsigned to scratchBase + ".unsigned",
// signed into scratchBase + ".signed", checked (the signature after the unchanged image and
// mark) and read back; both files are removed again. nullopt with one line in `error` when
// the stub is no PE image or the signing fails.
std::optional<ByteBlock> SignedUninstaller(const Signer& signer, const ByteBlock& stub,
                                           const std::string& scratchBase, std::string& error);

}  // namespace setup::mksetup
