// The installer window built by the Win32 run time, read back with Win32 calls. Runs under
// Wine with a display (Xvfb).
#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <wincodec.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "host/win32/com_ptr.h"
#include "window/win32/gdi_handles.h"
#include "window/win32/message_loop.h"
#include "window/win32/win32_window.h"
#include "window/window_description.h"
#include "window_test_images.h"
#include "window_test_support.h"

namespace setup::win32 {
namespace {

using namespace window_tests;
using test_images::PutBe;
using test_images::PutLe;

// The outer rectangle, frame included, is the described 520 x 380, and the style allows a caption,
// system menu and minimise box but neither maximise nor a sizing border, so the user cannot resize
// it.
TEST_F(InstallerWindowOnWin32, FixedFrameCentredWithItsOuterSize) {
    HWND hwnd = window->Hwnd();
    RECT frame = {};
    GetWindowRect(hwnd, &frame);
    EXPECT_EQ(frame.right - frame.left, 520);
    EXPECT_EQ(frame.bottom - frame.top, 380);
    // Centring uses integer division of the spare room: on a 1024-pixel-wide screen the left edge
    // must be (1024 - 520) / 2 = 252.
    EXPECT_EQ(frame.left, (GetSystemMetrics(SM_CXSCREEN) - 520) / 2);
    EXPECT_EQ(frame.top, (GetSystemMetrics(SM_CYSCREEN) - 380) / 2);
    // The window's Left measure is the frame's screen position, read back from the real window
    // rather than from the description.
    EXPECT_EQ(window->GetMeasure(kWindow, Measure::Left), frame.left);
    EXPECT_EQ(window->GetMeasure(kWindow, Measure::Height), 380);
    LONG style = StyleOf(hwnd);
    EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME);
    EXPECT_FALSE(style & WS_CHILD);
    EXPECT_FALSE(ExStyleOf(hwnd) & WS_EX_TOPMOST);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_EQ(TextOf(hwnd), "");
    EXPECT_EQ(GetParent(hwnd), nullptr);  // a window of its own, shown in the taskbar
}

// Every described control except the ZIP component must exist as a child window whose parent,
// place, size, text, visibility flag and window class match its description.
TEST_F(InstallerWindowOnWin32, EveryControlWithItsParentPlaceSizeTextAndVisibility) {
    const WindowDescription& description = InstallerWindowDescription();
    for (const ControlDescription& d : description.controls) {
        SCOPED_TRACE(d.name.str());
        HWND hwnd = Control(d.name);
        if (d.kind == ControlKind::ZipComponent) {
            EXPECT_EQ(hwnd, nullptr);  // non-visual: never shown
            EXPECT_FALSE(window->IsVisible(d.name));
            EXPECT_EQ(window->GetMeasure(d.name, Measure::Left), d.left);
            EXPECT_EQ(window->GetMeasure(d.name, Measure::Height), d.height);
            continue;
        }
        ASSERT_NE(hwnd, nullptr);
        // A parent named as the window means the top-level HWND; any other parent name, such as
        // the panel's, is looked up as a control.
        HWND parent = d.parent == kWindow ? window->Hwnd() : Control(d.parent);
        EXPECT_EQ(GetParent(hwnd), parent);
        // Places are compared exactly, as pixels relative to the parent, with no scaling from the
        // description's values.
        RECT place = PlaceIn(hwnd, parent);
        EXPECT_EQ(place.left, d.left);
        EXPECT_EQ(place.top, d.top);
        EXPECT_EQ(place.right - place.left, d.width);
        EXPECT_EQ(place.bottom - place.top, d.height);
        EXPECT_EQ(TextOf(hwnd), d.text.str());
        // The WS_VISIBLE bit is the control's own flag; IsWindowVisible would also be false for a
        // flagged child of a hidden panel.
        EXPECT_EQ((StyleOf(hwnd) & WS_VISIBLE) != 0, d.visible);
        EXPECT_TRUE(IsWindowEnabled(hwnd));
        const char* expectedClass = "";
        // A visual kind not listed here keeps the empty class name, which no created window has,
        // so the comparison fails until the kind is added.
        switch (d.kind) {
            case ControlKind::HyperlinkBox:
                expectedClass = "SysLink";
                break;
            case ControlKind::Panel:
                expectedClass = "SetupPanel";
                break;
            case ControlKind::ProgressBar:
                expectedClass = PROGRESS_CLASSA;
                break;
            case ControlKind::Label:
                expectedClass = "Static";
                break;
            case ControlKind::Button:
                expectedClass = "Button";
                break;
            case ControlKind::EditBox:
                expectedClass = "Edit";
                break;
            case ControlKind::Canvas:
                expectedClass = "SetupCanvas";
                break;
            default:
                break;
        }
        EXPECT_STREQ(ClassOf(hwnd).c_str(), expectedClass);
    }
    // The licence page: nothing of the panel, the hyperlink box or the ZIP component shows.
    for (const Text& name : {kBrowse, kPath, kProgress}) {
        // IsWindowVisible is used here, so controls hidden only because their panel is hidden
        // count as not shown.
        EXPECT_FALSE(IsWindowVisible(Control(name))) << name.str();
    }
    EXPECT_FALSE(IsWindowVisible(Control(kLink)));
    EXPECT_TRUE(IsWindowVisible(Control(kAccept)));
}

TEST_F(InstallerWindowOnWin32, ControlStyles) {
    LONG display = StyleOf(Control(kDisplay));
    EXPECT_TRUE(display & ES_READONLY);
    EXPECT_TRUE(display & ES_MULTILINE);
    EXPECT_TRUE(display & WS_VSCROLL);
    // Without horizontal auto-scroll a multi-line edit box wraps lines at its right edge.
    EXPECT_FALSE(display & ES_AUTOHSCROLL);  // long lines wrap
    EXPECT_FALSE(display & WS_HSCROLL);
    EXPECT_TRUE(display & WS_TABSTOP);
    LONG path = StyleOf(Control(kPath));
    EXPECT_TRUE(path & ES_READONLY);
    EXPECT_FALSE(path & ES_MULTILINE);
    EXPECT_TRUE(path & ES_AUTOHSCROLL);
    for (const Text& edit : {kDisplay, kPath}) {
        EXPECT_TRUE(ExStyleOf(Control(edit)) & WS_EX_CLIENTEDGE) << edit.str();
        // Read-only, yet black on white rather than grey.
        HDC dc = GetDC(Control(edit));
        // A read-only edit box asks its parent for colours with WM_CTLCOLORSTATIC, so the parent's
        // answer decides the brush and text colour checked below.
        LRESULT brush =
            SendMessageA(GetParent(Control(edit)), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                         reinterpret_cast<LPARAM>(Control(edit)));
        EXPECT_EQ(reinterpret_cast<HGDIOBJ>(brush), GetStockObject(WHITE_BRUSH));
        EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 0));
        ReleaseDC(Control(edit), dc);
    }
    for (const Text& button : {kAccept, kReject, kBrowse}) {
        LONG style = StyleOf(Control(button));
        // BS_TYPEMASK isolates the button type; a plain push button rather than BS_DEFPUSHBUTTON
        // keeps Enter from pressing it.
        EXPECT_EQ(style & BS_TYPEMASK, BS_PUSHBUTTON) << button.str();  // never the default
        EXPECT_EQ(style & BS_CENTER, BS_CENTER);
        EXPECT_TRUE(style & WS_TABSTOP);
    }
    HWND progress = Control(kProgress);
    PBRANGE range = {};
    // With FALSE the progress bar fills the PBRANGE structure, which must show the full 0 to 100
    // range and a start at 0.
    SendMessageA(progress, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, 100);
    EXPECT_EQ(SendMessageA(progress, PBM_GETPOS, 0, 0), 0);
    EXPECT_FALSE(StyleOf(progress) & PBS_VERTICAL);
    EXPECT_TRUE(ExStyleOf(progress) & WS_EX_STATICEDGE);
    HWND cover = Control(kCover);
    EXPECT_FALSE(StyleOf(cover) & WS_BORDER);
    EXPECT_FALSE(ExStyleOf(cover) & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE));
    EXPECT_FALSE(StyleOf(Control(kPanel)) & WS_BORDER);
    EXPECT_TRUE(ExStyleOf(Control(kPanel)) & WS_EX_CONTROLPARENT);
}

