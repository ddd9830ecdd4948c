// The display scale of the installer's window. The window's description is a layout for
// 96 DPI; the window lays it out for the DPI of the monitor it is on (the manifest makes the
// process per-monitor aware), so Windows never stretches it as a bitmap.
//
// The calls that know a window's own DPI came with Windows 8.1 and 10; the stub starts on
// Windows 7 too, so they are looked up at run time, with the system DPI as the answer where
// they are missing.
#pragma once

#include <windows.h>

namespace setup::win32 {

// The DPI the description's places, sizes and font heights are meant for.
inline constexpr int kLayoutDpi = 96;

// A length of the 96-DPI layout at dpi, and back (MulDiv: rounded to the nearest pixel).
inline int ScaleToDpi(int value, int dpi) { return MulDiv(value, dpi, kLayoutDpi); }
inline int ScaleFromDpi(int value, int dpi) { return MulDiv(value, kLayoutDpi, dpi); }

// The system DPI: GetDpiForSystem (Windows 10), else the screen's LOGPIXELSY.
int SystemDpi();

// The DPI of the monitor the window is on: GetDpiForWindow (Windows 10), else the monitor's
// effective DPI (Windows 8.1), else the system DPI.
int WindowDpi(HWND hwnd);

// The non-client insets of a top-level window with these styles at dpi: left and top are
// what lies left of and above the client area (positive), right and bottom what lies right
// of and below it. AdjustWindowRectExForDpi where there is one; elsewhere the system's
// frame at the system DPI, scaled.
RECT FrameAtDpi(DWORD style, DWORD exStyle, int dpi);

// GetSystemMetricsForDpi where there is one; elsewhere the system DPI's metric, scaled.
int SystemMetricAtDpi(int index, int dpi);

}  // namespace setup::win32
