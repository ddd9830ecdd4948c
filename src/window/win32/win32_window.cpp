/*
 * Builds and runs the installer's Win32 window from a WindowDescription: a top-level window and
 * child controls, laid out in 96-DPI units and shown at the DPI of the monitor, and answering the
 * run time's queries and changes by control name. Create constructs the object, then Build
 * registers the three window classes and creates the top-level window, passing this so
 * FromCreateParams can store it in GWLP_USERDATA. Build then re-places the window for the DPI it
 * landed on and creates the controls in description order. Places are kept in layout units and
 * turned into pixels through Scale and back through Unscale; ApplyDpi re-places controls and
 * remakes fonts, pictures and icons when the DPI changes. Messages pass through WindowProc to
 * OnWindowMessage and OnChildNotice, which turn button clicks and canvas releases into Events for
 * handlers_; WM_NCDESTROY clears every stored handle.
 */
#include "window/win32/win32_window.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <string>

#include "host/win32/system_library.h"
#include "host/win32/wide.h"
#include "window/win32/icon_decoder.h"
#include "window/win32/message_loop.h"
#include "window/win32/picture_decoder.h"
#include "window/win32/web_page_opener.h"

namespace setup::win32 {
namespace {

// These class names are registered once by RegisterClasses; panels and canvases have procedures of
// their own so they can pass on child notices and paint.
constexpr wchar_t kWindowClass[] = L"SetupInstallerWindow";
constexpr wchar_t kPanelClass[] = L"SetupPanel";
constexpr wchar_t kCanvasClass[] = L"SetupCanvas";

#ifndef WM_GETDPISCALEDSIZE
#define WM_GETDPISCALEDSIZE 0x02E4  // Windows 10 1703; the SDK declares it for that version only
#endif

// The system's icons and cursors are numbered resources; without UNICODE defined the SDK's
// names for them are the ANSI forms.
LPCWSTR SystemResource(LPCSTR id) {
    // Only the low word, the resource number, is kept and re-wrapped as a wide resource name, so
    // the ANSI-declared ids work with the W loaders.
    return MAKEINTRESOURCEW(LOWORD(reinterpret_cast<ULONG_PTR>(id)));
}

// These are the kinds whose window text GetText and SetText reach; for the others they answer
// empty or false.
bool HasText(ControlKind kind) {
    switch (kind) {
        case ControlKind::Window:
        case ControlKind::Button:
        case ControlKind::Label:
        case ControlKind::EditBox:
        case ControlKind::HyperlinkBox:
            return true;
        default:
            return false;
    }
}

struct IconSearch {
    int size;
    HICON icon;
};

// Called once per group-icon name in the executable. Returning FALSE as soon as LoadImageW gives
// an icon ends the enumeration, so the first group that loads wins.
BOOL CALLBACK TakeFirstIcon(HMODULE module, LPCWSTR, LPWSTR name, LONG_PTR param) {
    auto* search = reinterpret_cast<IconSearch*>(param);
    search->icon = static_cast<HICON>(
        LoadImageW(module, name, IMAGE_ICON, search->size, search->size, LR_DEFAULTCOLOR));
    return search->icon == nullptr;  // stop at the first that loads
}

// The executable's own icon at the given size, or null when it has none.
HICON OwnIconAt(int size) {
    // An executable with no group icon never calls back, and icon stays null.
    IconSearch search = {size, nullptr};
    EnumResourceNamesW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */,
                       TakeFirstIcon, reinterpret_cast<LONG_PTR>(&search));
    return search.icon;
}

// The executable's own icon at the given size, or the system's application icon.
HICON OwnIcon(int size) {
    HICON icon = OwnIconAt(size);
    return icon != nullptr ? icon : LoadIconW(nullptr, SystemResource(IDI_APPLICATION));
}

// The common controls are no KnownDLL: imported, they would be looked for beside the
// executable before WinMain could restrict the search. Loaded by name instead, the
// manifest's redirection gives version 6.
void InitialiseCommonControls(DWORD classes) {
    using InitFunction = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    // If comctl32 or its entry point cannot be had, the call is skipped; CreateControl then falls
    // back to a static for the hyperlink box.
    const auto init =
        LibraryFunction<InitFunction>(LoadSystemLibrary("comctl32.dll"), "InitCommonControlsEx");
    const INITCOMMONCONTROLSEX controls = {sizeof(controls), classes};
    if (init != nullptr) init(&controls);
}

bool RegisterClasses(WNDPROC windowProc, WNDPROC panelProc, WNDPROC canvasProc) {
    // The classes are shared by every Win32Window in the process, and registering a class name
    // twice fails, so registration happens only once.
    static bool registered = false;
    if (registered) return true;
    InitialiseCommonControls(ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_LINK_CLASS);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window = {};
    window.cbSize = sizeof(window);
    window.lpfnWndProc = windowProc;
    window.hInstance = instance;
    // The class icons are sized for the system DPI; ApplyIcons gives a window its own pair at
    // other DPIs.
    window.hIcon = OwnIcon(GetSystemMetrics(SM_CXICON));
    window.hIconSm = OwnIcon(GetSystemMetrics(SM_CXSMICON));
    window.hCursor = LoadCursorW(nullptr, SystemResource(IDC_ARROW));
    // COLOR_BTNFACE + 1 is how a system colour is named as a class background brush.
    window.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window.lpszClassName = kWindowClass;
    // Panels and canvases copy the window class and change only the procedure and name; they have
    // no icons.
    WNDCLASSEXW panel = window;
    panel.lpfnWndProc = panelProc;
    panel.hIcon = panel.hIconSm = nullptr;
    panel.lpszClassName = kPanelClass;
    WNDCLASSEXW canvas = panel;
    canvas.lpfnWndProc = canvasProc;
    canvas.lpszClassName = kCanvasClass;
    registered = RegisterClassExW(&window) != 0 && RegisterClassExW(&panel) != 0 &&
                 RegisterClassExW(&canvas) != 0;
    return registered;
}

// WM_NCCREATE is the first message that carries the lpCreateParams pointer passed to
// CreateWindowExW. Storing it in GWLP_USERDATA lets every later message find the object. Messages
// that arrive before it read 0 and take the default path.
Win32Window* FromCreateParams(HWND hwnd, UINT message, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    return reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// Window styles of the description's top-level window.
DWORD TopLevelStyle(const ControlDescription& d) {
    // The caption is always present. Without kStyleFixedFrame the window gets a sizing border,
    // which the WM_SIZE case tests to tell that the user can resize it.
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_CLIPCHILDREN;
    if (d.Has(kStyleSystemMenu)) style |= WS_SYSMENU;
    if (d.Has(kStyleMinimizeBox)) style |= WS_MINIMIZEBOX;
    if (d.Has(kStyleMaximizeBox)) style |= WS_MAXIMIZEBOX;
    if (!d.Has(kStyleFixedFrame)) style |= WS_THICKFRAME;
    return style;
}

// FrameAtDpi returns insets, so the frame's width is left plus right: insets of (8, 31, 8, 8) make
// a 16 x 39 frame.
int FrameWidth(const RECT& frame) { return frame.left + frame.right; }
int FrameHeight(const RECT& frame) { return frame.top + frame.bottom; }

// The stock GUI font is made for the system DPI and the system's language. Every text the
// window shows is Chinese: where the stock font is not a Chinese one (an English or a
// Japanese Windows), the same size is asked for in the Chinese character set with no face
// name, so the system picks its Chinese face instead of relying on font linking.
bool StockFontIsChinese() {
    // The whole LOGFONTW must be returned, and then only the charset decides.
    LOGFONTW log = {};
    return GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(log), &log) == sizeof(log) &&
           log.lfCharSet == GB2312_CHARSET;
}

// The stock GUI font at a DPI, in the Chinese character set.
UniqueFont DefaultFontAt(int dpi) {
    LOGFONTW log = {};
    if (GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(log), &log) != sizeof(log)) {
        return UniqueFont();
    }
    // The stock font is sized for the system DPI, so its height is rescaled to dpi: with a system
    // DPI of 96, -12 becomes -18 at 144 DPI.
    log.lfHeight = MulDiv(log.lfHeight, dpi, SystemDpi());
    log.lfWidth = MulDiv(log.lfWidth, dpi, SystemDpi());
    if (log.lfCharSet != GB2312_CHARSET) {
        log.lfCharSet = GB2312_CHARSET;
        log.lfFaceName[0] = L'\0';
    }
    return UniqueFont(CreateFontIndirectW(&log));
}