// A negative lfHeight asks for the character height in pixels, excluding internal leading; the
// empty face name leaves the choice of face to the font mapper for the GB2312 character set.
TEST_F(InstallerWindowOnWin32, SmallGb2312FontForLabelsButtonsAndPathBox) {
    for (const char* name : {"标签1", "标签2", "按钮浏览", "按钮拒绝", "按钮接受", "编辑框路径"}) {
        SCOPED_TRACE(name);
        auto font = reinterpret_cast<HFONT>(SendMessageA(Control(name), WM_GETFONT, 0, 0));
        ASSERT_NE(font, nullptr);
        LOGFONTA log = {};
        ASSERT_EQ(GetObjectA(font, sizeof(log), &log), static_cast<int>(sizeof(log)));
        EXPECT_EQ(log.lfHeight, -12);
        EXPECT_EQ(log.lfCharSet, GB2312_CHARSET);
        EXPECT_EQ(log.lfWeight, FW_NORMAL);
        EXPECT_STREQ(log.lfFaceName, "");
    }
    auto displayFont = reinterpret_cast<HGDIOBJ>(SendMessageA(Control(kDisplay), WM_GETFONT, 0, 0));
    // The licence box keeps the stock GUI font rather than the small GB2312 one.
    EXPECT_EQ(displayFont, GetStockObject(DEFAULT_GUI_FONT));
}

