// What the Win32 window tests share: the control names, a message pump with the window's
// key handling, Win32 read-back helpers and a fixture with an open installer window whose
// handlers record their calls.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "window/win32/message_loop.h"
#include "window/win32/win32_window.h"
#include "window/window_description.h"

namespace setup::win32::window_tests {

inline const Text kWindow = "InstallerWindow";
inline const Text kAccept = "按钮接受";
inline const Text kReject = "按钮拒绝";
inline const Text kBrowse = "按钮浏览";
inline const Text kPanel = "图片框选择目录";
inline const Text kDisplay = "编辑框显示内容";
inline const Text kPath = "编辑框路径";
inline const Text kProgress = "进度条1";
inline const Text kCover = "画板版权图片";
inline const Text kLink = "超级链接框1";
inline const Text kZip = "ZIP压缩";

// Dispatches what is queued for a while, with the window's own key handling. A WM_QUIT
// left by an earlier window's end is dropped.
inline void Pump(DWORD milliseconds = 60) {
    DWORD end = GetTickCount() + milliseconds;
    do {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT || TranslateWindowMessage(msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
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

inline std::string TextOf(HWND hwnd) {
    char text[512] = {};
    GetWindowTextA(hwnd, text, sizeof(text));
    return text;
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