bool SameFont(const FontDescription& a, const FontDescription& b) {
    // Fonts are cached by height and charset only, the two fields FontFor uses to make one.
    return a.height == b.height && a.charset == b.charset;
}

}  // namespace

std::unique_ptr<Win32Window> Win32Window::Create(const WindowDescription& description) {
    std::unique_ptr<Win32Window> window(new Win32Window(description));
    // If Build fails, the object is dropped, and its destructor destroys any window that was made.
    if (!window->Build()) return nullptr;
    return window;
}

Win32Window::Win32Window(const WindowDescription& description) : description_(description) {
    window_.description = &description_.window;
    // controls_ is sized here and not resized anywhere in this file, so the pointers that Find and
    // FromHwnd return stay valid.
    controls_.resize(description_.controls.size());
    for (size_t i = 0; i < controls_.size(); ++i) {
        const ControlDescription& d = description_.controls[i];
        controls_[i].description = &d;
        // place is kept as a rectangle in the description's 96-DPI units; pixels are worked out
        // from it each time it is applied.
        controls_[i].place = {d.left, d.top, d.left + d.width, d.top + d.height};
    }
}

Win32Window::~Win32Window() {
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

bool Win32Window::Build() {
    if (!RegisterClasses(WindowProc, PanelProc, CanvasProc)) return false;
    const ControlDescription& d = description_.window;
    const DWORD style = TopLevelStyle(d);
    // The description's outer size is the window at 96 DPI; its client area is what scales.
    const RECT layoutFrame = FrameAtDpi(style, 0, kLayoutDpi);
    layoutClient_ = {std::max(d.width - FrameWidth(layoutFrame), 0),
                     std::max(d.height - FrameHeight(layoutFrame), 0)};
    // Placed first for the system DPI; the monitor it lands on may have another.
    dpi_ = SystemDpi();
    // Centred windows are placed by their pixel size on the primary screen; others go to the
    // scaled coordinates from the description.
    auto place = [&](SIZE outer) {
        if (d.Has(kStyleCentred)) {
            return POINT{(GetSystemMetrics(SM_CXSCREEN) - outer.cx) / 2,
                         (GetSystemMetrics(SM_CYSCREEN) - outer.cy) / 2};
        }
        return POINT{Scale(d.left), Scale(d.top)};
    };
    SIZE outer = OuterSizeAt(dpi_);
    POINT at = place(outer);
    // WM_NCCREATE records the handle in hwnd_.
    CreateWindowExW(0, kWindowClass, Wide(d.text).c_str(), style, at.x, at.y, outer.cx, outer.cy,
                    nullptr, nullptr, GetModuleHandleW(nullptr), this);
    // WindowProc sets hwnd_ on WM_NCCREATE, so a failed creation leaves it null.
    if (hwnd_ == nullptr) return false;
    window_.hwnd = hwnd_;
    // The window may land on a monitor with another DPI. It is then resized, and centred again if
    // centred, before any control exists, so the controls are made at the right DPI from the
    // start.
    const int dpi = WindowDpi(hwnd_);
    if (dpi != dpi_) {
        dpi_ = dpi;
        outer = OuterSizeAt(dpi_);
        at = place(outer);
        SetWindowPos(hwnd_, nullptr, at.x, at.y, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // The window is registered before the controls are made, so the message loop treats it as an
    // installer window; its WM_DESTROY unregisters it.
    RegisterInstallerWindow(hwnd_);
    for (size_t i = 0; i < controls_.size(); ++i) {
        Control& control = controls_[i];
        HWND parent = hwnd_;
        // A control whose parent is a control goes inside that control's window. A parent that has
        // no window yet, because it comes later or has none of its own, leaves the child uncreated
        // with a null hwnd.
        if (control.description->parent != d.name) {
            parent = controls_[description_.IndexOf(control.description->parent)].hwnd;
            if (parent == nullptr) continue;
        }
        // Control ids start at kFirstControlId and follow description order.
        control.hwnd = CreateControl(control, parent, kFirstControlId + static_cast<int>(i));
    }
    // The class icons were made for the system DPI; at another DPI the window needs icons of its
    // own sizes.
    if (dpi_ != SystemDpi()) ApplyIcons();
    return true;
}

SIZE Win32Window::OuterSizeAt(int dpi) const {
    // Before the window exists the styles come from the description; afterwards they are read from
    // the window, so later style changes are honoured.
    const DWORD style = hwnd_ != nullptr ? static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_STYLE))
                                         : TopLevelStyle(description_.window);
    const DWORD exStyle =
        hwnd_ != nullptr ? static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_EXSTYLE)) : 0;
    const RECT frame = FrameAtDpi(style & ~WS_VISIBLE, exStyle, dpi);
    // The layout client is scaled and the frame at that DPI is added: a 384 x 261 client becomes
    // 576 x 392 at 144 DPI (391.5 rounds up) before the frame.
    return {ScaleToDpi(layoutClient_.cx, dpi) + FrameWidth(frame),
            ScaleToDpi(layoutClient_.cy, dpi) + FrameHeight(frame)};
}

