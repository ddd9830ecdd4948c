/*
 * Finds the DPI that the window code needs from the newest user32 or shcore call the running
 * system has. Each optional function is looked up once into a function-local static. The answers
 * fall back step by step: WindowDpi tries the monitor DPI, then SystemDpi, which tries the
 * screen's LOGPIXELSY and finally 96. Where no per-DPI call exists, FrameAtDpi and
 * SystemMetricAtDpi take the system DPI's value and scale it by dpi / system DPI.
 */
#include "window/win32/dpi.h"

#include "host/win32/system_library.h"

namespace setup::win32 {
namespace {

// user32 is loaded with every window; its newer functions are looked up, never imported.
template <typename Function>
Function User32Function(const char* name) {
    return LibraryFunction<Function>(GetModuleHandleW(L"user32.dll"), name);
}

int ScreenDpi() {
    HDC screen = GetDC(nullptr);
    // Without a screen DC the layout's own 96 is the answer.
    if (screen == nullptr) return kLayoutDpi;
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : kLayoutDpi;
}

// GetDpiForMonitor of shcore.dll (Windows 8.1); MDT_EFFECTIVE_DPI is 0.
int MonitorDpi(HWND hwnd) {
    using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    // The library and function are looked up on the first call only; if either is missing, the
    // static stays null and every later call answers 0.
    static const auto getDpiForMonitor = LibraryFunction<GetDpiForMonitorFunction>(
        LoadSystemLibrary("shcore.dll"), "GetDpiForMonitor");
    if (getDpiForMonitor == nullptr) return 0;
    UINT dpiX = 0;
    UINT dpiY = 0;
    HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
    if (FAILED(getDpiForMonitor(monitor, 0, &dpiX, &dpiY))) return 0;
    // The vertical DPI is used, matching the LOGPIXELSY that ScreenDpi reads.
    return static_cast<int>(dpiY);
}

}  // namespace

int SystemDpi() {
    using GetDpiForSystemFunction = UINT(WINAPI*)();
    // On systems without the function the pointer is null, and the screen DC supplies the answer.
    static const auto getDpiForSystem = User32Function<GetDpiForSystemFunction>("GetDpiForSystem");
    const int dpi = getDpiForSystem != nullptr ? static_cast<int>(getDpiForSystem()) : 0;
    return dpi > 0 ? dpi : ScreenDpi();
}

int WindowDpi(HWND hwnd) {
    using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = User32Function<GetDpiForWindowFunction>("GetDpiForWindow");
    int dpi = 0;
    // A null hwnd skips both window-specific calls and goes straight to the system DPI.
    if (hwnd != nullptr && getDpiForWindow != nullptr) {
        dpi = static_cast<int>(getDpiForWindow(hwnd));
    } else if (hwnd != nullptr) {
        dpi = MonitorDpi(hwnd);
    }
    return dpi > 0 ? dpi : SystemDpi();
}

RECT FrameAtDpi(DWORD style, DWORD exStyle, int dpi) {
    using AdjustForDpiFunction = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    static const auto adjustForDpi =
        User32Function<AdjustForDpiFunction>("AdjustWindowRectExForDpi");
    RECT outer = {0, 0, 0, 0};
    if (adjustForDpi != nullptr &&
        adjustForDpi(&outer, style, FALSE, exStyle, static_cast<UINT>(dpi))) {
        // The adjust call grows the empty rectangle outwards, so left and top come back negative;
        // negating them gives positive insets. For example, (-8, -31, 8, 8) becomes (8, 31, 8, 8).
        return {-outer.left, -outer.top, outer.right, outer.bottom};
    }
    // The fallback starts again from an empty rectangle, whatever the failed call left in outer.
    outer = {0, 0, 0, 0};
    AdjustWindowRectEx(&outer, style, FALSE, exStyle);
    const int system = SystemDpi();
    // Each inset is scaled from the system DPI to dpi: with a system DPI of 96, a 31-pixel top
    // inset at 144 DPI becomes MulDiv(31, 144, 96) = 47, since 46.5 rounds up.
    return {MulDiv(-outer.left, dpi, system), MulDiv(-outer.top, dpi, system),
            MulDiv(outer.right, dpi, system), MulDiv(outer.bottom, dpi, system)};
}

int SystemMetricAtDpi(int index, int dpi) {
    using MetricsForDpiFunction = int(WINAPI*)(int, UINT);
    static const auto metricsForDpi =
        User32Function<MetricsForDpiFunction>("GetSystemMetricsForDpi");
    if (metricsForDpi != nullptr) return metricsForDpi(index, static_cast<UINT>(dpi));
    // This is the same scaling as the frame fallback: the metric at the system DPI times dpi /
    // system DPI, rounded.
    return MulDiv(GetSystemMetrics(index), dpi, SystemDpi());
}

}  // namespace setup::win32
