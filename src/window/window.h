// The window as the installer sees it: properties read and written by control name, and
// events delivered to handlers bound by name. Two run times implement it: win32/ (real
// controls) and headless/ (plain data that native tests drive).
//
// Every call names a control of the description; the window itself is addressed by its
// own name ("InstallerWindow"). A name that is not in the description, or a property the
// control's kind does not have, gives false, the empty text or -1. After the window has
// been closed every call answers that way too, and nothing touches the destroyed window.
#pragma once

#include <cstdint>
#include <functional>

#include "text/text.h"
#include "window/window_description.h"

namespace setup {

using NativeWindowHandle = void*;  // HWND on Windows

enum class Measure { Left, Top, Width, Height };

// Modifier keys of a mouse event, as bits.
enum ModifierKey : int32_t { kModifierCtrl = 1, kModifierShift = 2, kModifierAlt = 4 };

struct Event {
    EventKind kind = EventKind::Clicked;
    Text control;   // who raised it; the window's name for Created
    int32_t x = 0;  // LeftButtonReleased: client coordinates of the control
    int32_t y = 0;
    int32_t modifiers = 0;  // LeftButtonReleased: ModifierKey bits
    int32_t value = 0;      // ExtractProgress: the percentage
};

using EventHandler = std::function<void(const Event&)>;

class Window {
  public:
    virtual ~Window() = default;

    virtual const WindowDescription& Description() const = 0;

    // Registers handler under name; the description says which events go to which name.
    // An event whose handler name has nothing registered is dropped.
    virtual void BindHandler(const Text& name, EventHandler handler) = 0;

    // Raises the window's created event and, once its handler has returned and unless it
    // closed the window, shows the window.
    virtual void Open() = 0;
    // False once the window has been closed (close box, Esc, Close()).
    virtual bool IsOpen() const = 0;
    // Closes the window as the close box does: no handler runs.
    virtual void Close() = 0;
    virtual NativeWindowHandle Handle() const = 0;

    // Caption of the window, a button or a label; content of an edit box.
    virtual Text GetText(const Text& control) const = 0;
    virtual bool SetText(const Text& control, const Text& text) = 0;

    // The control's own visible flag (a panel's child keeps its flag while the panel is
    // hidden, and shows again with it).
    virtual bool IsVisible(const Text& control) const = 0;
    virtual bool SetVisible(const Text& control, bool visible) = 0;
    virtual bool IsEnabled(const Text& control) const = 0;
    virtual bool SetEnabled(const Text& control, bool enabled) = 0;

    // The current place in the parent's client area (the window: on the screen) and the
    // outer size. Setting one measure keeps the other three. -1 / false for no control.
    virtual int32_t GetMeasure(const Text& control, Measure measure) const = 0;
    virtual bool SetMeasure(const Text& control, Measure measure, int32_t value) = 0;

    // A progress bar's position; a written value outside its range is held at the nearest
    // end.
    virtual int32_t GetPosition(const Text& control) const = 0;
    virtual bool SetPosition(const Text& control, int32_t position) = 0;

    // The window's icon from the bytes of an .ico file. An empty or undecodable block gives
    // false and leaves the executable's own icon.
    virtual bool SetIcon(const ByteBlock& iconFile) = 0;
    // A canvas's background picture from the bytes of a BMP, JPEG or PNG file, tiled from
    // the top-left corner at its own size. An empty or undecodable block gives false and
    // leaves the canvas plain.
    virtual bool SetPicture(const Text& control, const ByteBlock& pictureFile) = 0;

    // A hyperlink box's web address, and its navigation: nothing for the empty address,
    // else the shell's "open", else the browser registered for ".htm" files.
    virtual Text GetAddress(const Text& control) const = 0;
    virtual bool SetAddress(const Text& control, const Text& address) = 0;
    virtual bool Navigate(const Text& control) = 0;

    // Raises an event of a non-visual component (the ZIP component's ExtractProgress)
    // synchronously: its handler has run when this returns. False when nothing took it.
    virtual bool RaiseEvent(const Event& event) = 0;
};

}  // namespace setup