HWND Win32Window::CreateControl(Control& control, HWND parent, int id) {
    const ControlDescription& d = *control.description;
    // The visible flag stands in for the window's state for controls without a window; IsVisible
    // and SetVisible use it.
    control.visible = d.visible;
    DWORD style = WS_CHILD | (d.visible ? WS_VISIBLE : 0);
    DWORD exStyle = 0;
    const wchar_t* className = nullptr;
    void* createParam = nullptr;
    switch (d.kind) {
        case ControlKind::Window:
        case ControlKind::ZipComponent:
            // The top-level window is hwnd_ itself, and a ZipComponent never gets an hwnd.
            return nullptr;  // no window of its own
        case ControlKind::HyperlinkBox:
            className = WC_LINK;
            break;
        case ControlKind::Panel:
            className = kPanelClass;
            style |= WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
            exStyle |= WS_EX_CONTROLPARENT;  // Tab walks into its children
            // Panels and canvases receive this, so their procedures can find the object through
            // FromCreateParams.
            createParam = this;
            break;
        case ControlKind::ProgressBar:
            className = PROGRESS_CLASSW;
            break;
        case ControlKind::Label:
            className = L"STATIC";
            style |= SS_LEFT;
            break;
        case ControlKind::Button:
            className = L"BUTTON";
            style |= WS_TABSTOP | BS_PUSHBUTTON | BS_CENTER;
            break;
        case ControlKind::EditBox:
            className = L"EDIT";
            style |= WS_TABSTOP | ES_LEFT;
            break;
        case ControlKind::Canvas:
            className = kCanvasClass;
            createParam = this;
            break;
    }
    if (d.Has(kStyleReadOnly)) style |= ES_READONLY;
    if (d.Has(kStyleMultiLine)) style |= ES_MULTILINE;
    if (d.Has(kStyleVerticalScroll)) style |= WS_VSCROLL | ES_AUTOVSCROLL;
    if (d.Has(kStyleAutoHorizontalScroll)) style |= ES_AUTOHSCROLL;
    if (d.Has(kStyleSunkenBorder)) exStyle |= WS_EX_CLIENTEDGE;
    if (d.Has(kStyleShallowBorder)) exStyle |= WS_EX_STATICEDGE;

    HINSTANCE instance = GetModuleHandleW(nullptr);
    // For a child window the hMenu argument carries the control id.
    auto menu = reinterpret_cast<HMENU>(static_cast<INT_PTR>(id));
    const std::wstring text = Wide(d.text);
    // Place and size are turned into pixels at the window's current DPI.
    const int left = Scale(d.left);
    const int top = Scale(d.top);
    const int width = Scale(d.width);
    const int height = Scale(d.height);
    HWND hwnd = CreateWindowExW(exStyle, className, text.c_str(), style, left, top, width, height,
                                parent, menu, instance, createParam);
    if (hwnd == nullptr && d.kind == ControlKind::HyperlinkBox) {
        // Without version 6 of the common controls there is no SysLink; the box is never
        // shown and only keeps an address, so a plain static does as well.
        hwnd = CreateWindowExW(exStyle, L"STATIC", text.c_str(), style, left, top, width, height,
                               parent, menu, instance, nullptr);
    }
    if (hwnd == nullptr) return nullptr;
    // The font belongs to fonts_ or is the stock object, so it outlives the control; FALSE skips a
    // redraw before the window is shown.
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(d.font)), FALSE);
    if (d.kind == ControlKind::ProgressBar) {
        // The range comes from the description, and the starting position is clamped into it.
        SendMessageW(hwnd, PBM_SETRANGE32, d.rangeLow, d.rangeHigh);
        SendMessageW(hwnd, PBM_SETPOS, std::clamp(d.position, d.rangeLow, d.rangeHigh), 0);
    }
    // A limit of 0 raises the edit box's text limit to its largest instead of the default.
    if (d.kind == ControlKind::EditBox) SendMessageW(hwnd, EM_SETLIMITTEXT, 0, 0);
    return hwnd;
}