// WM_SETCURSOR is sent straight to each control with a client-area hit, and the cursor it sets
// must be the hand exactly where the description gives kStyleHandCursor.
TEST_F(InstallerWindowOnWin32, HandCursorOverButtonsAndCover) {
    HCURSOR hand = LoadCursorA(nullptr, IDC_HAND);
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    // The browse button lives in the panel, which is hidden on the licence page.
    window->SetVisible(kPanel, true);
    for (const Text& name : {kAccept, kReject, kBrowse, kCover, kDisplay, Text("标签1")}) {
        // Clearing the cursor first keeps a hand set for the previous control from passing the
        // check for this one.
        SetCursor(nullptr);
        HWND hwnd = Control(name);
        SendMessageA(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd),
                     MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        bool wantsHand = InstallerWindowDescription().Find(name)->Has(kStyleHandCursor);
        EXPECT_EQ(GetCursor() == hand, wantsHand) << name.str();
        if (name == Text("标签1")) {
            // The label must get the arrow itself, not merely any cursor other than the hand.
            EXPECT_EQ(GetCursor(), arrow);
        }
    }
}

TEST_F(InstallerWindowOnWin32, PropertiesReadBackFromTheControls) {
    ASSERT_TRUE(window->SetMeasure(kDisplay, Measure::Height, 216));
    RECT display = PlaceIn(Control(kDisplay), window->Hwnd());
    EXPECT_EQ(display.left, 107);
    EXPECT_EQ(display.top, 8);
    EXPECT_EQ(display.right - display.left, 400);
    EXPECT_EQ(display.bottom - display.top, 216);
    // 8 + 216 = 224: the bottom of the shortened licence box, where the panel is then placed.
    EXPECT_EQ(
        window->GetMeasure(kDisplay, Measure::Top) + window->GetMeasure(kDisplay, Measure::Height),
        224);
    ASSERT_TRUE(window->SetMeasure(kPanel, Measure::Left, 107));
    ASSERT_TRUE(window->SetMeasure(kPanel, Measure::Top, 224));
    RECT panel = PlaceIn(Control(kPanel), window->Hwnd());
    EXPECT_EQ(panel.left, 107);
    EXPECT_EQ(panel.top, 224);
    EXPECT_EQ(panel.right - panel.left, 400);
    // Only left and top were written, so the panel keeps its described 400 x 84.
    EXPECT_EQ(panel.bottom - panel.top, 84);

    // The panel's children show and hide with it.
    ASSERT_TRUE(window->SetVisible(kPanel, true));
    EXPECT_TRUE(IsWindowVisible(Control(kBrowse)));
    EXPECT_TRUE(IsWindowVisible(Control(kPath)));
    window->SetVisible(kPanel, false);
    EXPECT_FALSE(IsWindowVisible(Control(kPath)));
    // Hiding the panel hides the path box on screen, while the installer still reports the path
    // box's own visibility flag as set.
    EXPECT_TRUE(window->IsVisible(kPath));

    ASSERT_TRUE(window->SetText(kAccept, "安 装"));
    EXPECT_EQ(TextOf(Control(kAccept)), "安 装");
    ASSERT_TRUE(window->SetText(kWindow, "安装向导"));
    EXPECT_EQ(TextOf(window->Hwnd()), "安装向导");
    std::string longText;
    for (int i = 0; i < 4000; ++i) longText += "许可协议第" + std::to_string(i) + "条\r\n";
    // Lines run from 9 to 12 characters by digit count, so the 4000 lines total 4000 * 8 + 14890
    // digits = 46890 characters.
    ASSERT_TRUE(window->SetText(kDisplay, Text(longText)));  // past the edit box's default limit
    EXPECT_EQ(window->GetText(kDisplay).str(), longText);
    ASSERT_TRUE(window->SetEnabled(kAccept, false));
    EXPECT_FALSE(IsWindowEnabled(Control(kAccept)));

    // Each pair is the value written and the position shown: values above 100 show as 100,
    // negative ones as 0.
    const std::pair<int32_t, int32_t> positions[] = {
        {0, 0}, {37, 37}, {100, 100}, {101, 100}, {INT_MAX, 100}, {-3, 0},
    };
    for (auto [written, shown] : positions) {
        ASSERT_TRUE(window->SetPosition(kProgress, written));
        EXPECT_EQ(SendMessageA(Control(kProgress), PBM_GETPOS, 0, 0), shown) << written;
    }
    // Writing a position to a button and text to an unknown name both report failure.
    EXPECT_FALSE(window->SetPosition(kAccept, 1));
    EXPECT_FALSE(window->SetText("没有", "x"));
}

