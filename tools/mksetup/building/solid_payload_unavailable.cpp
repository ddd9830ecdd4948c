// The solid payload's entry points in a build without liblzma.
#include "building/solid_payload.h"

namespace setup::mksetup {

namespace {
constexpr const char* kUnavailable =
    "this mksetup was built without liblzma: compression = \"solid\" is not available";
}

bool WriteFolderTarXz(const std::filesystem::path&, const SolidWriteOptions&, std::FILE*,
                      SolidStreamFacts&, std::string& error) {
    error = kUnavailable;
    return false;
}

std::optional<SolidPayload> SolidFolderPayload(const std::string&, std::string& error) {
    error = std::string("payload: ") + kUnavailable;
    return std::nullopt;
}

std::string DescribeSolidStream(const ImageBytes&) { return "xz (not read: no liblzma here)"; }

std::string SolidCodecVersion() { return {}; }

}  // namespace setup::mksetup
