// Names Windows keeps for itself or changes on the way to the disk: what neither an archive
// member nor a file the POSIX layer creates may be called, so that the name written is the
// name that was checked.
#pragma once

#include <string_view>

namespace setup {

// A level (one name between separators, a Text: code page 936 with escapes) that opens a
// device instead of a file: CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, COM¹, COM², COM³,
// LPT¹, LPT², LPT³, CONIN$ or CONOUT$, in any ASCII case, with or without an extension and
// blanks before it ("com1 .txt").
bool IsDeviceName(std::string_view level);

// A level that ends in a dot or a blank: Windows strips those from a path it normalises, so
// "uninstall.exe." would reach uninstall.exe and "..." the folder above. The empty level
// is not one.
bool EndsInDotOrBlank(std::string_view level);

}  // namespace setup