// Clicks posted as BM_CLICK are dispatched by Pump, and the handlers must run in posting order
// with events naming the clicked control.
TEST_F(InstallerWindowOnWin32, ClicksReachTheBoundHandlers) {
    PostMessageA(Control(kAccept), BM_CLICK, 0, 0);
    PostMessageA(Control(kReject), BM_CLICK, 0, 0);
    Pump();
    window->SetVisible(kPanel, true);
    PostMessageA(Control(kBrowse), BM_CLICK, 0, 0);
    Pump();
    EXPECT_EQ(calls, (std::vector<std::string>{"HandleAcceptInstall", "HandleRejectCancel",
                                               "HandleBrowse"}));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].control, kAccept);
    EXPECT_EQ(events[0].kind, EventKind::Clicked);
    EXPECT_EQ(events[2].control, kBrowse);

    calls.clear();
    // A disabled button's click must reach no handler.
    window->SetEnabled(kAccept, false);
    PostMessageA(Control(kAccept), BM_CLICK, 0, 0);
    Pump();
    EXPECT_TRUE(calls.empty());
}

// The cover's WM_LBUTTONUP carries the client coordinates 5, 290 unchanged into the event, and the
// MK_SHIFT and MK_CONTROL key bits become the event's modifier flags.
TEST_F(InstallerWindowOnWin32, CoverReleaseAndComponentEvent) {
    PostMessageA(Control(kCover), WM_LBUTTONUP, MK_SHIFT | MK_CONTROL, MAKELPARAM(5, 290));
    Pump();
    ASSERT_EQ(calls, std::vector<std::string>{"HandleCoverRelease"});
    EXPECT_EQ(events[0].kind, EventKind::LeftButtonReleased);
    EXPECT_EQ(events[0].control, kCover);
    EXPECT_EQ(events[0].x, 5);
    EXPECT_EQ(events[0].y, 290);
    EXPECT_EQ(events[0].modifiers, kModifierCtrl | kModifierShift);

    Event progress;
    progress.kind = EventKind::ExtractProgress;
    progress.control = kZip;
    progress.value = 64;
    // RaiseEvent runs the handler bound for the ZIP component directly, since that component has
    // no window to receive messages.
    EXPECT_TRUE(window->RaiseEvent(progress));
    EXPECT_EQ(calls.back(), "HandleExtractProgress");
    EXPECT_EQ(events.back().value, 64);
}

