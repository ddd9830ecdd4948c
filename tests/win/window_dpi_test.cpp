// The installer window at the display scales and system code pages users have. Each run of
// this program is a Wine prefix of its own (scripts/wine-run-at) whose LogPixels and
// locale are given: MKSETUP_EXPECT_DPI and MKSETUP_EXPECT_CODE_PAGE say which, so that a run
// that silently got 96 DPI or code page 936 fails instead of passing for the wrong reason.
//
// The description is a 96-DPI layout: at DPI d every place, size and font height is the
// 96-DPI value * d / 96 on the screen, while the installer still reads and writes 96-DPI
// values.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "window_test_support.h"

#ifndef WM_GETDPISCALEDSIZE
#define WM_GETDPISCALEDSIZE 0x02E4
#endif

namespace setup::win32 {
namespace {

using namespace window_tests;

int FromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::atoi(value) : 0;
}

int ScreenDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

// The DPI this run was set up with; by hand, in a prefix of no stated scale, the screen's.
int RunDpi() {
    const int expected = FromEnvironment("MKSETUP_EXPECT_DPI");
    return expected != 0 ? expected : ScreenDpi();
}

int At(int value, int dpi) { return MulDiv(value, dpi, 96); }

template <typename Function>
Function User32(const char* name) {
    return reinterpret_cast<Function>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

// The outer size of a window with this style for a client area, at dpi.
SIZE OuterFor(HWND hwnd, int clientWidth, int clientHeight, int dpi) {
    using Adjust = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    static const auto adjust = User32<Adjust>("AdjustWindowRectExForDpi");
    RECT rect = {0, 0, clientWidth, clientHeight};
    adjust(&rect, static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)) & ~WS_VISIBLE, FALSE,
           static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)), static_cast<UINT>(dpi));
    return {rect.right - rect.left, rect.bottom - rect.top};
}

LONG FontHeightOf(HWND control) {
    auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    LOGFONTW log = {};
    if (font == nullptr || GetObjectW(font, sizeof(log), &log) != sizeof(log)) return 0;
    return log.lfHeight;
}

class InstallerWindowAtScale : public InstallerWindowOnWin32 {
  protected:
    // Every control of the description at its place for dpi, the shown ones inside the
    // client area; the installer's measures unchanged. (The folder panel, hidden on the
    // licence page, reaches a pixel past the client area at its described place; the
    // install page moves it in.)
    void ExpectLaidOutFor(int dpi) {
        for (const ControlDescription& d : InstallerWindowDescription().controls) {
            SCOPED_TRACE(d.name.str());
            EXPECT_EQ(window->GetMeasure(d.name, Measure::Left), d.left);
            EXPECT_EQ(window->GetMeasure(d.name, Measure::Top), d.top);
            EXPECT_EQ(window->GetMeasure(d.name, Measure::Width), d.width);
            EXPECT_EQ(window->GetMeasure(d.name, Measure::Height), d.height);
            HWND hwnd = Control(d.name);
            if (hwnd == nullptr) continue;  // the ZIP component
            HWND parent = GetParent(hwnd);
            RECT place = PlaceIn(hwnd, parent);
            EXPECT_NEAR(place.left, At(d.left, dpi), 1);
            EXPECT_NEAR(place.top, At(d.top, dpi), 1);
            EXPECT_NEAR(place.right - place.left, At(d.width, dpi), 1);
            EXPECT_NEAR(place.bottom - place.top, At(d.height, dpi), 1);
            if (IsWindowVisible(hwnd)) ExpectInsideTheClientArea(hwnd);
        }
        for (const char* name :
             {"标签1", "标签2", "按钮浏览", "按钮拒绝", "按钮接受", "编辑框路径"}) {
            EXPECT_EQ(FontHeightOf(Control(name)), -At(12, dpi)) << name;
        }
    }

    void ExpectInsideTheClientArea(HWND control) {
        RECT client = {};
        GetClientRect(window->Hwnd(), &client);
        RECT place = PlaceIn(control, window->Hwnd());
        EXPECT_GE(place.left, 0);
        EXPECT_GE(place.top, 0);
        EXPECT_LE(place.right, client.right);
        EXPECT_LE(place.bottom, client.bottom);
    }

    // The 96-DPI client size: the description's outer size less the frame at 96 DPI.
    SIZE LayoutClient() {
        const SIZE frame = OuterFor(window->Hwnd(), 0, 0, 96);
        const ControlDescription& d = InstallerWindowDescription().window;
        return {d.width - frame.cx, d.height - frame.cy};
    }
};

TEST_F(InstallerWindowAtScale, RunsAtTheScaleAndCodePageItWasGiven) {
    using GetDpiForWindow = UINT(WINAPI*)(HWND);
    const auto dpiForWindow = User32<GetDpiForWindow>("GetDpiForWindow");
    ASSERT_NE(dpiForWindow, nullptr);
    EXPECT_EQ(static_cast<int>(dpiForWindow(window->Hwnd())), RunDpi());
    EXPECT_EQ(ScreenDpi(), RunDpi());
    if (const int codePage = FromEnvironment("MKSETUP_EXPECT_CODE_PAGE")) {
        EXPECT_EQ(static_cast<int>(GetACP()), codePage);
    }
}