HFONT Win32Window::FontFor(const FontDescription& font) {
    const auto stock = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    // The stock font is right at the system DPI of a Chinese Windows.
    if (font.height <= 0 && dpi_ == SystemDpi() && StockFontIsChinese()) return stock;
    // This is a linear search of the cache: two descriptions with the same height and charset
    // share one HFONT.
    for (const auto& [made, handle] : fonts_) {
        if (SameFont(made, font)) return handle.get();
    }
    UniqueFont handle;
    if (font.height <= 0) {
        handle = DefaultFontAt(dpi_);
    } else {
        // Character height in pixels at the window's DPI (negative: without internal
        // leading); no face name, so the system picks its default face for the character set.
        const BYTE charset = font.charset == FontCharset::Gb2312 ? GB2312_CHARSET : DEFAULT_CHARSET;
        // For example, height 12 at 144 DPI asks for characters 18 pixels tall.
        handle.reset(CreateFontW(-Scale(font.height), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                 charset, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                 DEFAULT_PITCH | FF_DONTCARE, L""));
    }
    // If creation fails, the stock font is used and nothing is cached, so a later call tries
    // again.
    if (!handle) return stock;
    fonts_.emplace_back(font, std::move(handle));
    // The handle stays owned by fonts_ and must live as long as any control uses it, which is why
    // ApplyDpi holds the old list until every control has its new font.
    return fonts_.back().second.get();
}