// SC_CLOSE is what the close box sends; it must destroy the window, clear the installer's handle
// and run no handler, not even the reject handler.
TEST_F(InstallerWindowOnWin32, CloseBoxEndsTheMessageLoop) {
    HWND hwnd = window->Hwnd();
    PostMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    RunMessageLoop();  // returns once no window of the installer is left
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(window->IsOpen());
    EXPECT_EQ(window->Handle(), nullptr);
    EXPECT_TRUE(calls.empty());
}

// The Created event is delivered inside Open while the window is still hidden, so text written
// there is in place before the first paint.
TEST(InstallerWindowOpen, CreatedHandlerRunsBeforeTheWindowIsShown) {
    auto window = Win32Window::Create(InstallerWindowDescription());
    ASSERT_NE(window, nullptr);
    bool visibleInHandler = true;
    window->BindHandler("InitialiseInstaller", [&](const Event& event) {
        EXPECT_EQ(event.kind, EventKind::Created);
        visibleInHandler = IsWindowVisible(window->Hwnd()) != FALSE;
        window->SetText(kWindow, "许可协议");
    });
    // Create already makes the HWND, but it stays hidden until Open.
    EXPECT_FALSE(IsWindowVisible(window->Hwnd()));
    window->Open();
    EXPECT_FALSE(visibleInHandler);
    EXPECT_TRUE(IsWindowVisible(window->Hwnd()));
    EXPECT_EQ(TextOf(window->Hwnd()), "许可协议");

    auto refused = Win32Window::Create(InstallerWindowDescription());
    ASSERT_NE(refused, nullptr);
    HWND hwnd = refused->Hwnd();
    // A window closed from its own Created handler must be destroyed without ever being shown.
    refused->BindHandler("InitialiseInstaller", [&](const Event&) { refused->Close(); });
    refused->Open();
    EXPECT_FALSE(IsWindow(hwnd));
    Pump(20);
}

// ---- Icon and pictures ----

