// The records of a POSIX pax tar archive (ustar headers in 512-byte blocks), as the solid
// payload holds them: regular files and folders only, owner 0, no user or group names, the
// mode 0644 (0755 for folders), the modification time in whole seconds.
//
// A pax extended header ('x') comes before an entry whose name does not fit the ustar name
// and prefix fields or is not plain ASCII (its "path" record, UTF-8), whose size does not fit
// eleven octal digits ("size"), or that carries Windows attributes ("SETUP.attributes", the
// decimal FILE_ATTRIBUTE_* bits: a vendor record other tar programs skip).
#pragma once

#include <cstdint>
#include <string>

namespace setup::mksetup {

inline constexpr int kTarBlock = 512;

struct TarEntry {
    std::string name;  // UTF-8, "/" separators, relative; a folder's ends in "/"
    bool folder = false;
    uint64_t size = 0;        // bytes of a file's data; 0 for a folder
    int64_t time = 0;         // modification, seconds since 1970 UTC (held to 0 .. 8^11-1)
    uint32_t attributes = 0;  // FILE_ATTRIBUTE_* bits; 0: none, no record
};

// The blocks that come before the entry's data: its pax header and records where it needs
// them, then its ustar header. A multiple of kTarBlock bytes.
std::string TarHeaders(const TarEntry& entry);

// The zero bytes that fill a file's data up to the next block.
std::string TarPadding(uint64_t dataSize);

// Two zero blocks: the end of the archive.
std::string TarEnd();

}  // namespace setup::mksetup