TEST_F(InstallerWindowAtScale, EveryControlAtItsScaledPlaceWithTheScaledFont) {
    const int dpi = RunDpi();
    ExpectLaidOutFor(dpi);
    // The client area is the 96-DPI one scaled; the installer still sees 520 x 380.
    const SIZE layout = LayoutClient();
    RECT client = {};
    GetClientRect(window->Hwnd(), &client);
    EXPECT_NEAR(client.right, At(layout.cx, dpi), 1);
    EXPECT_NEAR(client.bottom, At(layout.cy, dpi), 1);
    RECT outer = {};
    GetWindowRect(window->Hwnd(), &outer);
    const SIZE expected = OuterFor(window->Hwnd(), client.right, client.bottom, dpi);
    EXPECT_EQ(outer.right - outer.left, expected.cx);
    EXPECT_EQ(outer.bottom - outer.top, expected.cy);
    EXPECT_EQ(window->GetMeasure(kWindow, Measure::Width), 520);
    EXPECT_EQ(window->GetMeasure(kWindow, Measure::Height), 380);
}

TEST_F(InstallerWindowAtScale, TextsReadBackAsTheirChineseWhateverTheCodePage) {
    const std::pair<Text, std::wstring> described[] = {
        {kAccept, L"接 受"},      {kReject, L"拒 绝"},    {kBrowse, L"浏 览"},
        {"标签1", L"目标文件夹"}, {"标签2", L"安装进度"},
    };
    for (const auto& [name, text] : described) {
        EXPECT_TRUE(WideTextOf(Control(name)) == text) << name.str();
    }
    // Written by the installer: caption, folder box, licence box, a button. The folder may
    // hold a character code page 936 lacks (here a Korean user name), carried as an escape.
    const Text korean = FromWide(L"C:\\Users\\한국\\软件");
    const std::tuple<Text, Text, std::wstring> written[] = {
        {kWindow, "许可协议", L"许可协议"},
        {kPath, "C:\\Program Files (x86)\\软件", L"C:\\Program Files (x86)\\软件"},
        {kPath, korean, L"C:\\Users\\한국\\软件"},
        {kDisplay, "第一条\r\n第二条：无", L"第一条\r\n第二条：无"},
        {kAccept, "安 装", L"安 装"},
    };
    for (const auto& [name, text, wide] : written) {
        SCOPED_TRACE(name.str());
        ASSERT_TRUE(window->SetText(name, text));
        HWND hwnd = name == kWindow ? window->Hwnd() : Control(name);
        EXPECT_TRUE(WideTextOf(hwnd) == wide);
        EXPECT_EQ(window->GetText(name), text);
    }
    // Typed or pasted by the user: read back as code page 936.
    SetWindowTextW(Control(kPath), L"D:\\应用");
    EXPECT_EQ(window->GetText(kPath).str(), "D:\\应用");
}

TEST_F(InstallerWindowAtScale, MeasuresAndClicksStayIn96DpiUnits) {
    const int dpi = RunDpi();
    // What the install page does: the licence box shorter, the folder panel below it.
    ASSERT_TRUE(window->SetMeasure(kDisplay, Measure::Height, 216));
    ASSERT_TRUE(window->SetMeasure(kPanel, Measure::Left, 107));
    ASSERT_TRUE(window->SetMeasure(kPanel, Measure::Top, 224));
    EXPECT_EQ(window->GetMeasure(kDisplay, Measure::Height), 216);
    EXPECT_EQ(window->GetMeasure(kPanel, Measure::Top), 224);
    RECT display = PlaceIn(Control(kDisplay), window->Hwnd());
    EXPECT_NEAR(display.bottom - display.top, At(216, dpi), 1);
    RECT panel = PlaceIn(Control(kPanel), window->Hwnd());
    EXPECT_NEAR(panel.left, At(107, dpi), 1);
    EXPECT_NEAR(panel.top, At(224, dpi), 1);
    EXPECT_NEAR(panel.right - panel.left, At(400, dpi), 1);
    ASSERT_TRUE(window->SetVisible(kPanel, true));
    for (const Text& name : {kPanel, kPath, kBrowse, kProgress, Text("标签1"), Text("标签2")}) {
        SCOPED_TRACE(name.str());
        ExpectInsideTheClientArea(Control(name));
    }

    PostMessageW(Control(kCover), WM_LBUTTONUP, 0, MAKELPARAM(At(5, dpi), At(290, dpi)));
    Pump();
    ASSERT_EQ(calls, std::vector<std::string>{"HandleCoverRelease"});
    EXPECT_EQ(events[0].x, 5);
    EXPECT_EQ(events[0].y, 290);
}

// A cover of the shown size, 94 x 300: red left of x = 47, blue from there.
std::vector<uint8_t> HalvedCover() {
    std::vector<uint32_t> pixels(94 * 300);
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 94; ++x) pixels[y * 94 + x] = x < 47 ? 0xFF0000 : 0x0000FF;
    }
    return MakeBmp(94, 300, pixels);
}