COLORREF PixelOfIcon(HICON icon, int size) {
    // A 32-bit top-down DIB (negative height) is the drawing target, so row 0 is the top and the
    // bits can be read directly.
    BITMAPINFO info = {};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), size, -size, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    UniqueBitmap target(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    UniqueMemoryDc dc(CreateCompatibleDC(nullptr));
    HGDIOBJ old = SelectObject(dc.get(), target.get());
    DrawIconEx(dc.get(), 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
    // GdiFlush makes sure the icon has been drawn into the bits before they are read.
    GdiFlush();
    // Centre pixel index for size 32: 16 * 32 + 16 = 528; a 32-bit BI_RGB pixel reads as
    // 0x00RRGGBB.
    auto pixel = static_cast<const uint32_t*>(bits)[size / 2 * size + size / 2];
    // The old bitmap is selected back so the bitmap is not still selected in the DC when both are
    // released.
    SelectObject(dc.get(), old);
    // The channels are reordered into COLORREF's 0x00BBGGRR layout for comparison with RGB().
    return RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
}

// The file holds 16, 48 and 32 pixel images in that order; the big icon must take the exact 32
// image (third colour) rather than shrink the 48, and the small one the 16 (first colour).
TEST_F(InstallerWindowOnWin32, IconTakesTheBestSizes) {
    int big = GetSystemMetrics(SM_CXICON);
    int small = GetSystemMetrics(SM_CXSMICON);
    // The expected colours depend on the system icon sizes, so other metrics stop the run here.
    ASSERT_EQ(big, 32);
    ASSERT_EQ(small, 16);
    // Distinct colours per size, so the drawn pixel tells which image was taken.
    std::vector<uint8_t> file = test_images::IconFile({{16, 16}, {48, 48}, {32, 32}});
    ASSERT_TRUE(window->SetIcon(ByteBlock(file)));
    auto bigIcon = reinterpret_cast<HICON>(SendMessageA(window->Hwnd(), WM_GETICON, ICON_BIG, 0));
    auto smallIcon =
        reinterpret_cast<HICON>(SendMessageA(window->Hwnd(), WM_GETICON, ICON_SMALL, 0));
    ASSERT_NE(bigIcon, nullptr);
    ASSERT_NE(smallIcon, nullptr);
    EXPECT_EQ(IconSize(bigIcon).cx, 32);
    EXPECT_EQ(IconSize(bigIcon).cy, 32);
    EXPECT_EQ(IconSize(smallIcon).cx, 16);
    // IconFile colours the images 0x3040C0, 0x4040C0, 0x5040C0 in file order.
    EXPECT_EQ(PixelOfIcon(bigIcon, 32), RGB(0x50, 0x40, 0xC0));
    EXPECT_EQ(PixelOfIcon(smallIcon, 16), RGB(0x30, 0x40, 0xC0));

    // A damaged block leaves the executable's own (the class's) icon.
    file[6 + 3 * 16 + 4] = 200;  // first image wider than its bytes
    // An ICO file has a 6-byte header and one 16-byte entry per image, so offset 54 starts the
    // image data, and 4 bytes into its bitmap header is the width.
    EXPECT_FALSE(window->SetIcon(ByteBlock(file)));
    // The failed call also removes the icons set just before, leaving WM_GETICON with nothing, so
    // the class icon shows.
    EXPECT_EQ(SendMessageA(window->Hwnd(), WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_EQ(SendMessageA(window->Hwnd(), WM_GETICON, ICON_SMALL, 0), 0);
    EXPECT_FALSE(window->SetIcon(ByteBlock()));
}

// Picture files made here besides MakeBmp: an RGBA PNG of the given pixels (0xAARRGGBB, rows
// top to bottom), and a JPEG of one colour through the imaging component's encoder.
void PngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    // A PNG chunk is the big-endian length of its data, the four-letter type, the data, and a
    // CRC-32 over type and data together.
    PutBe(out, static_cast<uint32_t>(data.size()), 4);
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    PutBe(out, crc32(0, body.data(), static_cast<uInt>(body.size())), 4);
}

std::vector<uint8_t> MakePng(int width, int height, const std::vector<uint32_t>& pixels) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    PutBe(header, static_cast<uint32_t>(width), 4);
    PutBe(header, static_cast<uint32_t>(height), 4);
    // Bit depth 8 and colour type 6 (RGBA), then compression, filter and interlace methods all 0.
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
    PngChunk(out, "IHDR", header);
    std::vector<uint8_t> raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < width; ++x) {
            uint32_t p = pixels[y * width + x];
            // A 0xAARRGGBB pixel is written as the bytes R, G, B, A that colour type 6 expects.
            raw.insert(raw.end(), {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
                                   static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 24)});
        }
    }
    // compressBound gives the largest possible output; compress writes the real length back into
    // size, and the buffer is cut to it; its zlib stream is the form IDAT holds.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(size);
    compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(size);
    PngChunk(out, "IDAT", packed);
    PngChunk(out, "IEND", {});
    return out;
}

