#include "building/pe_signature.h"

#include "package/overlay.h"
#include "text/little_endian.h"

namespace setup::mksetup {

namespace {

// The first entry's header in the certificate table.
constexpr int64_t kCertificateHeaderSize = 8;  // dwLength, wRevision, wCertificateType

// The 16- or 32-bit number at offset; nullopt when the image ends before it does.
std::optional<uint32_t> Read(FileImage& image, int64_t offset, int width) {
    const ByteBlock bytes = image.View(offset, width);
    if (width == 2) return ReadLittle16(bytes.span(), 0);
    return ReadLittle32(bytes.span(), 0);
}

}  // namespace

std::optional<SignatureEntry> FindSignature(const ByteBlock& image) {
    MemoryImage memory(image);
    return FindSignature(memory);
}

std::optional<SignatureEntry> FindSignature(FileImage& image) {
    const std::optional<int64_t> entry = SignatureEntryOffset(image);
    if (!entry) return std::nullopt;
    // The security directory holds a file offset, not an address in memory.
    const auto offset = Read(image, *entry, 4);
    const auto size = Read(image, *entry + 4, 4);
    if (!offset || !size || *offset == 0 || *size < kCertificateHeaderSize) return std::nullopt;
    if (int64_t{*offset} + *size > image.Size()) return std::nullopt;
    const auto revision = Read(image, int64_t{*offset} + 4, 2);
    const auto type = Read(image, int64_t{*offset} + 6, 2);
    return SignatureEntry{*offset, *size, static_cast<uint16_t>(*type),
                          static_cast<uint16_t>(*revision)};
}

}  // namespace setup::mksetup
