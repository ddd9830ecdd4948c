// The real window: built from its description with Win32 controls, its properties kept
// by the controls themselves, its events delivered from their messages.
//
// Texts go to and come from the controls as UTF-16 (the W functions), converted from and to
// code page 936 explicitly, so the window reads the same whatever the system's code page.
// The window is laid out for its monitor's DPI; places and sizes that the installer reads
// and writes stay in the description's 96-DPI units.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "window/handler_table.h"
#include "window/win32/dpi.h"
#include "window/win32/gdi_handles.h"
#include "window/window.h"

namespace setup::win32 {

// Every control's window carries the id kFirstControlId + its index in the description, so
// that a program looking at the window from outside (the tests' UI driver) finds a control
// by its name. Clear of IDOK and IDCANCEL, which dialog keys send.
inline constexpr int kFirstControlId = 1000;

class Win32Window final : public Window {
  public:
    // Creates the window (not yet shown) and every control of the description; null when
    // the window itself cannot be created.
    static std::unique_ptr<Win32Window> Create(const WindowDescription& description);
    ~Win32Window() override;
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // ---- Window ----
    const WindowDescription& Description() const override { return description_; }
    void BindHandler(const Text& name, EventHandler handler) override;
    void Open() override;
    bool IsOpen() const override { return hwnd_ != nullptr; }
    void Close() override;
    NativeWindowHandle Handle() const override { return hwnd_; }
    Text GetText(const Text& control) const override;
    bool SetText(const Text& control, const Text& text) override;
    bool IsVisible(const Text& control) const override;
    bool SetVisible(const Text& control, bool visible) override;
    bool IsEnabled(const Text& control) const override;
    bool SetEnabled(const Text& control, bool enabled) override;
    int32_t GetMeasure(const Text& control, Measure measure) const override;
    bool SetMeasure(const Text& control, Measure measure, int32_t value) override;
    int32_t GetPosition(const Text& control) const override;
    bool SetPosition(const Text& control, int32_t position) override;
    bool SetIcon(const ByteBlock& iconFile) override;
    bool SetPicture(const Text& control, const ByteBlock& pictureFile) override;
    Text GetAddress(const Text& control) const override;
    bool SetAddress(const Text& control, const Text& address) override;
    bool Navigate(const Text& control) override;
    bool RaiseEvent(const Event& event) override;

    HWND Hwnd() const { return hwnd_; }
    // The control's own window; null for the non-visual ZIP component or no such control.
    HWND ControlHwnd(const Text& control) const;

  private:
    struct Control {
        const ControlDescription* description = nullptr;
        HWND hwnd = nullptr;
        // In the 96-DPI units of the description, whatever the window's DPI: what the
        // installer reads and writes, and what the window lays out again when its DPI
        // changes. Unused for the window itself.
        RECT place = {};
        // Kept here for the controls that have no window of their own.
        bool visible = false;
        bool enabled = true;
        Text address;
        // A canvas's picture file, decoded again for a new DPI, and its bitmap at the
        // window's DPI.
        ByteBlock pictureFile;
        UniqueBitmap picture;
        int pictureWidth = 0;
        int pictureHeight = 0;
    };

    explicit Win32Window(const WindowDescription& description);
    bool Build();
    HWND CreateControl(Control& control, HWND parent, int id);
    HFONT FontFor(const FontDescription& font);

    // Lengths of the 96-DPI layout at the window's DPI, and back.
    int Scale(int value) const { return ScaleToDpi(value, dpi_); }
    int Unscale(int value) const { return ScaleFromDpi(value, dpi_); }
    // The window's outer size at dpi: its client area at 96 DPI scaled, with the system's
    // frame for that DPI around it.
    SIZE OuterSizeAt(int dpi) const;
    // Moves a control's window to its place at the window's DPI.
    void PlaceControl(const Control& control) const;
    // Lays every control, font, picture and icon out again for dpi.
    void ApplyDpi(int dpi);
    bool DecodeCanvasPicture(Control& canvas);
    // The window's icons at the sizes of its DPI: from iconFile_, else (at a DPI other than
    // the system's, where the class's icons have the wrong size) the executable's own.
    bool ApplyIcons();

    // nullptr for no control, or once the window is gone.
    const Control* Find(const Text& name) const;
    Control* Find(const Text& name);
    const Control* FindKind(const Text& name, ControlKind kind) const;
    Control* FindKind(const Text& name, ControlKind kind);
    const Control* FromHwnd(HWND hwnd) const;
    bool Deliver(const Control& control, const Event& event);

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK PanelProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK CanvasProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // Messages that a panel passes on as its window would handle them; true when handled.
    bool OnChildNotice(HWND from, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    void PaintCanvas(const Control& canvas, HDC dc) const;
    void OnDestroyed();

    WindowDescription description_;
    HandlerTable handlers_;
    Control window_;
    std::vector<Control> controls_;
    HWND hwnd_ = nullptr;
    HWND focusBeforeDeactivation_ = nullptr;
    bool opened_ = false;
    int dpi_ = kLayoutDpi;
    // The window's client area in 96-DPI units: the description's outer size less the frame
    // at 96 DPI, or what a resize made it. Kept, not derived from the pixels, so that a move
    // between scales never rounds it.
    SIZE layoutClient_ = {};
    ByteBlock iconFile_;
    UniqueIcon bigIcon_;
    UniqueIcon smallIcon_;
    // The fonts made for the window's DPI.
    std::vector<std::pair<FontDescription, UniqueFont>> fonts_;
    UniqueBrush editBackground_;
};

}  // namespace setup::win32