// Encodes a solid-colour JPEG with the imaging component in a memory stream; any failed step
// returns an empty vector, which the caller reports.
std::vector<uint8_t> MakeJpeg(int width, int height, COLORREF colour) {
    ComScope com;
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IStream> stream;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;
    std::vector<uint8_t> pixels;
    for (int i = 0; i < width * height; ++i) {
        // Bytes go blue, green, red because the frame's pixel format is 24bppBGR.
        pixels.insert(pixels.end(), {GetBValue(colour), GetGValue(colour), GetRValue(colour)});
    }
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, factory.outVoid())) ||
        FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.out())) ||
        FAILED(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, encoder.out())) ||
        FAILED(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache)) ||
        FAILED(encoder->CreateNewFrame(frame.out(), options.out())) ||
        FAILED(frame->Initialize(options.get())) || FAILED(frame->SetSize(width, height)) ||
        FAILED(frame->SetPixelFormat(&format)) ||
        FAILED(frame->WritePixels(height, width * 3, static_cast<UINT>(pixels.size()),
                                  pixels.data())) ||
        FAILED(frame->Commit()) || FAILED(encoder->Commit())) {
        return {};
    }
    HGLOBAL memory = nullptr;
    // The stream's Stat size is used because the HGLOBAL may be larger than the bytes the encoder
    // wrote.
    GetHGlobalFromStream(stream.get(), &memory);
    STATSTG stat = {};
    stream->Stat(&stat, STATFLAG_NONAME);
    auto* bytes = static_cast<const uint8_t*>(GlobalLock(memory));
    std::vector<uint8_t> out(bytes, bytes + stat.cbSize.QuadPart);
    GlobalUnlock(memory);
    return out;
}