void Win32Window::PlaceControl(const Control& control) const {
    // The top-level window is placed by Build, SetMeasure and WM_DPICHANGED, not here.
    if (control.hwnd == nullptr || &control == &window_) return;
    const RECT& place = control.place;
    // Width and height are scaled as lengths, not as the difference of scaled edges, so a
    // control's pixel size does not depend on where it is.
    SetWindowPos(control.hwnd, nullptr, Scale(place.left), Scale(place.top),
                 Scale(place.right - place.left), Scale(place.bottom - place.top),
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Window::ApplyDpi(int dpi) {
    // A zero or negative DPI is ignored, and so is the current one.
    if (dpi <= 0 || dpi == dpi_) return;
    dpi_ = dpi;
    // The controls still use the previous fonts until each is given its new one.
    auto previousFonts = std::move(fonts_);
    // Clearing after the move leaves the cache certainly empty, so FontFor makes every font anew
    // at the new DPI.
    fonts_.clear();
    for (Control& control : controls_) {
        if (control.hwnd == nullptr) continue;
        PlaceControl(control);
        SendMessageW(control.hwnd, WM_SETFONT,
                     reinterpret_cast<WPARAM>(FontFor(control.description->font)), TRUE);
        // Only canvases with a picture set are decoded again at the new scale.
        if (!control.pictureFile.empty()) {
            DecodeCanvasPicture(control);
            InvalidateRect(control.hwnd, nullptr, TRUE);
        }
    }
    // The icons are remade at the new DPI's icon sizes; the old fonts are freed when previousFonts
    // goes out of scope after this.
    ApplyIcons();
    InvalidateRect(hwnd_, nullptr, TRUE);
}

void Win32Window::BindHandler(const Text& name, EventHandler handler) {
    handlers_.Bind(name, std::move(handler));
}

void Win32Window::Open() {
    // The window opens only once. The Created event goes out before the window is shown, so its
    // handler can set texts and visibility first.
    if (hwnd_ == nullptr || opened_) return;
    opened_ = true;
    Event created;
    created.kind = EventKind::Created;
    created.control = description_.window.name;
    Deliver(window_, created);
    if (hwnd_ == nullptr) return;  // the handler closed the window
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
}

void Win32Window::Close() {
    // WM_CLOSE reaches DefWindowProc, which destroys the window; its WM_DESTROY ends the message
    // loop when it is the last window.
    if (hwnd_ != nullptr) SendMessageW(hwnd_, WM_CLOSE, 0, 0);
}

const Win32Window::Control* Win32Window::Find(const Text& name) const {
    // Once the window is destroyed, no name is found.
    if (hwnd_ == nullptr) return nullptr;
    // The window's own name maps to window_, which is not part of controls_.
    if (name == description_.window.name) return &window_;
    int32_t index = description_.IndexOf(name);
    // The index is used as a position in controls_, which the constructor built in description
    // order.
    return index < 0 ? nullptr : &controls_[index];
}

Win32Window::Control* Win32Window::Find(const Text& name) {
    // The non-const overload reuses the const search and only removes the const from its result.
    return const_cast<Control*>(std::as_const(*this).Find(name));
}

const Win32Window::Control* Win32Window::FindKind(const Text& name, ControlKind kind) const {
    const Control* control = Find(name);
    // A control of another kind counts as not found.
    return control != nullptr && control->description->kind == kind ? control : nullptr;
}

Win32Window::Control* Win32Window::FindKind(const Text& name, ControlKind kind) {
    return const_cast<Control*>(std::as_const(*this).FindKind(name, kind));
}

const Win32Window::Control* Win32Window::FromHwnd(HWND hwnd) const {
    if (hwnd == nullptr) return nullptr;
    // This linear scan maps a child window from a message back to its Control.
    if (hwnd == window_.hwnd) return &window_;
    for (const Control& control : controls_) {
        if (control.hwnd == hwnd) return &control;
    }
    return nullptr;
}

HWND Win32Window::ControlHwnd(const Text& control) const {
    const Control* found = Find(control);
    return found != nullptr ? found->hwnd : nullptr;
}

bool Win32Window::Deliver(const Control& control, const Event& event) {
    return handlers_.Deliver(*control.description, event);
}

Text Win32Window::GetText(const Text& name) const {
    const Control* control = Find(name);
    if (control == nullptr || control->hwnd == nullptr || !HasText(control->description->kind)) {
        return Text();
    }
    // The buffer has room for the terminator, and the copied count is clamped to 0..length, so a
    // failed copy gives the empty text.
    const int length = GetWindowTextLengthW(control->hwnd);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(control->hwnd, text.data(), length + 1);
    text.resize(static_cast<size_t>(std::clamp(copied, 0, length)));
    return FromWide(text);
}

bool Win32Window::SetText(const Text& name, const Text& text) {
    const Control* control = Find(name);
    if (control == nullptr || control->hwnd == nullptr || !HasText(control->description->kind)) {
        return false;
    }
    return SetWindowTextW(control->hwnd, Wide(text).c_str()) != FALSE;
}

bool Win32Window::IsVisible(const Text& name) const {
    const Control* control = Find(name);
    if (control == nullptr) return false;
    // Without a window the stored flag answers; otherwise the WS_VISIBLE style bit does, which
    // stays set while only a parent is hidden.
    if (control->hwnd == nullptr) return control->visible;
    return (GetWindowLongW(control->hwnd, GWL_STYLE) & WS_VISIBLE) != 0;
}

bool Win32Window::SetVisible(const Text& name, bool visible) {
    Control* control = Find(name);
    if (control == nullptr) return false;
    if (control->hwnd == nullptr) {
        // For a control without a window only the flag is stored.
        control->visible = visible;
    } else if (!visible) {
        ShowWindow(control->hwnd, SW_HIDE);
    } else {
        // Showing a control must not take the activation from wherever it is.
        ShowWindow(control->hwnd, control == &window_ ? SW_SHOW : SW_SHOWNA);
    }
    return true;
}

bool Win32Window::IsEnabled(const Text& name) const {
    const Control* control = Find(name);
    if (control == nullptr) return false;
    // Like visibility, a control without a window keeps its enabled state in a flag.
    return control->hwnd == nullptr ? control->enabled : IsWindowEnabled(control->hwnd) != FALSE;
}

bool Win32Window::SetEnabled(const Text& name, bool enabled) {
    Control* control = Find(name);
    if (control == nullptr) return false;
    if (control->hwnd == nullptr) {
        control->enabled = enabled;
    } else {
        EnableWindow(control->hwnd, enabled ? TRUE : FALSE);
    }
    return true;
}

int32_t Win32Window::GetMeasure(const Text& name, Measure measure) const {
    const Control* control = Find(name);
    // -1 marks an unknown name.
    if (control == nullptr) return -1;
    // Controls answer their stored 96-DPI place, which no rounding at any DPI changes.
    RECT place = control->place;
    if (control == &window_) {
        // On the screen, with the outer size the window has at 96 DPI for its client area.
        RECT outer = {};
        // The screen position is turned back into layout units, while the size is rebuilt from the
        // layout client and the 96-DPI frame. A layout client of 384 x 261 with a 16 x 39 frame
        // reports 400 x 300 at any DPI.
        GetWindowRect(hwnd_, &outer);
        const RECT frame =
            FrameAtDpi(static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_STYLE)),
                       static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_EXSTYLE)), kLayoutDpi);
        const int left = Unscale(outer.left);
        const int top = Unscale(outer.top);
        place = {left, top, left + layoutClient_.cx + FrameWidth(frame),
                 top + layoutClient_.cy + FrameHeight(frame)};
    }
    switch (measure) {
        case Measure::Left:
            return place.left;
        case Measure::Top:
            return place.top;
        case Measure::Width:
            return place.right - place.left;
        case Measure::Height:
            return place.bottom - place.top;
    }
    return -1;
}

