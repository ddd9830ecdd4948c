// Owners for the GDI objects (bitmaps, fonts, brushes, memory device contexts) and the
// icons the window run time makes.
#pragma once

#include "host/win32/win32_handles.h"

namespace setup::win32 {

inline void DeleteGdiObject(HGDIOBJ object) { DeleteObject(object); }
inline void DestroyIconHandle(HICON icon) { DestroyIcon(icon); }
inline void DeleteDeviceContext(HDC dc) { DeleteDC(dc); }

using UniqueBitmap = UniqueHandle<HBITMAP, DeleteGdiObject>;
using UniqueFont = UniqueHandle<HFONT, DeleteGdiObject>;
using UniqueBrush = UniqueHandle<HBRUSH, DeleteGdiObject>;
using UniqueIcon = UniqueHandle<HICON, DestroyIconHandle>;
using UniqueMemoryDc = UniqueHandle<HDC, DeleteDeviceContext>;

}  // namespace setup::win32
