// Pictures from the bytes of a BMP, JPEG or PNG file, decoded by the system's imaging
// component (WIC).
#pragma once

#include <windows.h>

#include "text/text.h"
#include "window/win32/gdi_handles.h"

namespace setup::win32 {

struct DecodedPicture {
    UniqueBitmap bitmap;  // top-down 32-bit DIB section, already laid over the background
    int width = 0;
    int height = 0;
};

// The picture at dpi / 96 of its own size (a 94 x 300 cover is 141 x 450 at 144 DPI),
// resampled smoothly by the imaging component, not stretched when drawn. Transparent parts
// are laid over background. An empty block, another format, or bytes the imaging component
// cannot read give no bitmap.
DecodedPicture DecodePicture(const ByteBlock& pictureFile, COLORREF background, int dpi);

}  // namespace setup::win32