// Converts COLORREF to the 0xRRGGBB form the painted canvas holds: RGB(200, 40, 40) becomes
// 0xC82828.
uint32_t Rgb(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

// The 3 x 2 picture is tiled from the canvas origin, so pixel x, y shows picture pixel x % 3, y %
// 2: at 4, 3 that is index 1 * 3 + 1 = 4, white.
TEST_F(InstallerWindowOnWin32, CoverPicturesTileFromTheTopLeft) {
    const int width = 94, height = 300;
    uint32_t face = Rgb(GetSysColor(COLOR_BTNFACE));
    // 3 x 2 pixels; the PNG's last pixel is fully transparent and shows the face colour.
    std::vector<uint32_t> pixels = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                                    0xFF102030, 0xFFFFFFFF, 0x00000000};
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        uint32_t lastPixel;
    };
    const Case cases[] = {
        {"bmp", MakeBmp(3, 2, pixels), 0x000000},
        {"png", MakePng(3, 2, pixels), face},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(window->SetPicture(kCover, ByteBlock(c.file)));
        std::vector<uint32_t> painted = PaintedCanvas(Control(kCover), width, height);
        int wrong = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                uint32_t expected = pixels[(y % 2) * 3 + x % 3] & 0xFFFFFF;
                // The last picture pixel differs by format: the BMP shows its black RGB with alpha
                // ignored, the PNG's transparent pixel shows the button face.
                if (x % 3 == 2 && y % 2 == 1) expected = c.lastPixel;
                // Only the first three wrong pixels are reported, while the count still covers
                // every pixel.
                if (painted[y * width + x] != expected && wrong++ < 3) {
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex
                                  << painted[y * width + x] << " not " << expected;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }

    std::vector<uint8_t> jpeg = MakeJpeg(16, 16, RGB(200, 40, 40));
    ASSERT_FALSE(jpeg.empty()) << "the imaging component made no JPEG";
    ASSERT_TRUE(window->SetPicture(kCover, ByteBlock(jpeg)));
    std::vector<uint32_t> painted = PaintedCanvas(Control(kCover), width, height);
    // JPEG is lossy, so each channel may stray by up to 12 from the encoded colour.
    for (auto [x, y] : {std::pair{0, 0}, {93, 299}, {17, 40}}) {
        uint32_t p = painted[y * width + x];
        EXPECT_NEAR(static_cast<int>((p >> 16) & 0xFF), 200, 12) << x << "," << y;
        EXPECT_NEAR(static_cast<int>((p >> 8) & 0xFF), 40, 12);
        EXPECT_NEAR(static_cast<int>(p & 0xFF), 40, 12);
    }

    // Undecodable or other formats: a plain canvas.
    std::vector<uint8_t> broken = MakePng(3, 2, pixels);
    // The signature (8 bytes) and IHDR chunk (4 + 4 + 13 + 4 = 25 bytes) end at byte 33, so 40
    // bytes cut the IDAT chunk short.
    broken.resize(40);
    const std::vector<uint8_t> refused[] = {
        {}, broken, {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, {'B', 'M', 1, 2, 3}};
    for (const auto& file : refused) {
        // A good picture is set before each refused one so the check shows that failure clears the
        // earlier picture to the plain face colour.
        window->SetPicture(kCover, ByteBlock(jpeg));
        EXPECT_FALSE(window->SetPicture(kCover, ByteBlock(file)));
        std::vector<uint32_t> plain = PaintedCanvas(Control(kCover), width, height);
        EXPECT_EQ(plain[0], face);
        EXPECT_EQ(plain[width * height - 1], face);
    }
    EXPECT_FALSE(window->SetPicture(kAccept, ByteBlock(jpeg)));
}

TEST_F(InstallerWindowOnWin32, NavigateOpensTheAddressThroughTheShell) {
    // A batch file stands in for a web page: the shell's "open" runs it, and it leaves a
    // file behind to show that it ran.
    char folder[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, folder);
    // The process id in the name keeps concurrent runs from sharing files.
    std::string base = std::string(folder) + "window_test_" + std::to_string(GetCurrentProcessId());
    std::string page = base + ".cmd";
    std::string marker = base + ".opened";
    // A marker left by an earlier run is removed so only this run's open can create it.
    DeleteFileA(marker.c_str());
    HANDLE file = CreateFileA(page.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::string script = "@echo opened> \"" + marker + "\"\r\n";
    DWORD written = 0;
    WriteFile(file, script.data(), static_cast<DWORD>(script.size()), &written, nullptr);
    CloseHandle(file);

    ASSERT_TRUE(window->SetAddress(kLink, Text(page)));
    EXPECT_TRUE(window->Navigate(kLink));
    bool opened = false;
    // The shell runs the script in another process, so the marker is polled with message pumping
    // between checks, up to 200 times.
    for (int i = 0; i < 200 && !opened; ++i) {
        Pump(50);
        opened = GetFileAttributesA(marker.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    EXPECT_TRUE(opened);
    DeleteFileA(marker.c_str());
    DeleteFileA(page.c_str());
}

TEST_F(InstallerWindowOnWin32, HyperlinkBoxKeepsItsAddress) {
    // Before any address is set, Navigate opens nothing and reports failure.
    EXPECT_FALSE(window->Navigate(kLink));  // the empty address opens nothing
    ASSERT_TRUE(window->SetAddress(kLink, "http://example.invalid/"));
    EXPECT_EQ(window->GetAddress(kLink).str(), "http://example.invalid/");
    // Only the hyperlink box takes an address; setting one leaves it hidden.
    EXPECT_FALSE(window->SetAddress(kCover, "http://example.invalid/"));
    EXPECT_FALSE(IsWindowVisible(Control(kLink)));
}

}  // namespace
}  // namespace setup::win32