// The cover fills the canvas at dpi once, scaled, rather than tiled at its own size (which
// would start red again at x = 94).
void ExpectCoverFilledAt(HWND canvas, int dpi) {
    const int width = At(94, dpi);
    const int height = At(300, dpi);
    std::vector<uint32_t> painted = PaintedCanvas(canvas, width, height);
    const std::pair<int, uint32_t> samples[] = {
        {2, 0xFF0000}, {At(40, dpi), 0xFF0000}, {At(54, dpi), 0x0000FF}, {width - 2, 0x0000FF}};
    for (int y : {1, height / 2, height - 2}) {
        for (auto [x, colour] : samples) {
            EXPECT_EQ(painted[y * width + x], colour) << x << "," << y << " at " << dpi;
        }
    }
}

TEST_F(InstallerWindowAtScale, CoverAndIconAtTheScaledSize) {
    const int dpi = RunDpi();
    ASSERT_TRUE(window->SetPicture(kCover, ByteBlock(HalvedCover())));
    ExpectCoverFilledAt(Control(kCover), dpi);

    ASSERT_TRUE(window->SetIcon(ByteBlock(test_images::IconFile(
        {{16, 16}, {20, 20}, {24, 24}, {32, 32}, {40, 40}, {48, 48}, {64, 64}}))));
    auto big = reinterpret_cast<HICON>(SendMessageW(window->Hwnd(), WM_GETICON, ICON_BIG, 0));
    auto small = reinterpret_cast<HICON>(SendMessageW(window->Hwnd(), WM_GETICON, ICON_SMALL, 0));
    EXPECT_EQ(IconSize(big).cx, At(32, dpi));
    EXPECT_EQ(IconSize(small).cx, At(16, dpi));
}

TEST_F(InstallerWindowAtScale, FollowsAMoveToAMonitorOfAnotherScale) {
    const int dpi = RunDpi();
    ASSERT_TRUE(window->SetPicture(kCover, ByteBlock(HalvedCover())));
    const LONG defaultFont = FontHeightOf(Control(kDisplay));
    ASSERT_LT(defaultFont, 0);
    HWND hwnd = window->Hwnd();
    const SIZE layout = LayoutClient();
    RECT before = {};
    GetWindowRect(hwnd, &before);

    for (int next : {dpi == 192 ? 120 : 192, dpi}) {
        SCOPED_TRACE(next);
        // What Windows asks first: the size the window wants at the new scale.
        SIZE wanted = {};
        ASSERT_TRUE(
            SendMessageW(hwnd, WM_GETDPISCALEDSIZE, next, reinterpret_cast<LPARAM>(&wanted)));
        const SIZE scaled = OuterFor(hwnd, At(layout.cx, next), At(layout.cy, next), next);
        EXPECT_EQ(wanted.cx, scaled.cx);
        EXPECT_EQ(wanted.cy, scaled.cy);

        // Then the move, with the rectangle Windows suggests from that answer: the window
        // takes it. Only the message is simulated, and the window keeps the frame of its
        // real DPI: the suggestion carries that frame instead of the new one, so that the
        // client area comes out as on a real move.
        RECT outer = {};
        RECT current = {};
        GetWindowRect(hwnd, &outer);
        GetClientRect(hwnd, &current);
        const SIZE newFrame = OuterFor(hwnd, 0, 0, next);
        const SIZE size = {wanted.cx - newFrame.cx + (outer.right - outer.left) - current.right,
                           wanted.cy - newFrame.cy + (outer.bottom - outer.top) - current.bottom};
        RECT suggested = {before.left + 10, before.top + 20, before.left + 10 + size.cx,
                          before.top + 20 + size.cy};
        SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(next, next),
                     reinterpret_cast<LPARAM>(&suggested));
        RECT now = {};
        GetWindowRect(hwnd, &now);
        EXPECT_EQ(now.left, suggested.left);
        EXPECT_EQ(now.top, suggested.top);
        EXPECT_EQ(now.right, suggested.right);
        EXPECT_EQ(now.bottom, suggested.bottom);
        RECT client = {};
        GetClientRect(hwnd, &client);
        EXPECT_NEAR(client.right, At(layout.cx, next), 1);
        EXPECT_NEAR(client.bottom, At(layout.cy, next), 1);

        ExpectLaidOutFor(next);
        EXPECT_NEAR(FontHeightOf(Control(kDisplay)), MulDiv(defaultFont, next, dpi), 1);
        ExpectCoverFilledAt(Control(kCover), next);
        // The installer's page change after the move lands at the new scale.
        ASSERT_TRUE(window->SetMeasure(kPanel, Measure::Top, 224));
        EXPECT_NEAR(PlaceIn(Control(kPanel), hwnd).top, At(224, next), 1);
        ASSERT_TRUE(window->SetMeasure(kPanel, Measure::Top, 80));
        EXPECT_EQ(window->GetMeasure(kWindow, Measure::Width), 520);
    }
}

}  // namespace
}  // namespace setup::win32
