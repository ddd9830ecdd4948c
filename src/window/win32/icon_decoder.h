// Icons from the bytes of an .ico file, at the size Windows wants them.
#pragma once

#include <windows.h>

#include "text/text.h"
#include "window/win32/gdi_handles.h"

namespace setup::win32 {

// The image of the file that suits width x height best (the system's own choice among
// the entries), as an icon of that size; null when the file is damaged or the chosen
// image cannot be made into an icon.
UniqueIcon IconFromFile(const ByteBlock& iconFile, int width, int height);

}  // namespace setup::win32