bool Win32Window::SetMeasure(const Text& name, Measure measure, int32_t value) {
    Control* control = Find(name);
    if (control == nullptr) return false;
    // The other three measures are read first, so only the named one changes.
    RECT place = {GetMeasure(name, Measure::Left), GetMeasure(name, Measure::Top), 0, 0};
    int width = GetMeasure(name, Measure::Width);
    int height = GetMeasure(name, Measure::Height);
    switch (measure) {
        case Measure::Left:
            place.left = value;
            break;
        case Measure::Top:
            place.top = value;
            break;
        case Measure::Width:
            // Negative sizes become 0.
            width = std::max(value, 0);
            break;
        case Measure::Height:
            height = std::max(value, 0);
            break;
    }
    if (control == &window_) {
        const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_STYLE));
        const DWORD exStyle = static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_EXSTYLE));
        // For the window, width and height are outer sizes at 96 DPI: the 96-DPI frame comes off
        // to give the new layout client, which OuterSizeAt scales back into pixels at dpi_.
        const RECT layoutFrame = FrameAtDpi(style, exStyle, kLayoutDpi);
        layoutClient_ = {std::max(width - FrameWidth(layoutFrame), 0),
                         std::max(height - FrameHeight(layoutFrame), 0)};
        const SIZE outer = OuterSizeAt(dpi_);
        // A measure left as it is keeps its pixels, not a value rounded through 96 DPI.
        RECT screen = {};
        GetWindowRect(hwnd_, &screen);
        const int left = measure == Measure::Left ? Scale(value) : screen.left;
        const int top = measure == Measure::Top ? Scale(value) : screen.top;
        return SetWindowPos(hwnd_, nullptr, left, top, outer.cx, outer.cy,
                            SWP_NOZORDER | SWP_NOACTIVATE) != FALSE;
    }
    // The place is rebuilt from left, top and size, and the control is moved at once.
    control->place = {place.left, place.top, place.left + width, place.top + height};
    PlaceControl(*control);
    return true;
}

int32_t Win32Window::GetPosition(const Text& name) const {
    const Control* control = FindKind(name, ControlKind::ProgressBar);
    // -1 when the name is not a progress bar or the bar has no window.
    if (control == nullptr || control->hwnd == nullptr) return -1;
    return static_cast<int32_t>(SendMessageW(control->hwnd, PBM_GETPOS, 0, 0));
}

bool Win32Window::SetPosition(const Text& name, int32_t position) {
    const Control* control = FindKind(name, ControlKind::ProgressBar);
    if (control == nullptr || control->hwnd == nullptr) return false;
    const ControlDescription& d = *control->description;
    // The position is clamped into the described range: 150 in 0..100 becomes 100.
    SendMessageW(control->hwnd, PBM_SETPOS, std::clamp(position, d.rangeLow, d.rangeHigh), 0);
    return true;
}

bool Win32Window::SetIcon(const ByteBlock& iconFile) {
    if (hwnd_ == nullptr) return false;
    // A copy of its own: decoded again when the DPI changes.
    iconFile_ = ByteBlock(iconFile.view());
    const bool decoded = ApplyIcons();
    // On failure the copy is dropped, so later DPI changes do not try the damaged file again.
    if (!decoded) iconFile_ = ByteBlock();
    return decoded;
}

bool Win32Window::ApplyIcons() {
    // Both icons are squares of the system's icon sizes at dpi_.
    const int bigSize = SystemMetricAtDpi(SM_CXICON, dpi_);
    const int smallSize = SystemMetricAtDpi(SM_CXSMICON, dpi_);
    UniqueIcon big;
    UniqueIcon small;
    if (!iconFile_.empty()) {
        big = IconFromFile(iconFile_, bigSize, bigSize);
        small = IconFromFile(iconFile_, smallSize, smallSize);
    }
    // Both sizes must decode, or neither is used.
    const bool decoded = big && small;
    if (!decoded) {
        // No icon of the window's own: the class's, which is the executable's, made for the
        // system DPI; at another DPI the executable's at the sizes of this one.
        big.reset();
        small.reset();
        if (dpi_ != SystemDpi()) {
            big.reset(OwnIconAt(bigSize));
            small.reset(OwnIconAt(smallSize));
        }
    }
    // Sending null icons makes the window fall back to its class icons.
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big.get()));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small.get()));
    // The window no longer uses the previous pair, which the assignments destroy.
    bigIcon_ = std::move(big);
    smallIcon_ = std::move(small);
    return decoded;
}

bool Win32Window::SetPicture(const Text& name, const ByteBlock& pictureFile) {
    // Only a canvas that has a window can take a picture.
    Control* control = FindKind(name, ControlKind::Canvas);
    if (control == nullptr || control->hwnd == nullptr) return false;
    // A copy of its own: decoded again when the DPI changes.
    control->pictureFile = ByteBlock(pictureFile.view());
    const bool decoded = DecodeCanvasPicture(*control);
    // A failed decode drops the copy, so ApplyDpi does not try again; the canvas then paints only
    // its background.
    if (!decoded) control->pictureFile = ByteBlock();
    InvalidateRect(control->hwnd, nullptr, TRUE);
    return decoded;
}

bool Win32Window::DecodeCanvasPicture(Control& canvas) {
    // The button-face colour is the one PaintCanvas fills with, so transparent parts blend into
    // it. The decode is done at dpi_, so the bitmap is drawn pixel for pixel.
    DecodedPicture picture = DecodePicture(canvas.pictureFile, GetSysColor(COLOR_BTNFACE), dpi_);
    canvas.picture = std::move(picture.bitmap);
    canvas.pictureWidth = picture.width;
    canvas.pictureHeight = picture.height;
    return static_cast<bool>(canvas.picture);
}

Text Win32Window::GetAddress(const Text& name) const {
    const Control* control = FindKind(name, ControlKind::HyperlinkBox);
    return control != nullptr ? control->address : Text();
}

