#include "building/uninstaller_signing.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "host/stdio_file.h"
#include "package/overlay.h"
#include "package/uninstaller_image.h"
#include "building/pe_signature.h"

namespace setup::mksetup {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kPeHeaderOffsetField = 0x3C;
constexpr int64_t kChecksumInOptionalHeader = 64;  // PE32 and PE32+ alike

// A scratch file, gone again when this ends.
class Scratch {
  public:
    explicit Scratch(std::string path) : path_(std::move(path)) {}
    ~Scratch() {
        std::error_code ignored;
        fs::remove(PathFromUtf8(path_), ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

bool WriteWhole(const std::string& path, std::string_view bytes) {
    std::ofstream out(PathFromUtf8(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

std::optional<std::string> ReadWhole(const std::string& path) {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// The two header fields signing writes, the image's checksum and the signature's directory
// entry, set to zero: what remains must be the unsigned image's bytes.
std::string WithoutSigningFields(std::string bytes) {
    MemoryImage image{ByteBlock(std::string_view(bytes))};
    if (const auto entry = SignatureEntryOffset(image); entry) {
        bytes.replace(static_cast<size_t>(*entry), 8, 8, '\0');
    }
    if (bytes.size() >= static_cast<size_t>(kPeHeaderOffsetField) + 4) {
        uint32_t pe = 0;
        for (int i = 3; i >= 0; --i) {
            pe = (pe << 8) |
                 static_cast<uint8_t>(bytes[static_cast<size_t>(kPeHeaderOffsetField + i)]);
        }
        const size_t checksum = size_t{pe} + 4 + 20 + kChecksumInOptionalHeader;
        if (checksum + 4 <= bytes.size()) bytes.replace(checksum, 4, 4, '\0');
    }
    return bytes;
}

}  // namespace

BuildResult<ByteBlock> SignedUninstaller(const Signer& signer, const ByteBlock& stub,
                                         const std::string& scratchBase) {
    MemoryImage stubImage{stub};
    const ByteBlock marked = MarkedUninstallerImage(stubImage);
    if (marked.empty()) {
        return BuildFailure{BuildFailureKind::Stub,
                            "the stub is no PE image: no uninstaller can be made from it"};
    }
    const Scratch unsignedFile(scratchBase + ".unsigned");
    const Scratch signedFile(scratchBase + ".signed");
    if (!WriteWhole(unsignedFile.path(), marked.view())) {
        return BuildFailure{BuildFailureKind::Output, "cannot write " + unsignedFile.path()};
    }
    if (auto failure = SignInstaller(signer, unsignedFile.path(), signedFile.path())) {
        failure->message = "the uninstaller: " + failure->message;
        return *std::move(failure);
    }
    const std::optional<std::string> signedBytes = ReadWhole(signedFile.path());
    const BuildFailure altered{
        BuildFailureKind::Signing,
        "the uninstaller: signing failed: osslsigncode changed the image or left no signature"};
    if (!signedBytes || signedBytes->size() <= static_cast<size_t>(marked.size())) {
        return altered;
    }
    ByteBlock result{std::string_view(*signedBytes)};
    MemoryImage signedImage{result};
    const auto signature = FindSignature(signedImage);
    const bool intact =
        signature && signature->offset >= marked.size() && HasUninstallerMark(signedImage) &&
        WithoutSigningFields(signedBytes->substr(0, static_cast<size_t>(marked.size()))) ==
            WithoutSigningFields(std::string(marked.view()));
    if (!intact) return altered;
    return result;
}

}  // namespace setup::mksetup
