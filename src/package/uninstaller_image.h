// The uninstaller an installation places: the stub's image marked as an uninstaller, its
// record in a file of its own beside it.
//
//   uninstall.exe
//   0            +--------------------------------------+
//                | the stub's PE image, its signature   |
//                | entry cleared                        |
//   imageEnd     +--------------------------------------+
//                | u32 LE  kUninstallerMarkWord (3)     |
//   imageEnd+4   | u32 LE  n                            |
//   imageEnd+8   | n bytes: kRecordFileName             |
//                +--------------------------------------+
//                | an Authenticode signature, when      |  (mksetup build --sign)
//                | the publisher signed it              |
//                +--------------------------------------+
//
//   uninstall.dat    the record (uninstall_record.h: tags, lines, integrity check)
//
// The mark lies inside the bytes a signature covers, and the image holds nothing that
// differs between installations: every installation of one installer places the very same
// uninstall.exe, signed when the installer carries a signed one. Earlier uninstallers carried
// the record itself in their overlay, under kRecordFormatWord; they are still read.
#pragma once

#include <optional>
#include <string_view>

#include "host/file_image.h"
#include "text/text.h"

namespace setup {

inline constexpr uint32_t kUninstallerMarkWord = 3;
inline constexpr char kRecordFileName[] = "uninstall.dat";

// The uninstaller made from a stub's (or an installer's) image: the image up to its end, its
// signature entry cleared (a signature of the installer does not cover this copy), then the
// mark. Empty when `stub` is no PE image.
ByteBlock MarkedUninstallerImage(FileImage& stub);

// Whether the image carries the uninstaller's mark.
bool HasUninstallerMark(FileImage& image);

// A signed uninstaller travels inside the package's install data, where no tag may occur
// early: its bytes are stuffed so that they hold no "<" at all. kStuffingEscape and "<" are
// each written as kStuffingEscape followed by the byte XOR kStuffingFlip, as PPP frames
// escape their flag byte.
inline constexpr uint8_t kStuffingEscape = 0x1B;
inline constexpr uint8_t kStuffingFlip = 0x20;
ByteBlock StuffedBytes(std::string_view bytes);
// The bytes back; nullopt when `stuffed` holds an escape that StuffedBytes never writes.
std::optional<ByteBlock> UnstuffedBytes(std::string_view stuffed);

}  // namespace setup
