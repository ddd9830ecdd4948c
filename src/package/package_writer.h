// Writing setup packages and installers (stub + package), for mksetup and tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "package/package_fields.h"
#include "text/text.h"

namespace setup {

// A tag whose bytes occur inside a field's content before the tag's own place, which the
// format forbids: the reader finds tags by searching from the start of its block, so such a
// package would mostly be cut into wrong fields.
struct TagCollision {
    std::string_view tag;  // code page 936 bytes of the tag found too early
    int field;             // package_format::FieldIndex of the content that holds it
    int64_t offset;        // where, counted from 0 in that content
};

// The first such collision, fields taken in stored order; nullopt when the package is sound.
std::optional<TagCollision> FindTagCollision(const PackageFields& fields);

// One line, in ASCII: which tag, inside which field, at which byte.
std::string DescribeTagCollision(const TagCollision& collision);

// The whole package in memory, check text included. No collision check: tests use it to
// make packages that the installer must refuse.
ByteBlock BuildPackage(const PackageFields& fields);

// What kept WriteInstallerFile from writing an installer.
enum class InstallerWriteFault {
    Fields,       // the fields would make a package the installer refuses
    Stub,         // the stub is no PE image, or has bytes after its last section
    PayloadRead,  // the payload's bytes could not be read
    File,         // the output could not be written; the system's cause in the message
};

struct InstallerWriteFailure {
    InstallerWriteFault fault;
    std::string message;  // one line, in ASCII but for the paths and the system's cause
};

// Writes stub + overlay (format word, size, package) to outputPath. The file appears only
// when complete: it is written beside outputPath under a temporary name and renamed at the
// end. The payload is read once, in views, and hashed as it is written: any size takes the
// same little memory. Refuses an empty payload, an option value holding a line break, a tag
// collision, and a stub that is not a PE image or has bytes after its last section.
// tagsChecked: the caller has run FindTagCollision on these very fields, so the payload is
// not read for it again (at gigabytes, a read costs seconds).
std::optional<InstallerWriteFailure> WriteInstallerFile(const ByteBlock& stub,
                                                        const PackageFields& fields,
                                                        const std::string& outputPath,
                                                        bool tagsChecked = false);

// The same, false with the failure's line in `error`: for tests, which want the text only.
bool WriteInstaller(const ByteBlock& stub, const PackageFields& fields,
                    const std::string& outputPath, std::string& error, bool tagsChecked = false);

}  // namespace setup
