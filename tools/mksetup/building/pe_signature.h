// The Authenticode signature of a PE file: where its security directory says it lies.
#pragma once

#include <cstdint>
#include <optional>

#include "host/file_image.h"
#include "text/text.h"

namespace setup::mksetup {

struct SignatureEntry {
    int64_t offset;     // file offset of the attribute certificate table
    int64_t size;       // its size in bytes, as the directory gives it
    uint16_t type;      // wCertificateType of the first entry: 2 is PKCS #7 signed data
    uint16_t revision;  // wRevision of the first entry: 0x0200 is the current one
};

// The certificate table of a PE image, when its security directory names one that lies
// inside the file with at least one entry header; nullopt for an unsigned or malformed file.
// Only looks: whether the signature is valid is for a signature checker to say.
std::optional<SignatureEntry> FindSignature(FileImage& image);
std::optional<SignatureEntry> FindSignature(const ByteBlock& image);

}  // namespace setup::mksetup
