#include "pe_signature.h"

#include "text/little_endian.h"

namespace setup::mksetup {

namespace {

// Offsets that the PE/COFF format fixes.
constexpr int64_t kPeHeaderOffsetField = 0x3C;
constexpr int64_t kCoffHeaderSize = 20;
constexpr uint32_t kPe32Magic = 0x10B;
constexpr uint32_t kPe32PlusMagic = 0x20B;
// Where the data directories start in the optional header, and the security directory's
// index among them.
constexpr int64_t kPe32Directories = 96;
constexpr int64_t kPe32PlusDirectories = 112;
constexpr int64_t kSecurityDirectory = 4;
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
    if (Read(image, 0, 2) != 0x5A4Du) return std::nullopt;  // "MZ"
    const auto pe = Read(image, kPeHeaderOffsetField, 4);
    if (!pe || Read(image, *pe, 4) != 0x00004550u) return std::nullopt;  // "PE\0\0"
    const int64_t optional = int64_t{*pe} + 4 + kCoffHeaderSize;
    const auto optionalSize = Read(image, int64_t{*pe} + 4 + 16, 2);
    const auto magic = Read(image, optional, 2);
    if (!optionalSize || !magic) return std::nullopt;
    int64_t directories = 0;
    if (*magic == kPe32Magic) {
        directories = optional + kPe32Directories;
    } else if (*magic == kPe32PlusMagic) {
        directories = optional + kPe32PlusDirectories;
    } else {
        return std::nullopt;
    }
    const auto count = Read(image, directories - 4, 4);
    const int64_t entry = directories + kSecurityDirectory * 8;
    if (!count || *count <= kSecurityDirectory || entry + 8 > optional + *optionalSize) {
        return std::nullopt;
    }
    // The security directory holds a file offset, not an address in memory.
    const auto offset = Read(image, entry, 4);
    const auto size = Read(image, entry + 4, 4);
    if (!offset || !size || *offset == 0 || *size < kCertificateHeaderSize) return std::nullopt;
    if (int64_t{*offset} + *size > image.Size()) return std::nullopt;
    const auto revision = Read(image, int64_t{*offset} + 4, 2);
    const auto type = Read(image, int64_t{*offset} + 6, 2);
    return SignatureEntry{*offset, *size, static_cast<uint16_t>(*type),
                          static_cast<uint16_t>(*revision)};
}

}  // namespace setup::mksetup