bool Win32Window::SetAddress(const Text& name, const Text& address) {
    Control* control = FindKind(name, ControlKind::HyperlinkBox);
    if (control == nullptr) return false;
    // The address is kept only in the object; the hyperlink box's window is left unchanged.
    control->address = address;
    return true;
}

bool Win32Window::Navigate(const Text& name) {
    const Control* control = FindKind(name, ControlKind::HyperlinkBox);
    // Returns false for an unknown box or an empty address, and otherwise true whatever
    // OpenWebAddress manages.
    if (control == nullptr || control->address.empty()) return false;
    OpenWebAddress(control->address);
    return true;
}

bool Win32Window::RaiseEvent(const Event& event) {
    const Control* control = Find(event.control);
    return control != nullptr && Deliver(*control, event);
}

void Win32Window::PaintCanvas(const Control& canvas, HDC dc) const {
    RECT client = {};
    GetClientRect(canvas.hwnd, &client);
    // The whole client area is filled first, because the canvas procedure skips WM_ERASEBKGND.
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    if (!canvas.picture || canvas.pictureWidth <= 0 || canvas.pictureHeight <= 0) return;
    UniqueMemoryDc memory(CreateCompatibleDC(dc));
    if (!memory) return;
    // The DIB is selected into a memory DC for BitBlt, and the previous object is put back before
    // UniqueMemoryDc deletes that DC.
    HGDIOBJ previous = SelectObject(memory.get(), canvas.picture.get());
    // The picture is tiled from the top left at its own size: a 141-pixel-wide picture in a
    // 300-pixel-wide canvas is drawn at x 0, 141 and 282, the last one cut off at the edge.
    for (int y = 0; y < client.bottom; y += canvas.pictureHeight) {
        for (int x = 0; x < client.right; x += canvas.pictureWidth) {
            BitBlt(dc, x, y, canvas.pictureWidth, canvas.pictureHeight, memory.get(), 0, 0,
                   SRCCOPY);
        }
    }
    SelectObject(memory.get(), previous);
}

bool Win32Window::OnChildNotice(HWND from, UINT message, WPARAM wParam, LPARAM lParam,
                                LRESULT* result) {
    // Handles notices that children send to the window or to a panel. True means *result holds the
    // answer and default processing is skipped.
    switch (message) {
        case WM_COMMAND: {
            // lParam is the sending control's window; commands from the keyboard loop carry 0 and
            // match no control.
            const Control* control = FromHwnd(reinterpret_cast<HWND>(lParam));
            if (control == nullptr || HIWORD(wParam) != BN_CLICKED ||
                control->description->kind != ControlKind::Button) {
                return false;
            }
            // A click that reaches a disabled button by a message (BM_CLICK) is no click:
            // a disabled install button must never start a second run.
            if (!IsWindowEnabled(control->hwnd)) return true;
            Event clicked;
            clicked.kind = EventKind::Clicked;
            clicked.control = control->description->name;
            Deliver(*control, clicked);
            *result = 0;
            return true;
        }
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT: {
            // Read-only edit boxes would be grey; ours are black on white.
            const Control* control = FromHwnd(reinterpret_cast<HWND>(lParam));
            if (control == nullptr || control->description->kind != ControlKind::EditBox) {
                return false;
            }
            // For these notices wParam is the control's DC, and the brush returned paints its
            // background.
            auto dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, RGB(0, 0, 0));
            SetBkColor(dc, RGB(255, 255, 255));
            *result = reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
            return true;
        }
        case WM_SETCURSOR: {
            // wParam is the window under the cursor, and the low word of lParam is the hit-test
            // code.
            auto over = reinterpret_cast<HWND>(wParam);
            if (over == from) return false;  // the window's own area: its class cursor
            const Control* control = FromHwnd(over);
            if (control != nullptr && control->description->Has(kStyleHandCursor) &&
                LOWORD(lParam) == HTCLIENT) {
                SetCursor(LoadCursorW(nullptr, SystemResource(IDC_HAND)));
                *result = TRUE;
                return true;
            }
            *result = FALSE;  // let the control set its own
            return true;
        }
        default:
            return false;
    }
}

