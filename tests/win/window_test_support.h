// What the Win32 window tests share: the control names, a message pump with the window's
// key handling, Win32 read-back helpers and a fixture with an open installer window whose
// handlers record their calls.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "host/win32/wide.h"
#include "installer/installer_controls.h"
#include "window/win32/gdi_handles.h"
#include "window/win32/message_loop.h"
#include "window/win32/win32_window.h"
#include "window/window_description.h"
#include "window_test_images.h"

namespace setup::win32::window_tests {

inline const Text kWindow = "InstallerWindow";
inline const Text kAccept = controls::kAcceptButton;
inline const Text kReject = controls::kRejectButton;
inline const Text kBrowse = controls::kBrowseButton;
inline const Text kPanel = controls::kFolderPanel;
inline const Text kDisplay = controls::kDisplayBox;
inline const Text kPath = controls::kPathBox;
inline const Text kProgress = controls::kProgressBar;
inline const Text kCover = controls::kCoverCanvas;
inline const Text kLink = controls::kHyperlinkBox;
inline const Text kZip = controls::kZipComponent;

// Dispatches what is queued for a while, with the window's own key handling. A WM_QUIT
// left by an earlier window's end is dropped.
inline void Pump(DWORD milliseconds = 60) {
    DWORD end = GetTickCount() + milliseconds;
    do {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT || TranslateWindowMessage(msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(5);
    } while (GetTickCount() < end);
}

inline std::string ClassOf(HWND hwnd) {
    char name[64] = {};
    GetClassNameA(hwnd, name, sizeof(name));
    return name;
}

inline RECT PlaceIn(HWND hwnd, HWND parent) {
    RECT place = {};
    GetWindowRect(hwnd, &place);
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&place), 2);
    return place;
}

inline LONG StyleOf(HWND hwnd) { return GetWindowLongA(hwnd, GWL_STYLE); }
inline LONG ExStyleOf(HWND hwnd) { return GetWindowLongA(hwnd, GWL_EXSTYLE); }

// A window's text as UTF-16, as the window keeps it.
inline std::wstring WideTextOf(HWND hwnd) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(
        static_cast<size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

// A window's text in code page 936, converted here whatever the system's code page is.
inline std::string TextOf(HWND hwnd) { return FromWide(WideTextOf(hwnd)).str(); }

// The size of an icon's image.
inline SIZE IconSize(HICON icon) {
    ICONINFO info = {};
    if (icon == nullptr || !GetIconInfo(icon, &info)) return {0, 0};
    BITMAP bitmap = {};
    GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof(bitmap), &bitmap);
    if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
    return {bitmap.bmWidth, info.hbmColor != nullptr ? bitmap.bmHeight : bitmap.bmHeight / 2};
}

// A 24-bit BMP file of the given pixels (0x00RRGGBB, rows top to bottom).
inline std::vector<uint8_t> MakeBmp(int width, int height, const std::vector<uint32_t>& pixels) {
    using test_images::PutLe;
    int stride = (width * 3 + 3) / 4 * 4;
    std::vector<uint8_t> out = {'B', 'M'};
    PutLe(out, static_cast<uint32_t>(54 + stride * height), 4);
    PutLe(out, 0, 4);
    PutLe(out, 54, 4);
    PutLe(out, 40, 4);
    PutLe(out, static_cast<uint32_t>(width), 4);
    PutLe(out, static_cast<uint32_t>(height), 4);  // bottom-up
    PutLe(out, 1, 2);
    PutLe(out, 24, 2);
    out.resize(54, 0);
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) PutLe(out, pixels[y * width + x] & 0xFFFFFF, 3);
        out.resize(out.size() + (stride - width * 3), 0);
    }
    return out;
}

// The cover canvas as it paints itself, 0x00RRGGBB per pixel.
inline std::vector<uint32_t> PaintedCanvas(HWND canvas, int width, int height) {
    BITMAPINFO info = {};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    UniqueBitmap target(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    UniqueMemoryDc dc(CreateCompatibleDC(nullptr));
    HGDIOBJ old = SelectObject(dc.get(), target.get());
    SendMessageW(canvas, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc.get()), PRF_CLIENT);
    GdiFlush();
    const auto* pixels = static_cast<const uint32_t*>(bits);
    std::vector<uint32_t> out(pixels, pixels + width * height);
    for (uint32_t& p : out) p &= 0xFFFFFF;
    SelectObject(dc.get(), old);
    return out;
}

class InstallerWindowOnWin32 : public ::testing::Test {
  protected:
    void SetUp() override {
        window = Win32Window::Create(InstallerWindowDescription());
        ASSERT_NE(window, nullptr);
        for (const char* name : {"InitialiseInstaller", "HandleAcceptInstall", "HandleRejectCancel",
                                 "HandleBrowse", "HandleCoverRelease", "HandleExtractProgress"}) {
            window->BindHandler(name, [this, name](const Event& event) {
                calls.push_back(name);
                events.push_back(event);
            });
        }
        window->Open();
        SetForegroundWindow(window->Hwnd());
        Pump();
        calls.clear();
        events.clear();
    }
    void TearDown() override {
        window.reset();
        Pump(20);
    }

    HWND Control(const Text& name) const { return window->ControlHwnd(name); }

    // Sends one key press to whatever has the focus, as the keyboard would.
    void PressKey(WPARAM key, bool shift = false) {
        BYTE keys[256] = {};
        GetKeyboardState(keys);
        BYTE saved = keys[VK_SHIFT];
        keys[VK_SHIFT] = shift ? 0x80 : 0;
        SetKeyboardState(keys);
        HWND target = GetFocus() != nullptr ? GetFocus() : window->Hwnd();
        PostMessageA(target, WM_KEYDOWN, key, 1);
        if (key == VK_RETURN || key == VK_ESCAPE || key == VK_TAB) {
            PostMessageA(target, WM_CHAR, key == VK_RETURN ? '\r' : key == VK_TAB ? '\t' : 0x1B, 1);
        }
        PostMessageA(target, WM_KEYUP, key, 0xC0000001);
        Pump();
        keys[VK_SHIFT] = saved;
        SetKeyboardState(keys);
    }

    std::unique_ptr<Win32Window> window;
    std::vector<std::string> calls;
    std::vector<Event> events;
};

}  // namespace setup::win32::window_tests