LRESULT Win32Window::OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    HWND hwnd = hwnd_;
    LRESULT result = 0;
    switch (message) {
        case WM_COMMAND:
            // lParam 0 marks the commands that the dialog keys produce, as opposed to notices from
            // controls, which carry their window.
            if (lParam == 0 && LOWORD(wParam) == IDCANCEL) {
                // Esc, through the dialog keys of the message loop.
                if (description_.window.Has(kStyleEscapeCloses)) PostMessageW(hwnd, WM_CLOSE, 0, 0);
                return 0;
            }
            if (lParam == 0 && LOWORD(wParam) == IDOK) return 0;  // Enter does nothing
            break;
        case WM_NEXTDLGCTL: {
            // Multi-line edit boxes pass Tab on this way.
            HWND next = LOWORD(lParam) != 0
                            ? reinterpret_cast<HWND>(wParam)
                            : GetNextDlgTabItem(hwnd, GetFocus(), wParam != 0 ? TRUE : FALSE);
            // A nonzero low word of lParam means wParam is the window to focus. Otherwise wParam
            // picks the previous tab stop (nonzero) or the next one, counted from the current
            // focus.
            if (next != nullptr) SetFocus(next);
            return 0;
        }
        case WM_ACTIVATE:
            // The focused child is remembered when the window loses activation and given back the
            // focus on reactivation, if it still exists and is still a child. Returning 0 then
            // stops DefWindowProc from focusing the window itself.
            if (LOWORD(wParam) == WA_INACTIVE) {
                HWND focus = GetFocus();
                if (focus != nullptr && IsChild(hwnd, focus)) focusBeforeDeactivation_ = focus;
            } else if (focusBeforeDeactivation_ != nullptr && IsWindow(focusBeforeDeactivation_) &&
                       IsChild(hwnd, focusBeforeDeactivation_)) {
                SetFocus(focusBeforeDeactivation_);
                return 0;
            }
            break;
        case WM_SIZE:
            // A size the user gave a resizable window becomes the layout's; a rounding of the
            // layout's own does not. A fixed frame keeps the layout's size in 96-DPI units
            // whatever rectangle a DPI change suggested.
            if (wParam != SIZE_MINIMIZED && (GetWindowLongW(hwnd, GWL_STYLE) & WS_THICKFRAME)) {
                const int width = LOWORD(lParam);
                const int height = HIWORD(lParam);
                // Only a size that differs from the scaled layout is taken back. At 144 DPI a
                // client of 576 for a layout of 384 is left alone, while a drag to 600 makes the
                // layout Unscale(600) = 400.
                if (width != Scale(layoutClient_.cx)) layoutClient_.cx = Unscale(width);
                if (height != Scale(layoutClient_.cy)) layoutClient_.cy = Unscale(height);
            }
            break;
        case WM_GETDPISCALEDSIZE:
            // The client area scales with the layout; the frame is the system's at that DPI.
            *reinterpret_cast<SIZE*>(lParam) = OuterSizeAt(static_cast<int>(wParam));
            return TRUE;
        case WM_DPICHANGED: {
            // Moved to a monitor of another scale (or the scale changed): everything laid out
            // again, in the rectangle Windows suggests.
            ApplyDpi(HIWORD(wParam));
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_DESTROY:
            // Removing the last installer window posts WM_QUIT, which ends RunMessageLoop.
            UnregisterInstallerWindow(hwnd);
            return 0;
        default:
            break;
    }
    // Messages not answered above, including WM_COMMAND from children, are offered to the
    // child-notice handler before DefWindowProc.
    if (OnChildNotice(hwnd, message, wParam, lParam, &result)) return result;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void Win32Window::OnDestroyed() {
    // Runs on WM_NCDESTROY. Every handle is cleared so that Find, the destructor and later calls
    // see a destroyed window, and the icons are freed now that no window uses them.
    hwnd_ = nullptr;
    window_.hwnd = nullptr;
    for (Control& control : controls_) control.hwnd = nullptr;
    focusBeforeDeactivation_ = nullptr;
    bigIcon_.reset();
    smallIcon_.reset();
}

LRESULT CALLBACK Win32Window::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Win32Window* self = FromCreateParams(hwnd, message, lParam);
    // Messages that arrive before WM_NCCREATE have no object yet.
    if (self == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    // hwnd_ is set on the first message that can set it, so handlers during creation already see
    // it and Build can tell that creation succeeded.
    if (message == WM_NCCREATE) self->hwnd_ = hwnd;
    if (message == WM_NCDESTROY) {
        // DefWindowProc needs the handle once more; hwnd_ is cleared after.
        LRESULT result = DefWindowProcW(hwnd, message, wParam, lParam);
        // Clearing USERDATA keeps any later message from reaching the object.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self->OnDestroyed();
        return result;
    }
    return self->OnWindowMessage(message, wParam, lParam);
}

LRESULT CALLBACK Win32Window::PanelProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Win32Window* self = FromCreateParams(hwnd, message, lParam);
    LRESULT result = 0;
    // Panels parent controls, so the command, colour and cursor notices of those controls arrive
    // here and are handled as the window's own.
    if (self != nullptr && self->OnChildNotice(hwnd, message, wParam, lParam, &result)) {
        return result;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK Win32Window::CanvasProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Win32Window* self = FromCreateParams(hwnd, message, lParam);
    // FromHwnd finds the canvas only after Build has stored the hwnd that CreateWindowExW
    // returned, so messages during creation take the default path.
    const Control* canvas = self != nullptr ? self->FromHwnd(hwnd) : nullptr;
    if (canvas == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    switch (message) {
        case WM_ERASEBKGND:
            // A nonzero return tells Windows the background is erased; PaintCanvas fills it, so
            // nothing is drawn twice.
            return 1;  // painting covers everything
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(hwnd, &paint);
            self->PaintCanvas(*canvas, dc);
            EndPaint(hwnd, &paint);
            return 0;
        }
        case WM_PRINTCLIENT:
            // WM_PRINTCLIENT asks for the same drawing into the DC it passes in wParam.
            self->PaintCanvas(*canvas, reinterpret_cast<HDC>(wParam));
            return 0;
        case WM_LBUTTONUP: {
            Event released;
            released.kind = EventKind::LeftButtonReleased;
            released.control = canvas->description->name;
            // In the 96-DPI units of the canvas's place.
            released.x = self->Unscale(GET_X_LPARAM(lParam));
            released.y = self->Unscale(GET_Y_LPARAM(lParam));
            released.modifiers = ((wParam & MK_CONTROL) != 0 ? kModifierCtrl : 0) |
                                 ((wParam & MK_SHIFT) != 0 ? kModifierShift : 0) |
                                 (GetKeyState(VK_MENU) < 0 ? kModifierAlt : 0);
            self->Deliver(*canvas, released);
            return 0;
        }
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace setup::win32
