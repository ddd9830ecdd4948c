// The window described as plain data: the window itself and its controls, each with kind,
// name, parent, place, size, text, visibility, style and the handlers bound to its events.
//
// The run time (win32/ or headless/) builds a window from a WindowDescription; the installer
// never creates controls itself. Texts are in the ANSI code page (936), as the embedded
// description is.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace setup {

enum class ControlKind {
    Window,        // the top-level window
    HyperlinkBox,  // opens its web address when told to navigate; never shown here
    ZipComponent,  // non-visual: raises ExtractProgress while it extracts
    Panel,         // a picture box holding other controls; they show and hide with it
    ProgressBar,
    Label,
    Button,
    EditBox,
    Canvas,  // paints a background picture and reports left-button releases
};

enum class EventKind {
    Created,             // the window: after its controls exist, before it is first shown
    Clicked,             // a button
    LeftButtonReleased,  // a canvas: x, y in client coordinates, modifier keys
    ExtractProgress,     // the ZIP component: percentage 0 to 100
};

// Style words of the description, as bits.
enum StyleFlag : uint32_t {
    kStyleCentred = 1u << 0,  // window: centred on the screen, its own place unused
    kStyleFixedFrame = 1u << 1,
    kStyleSystemMenu = 1u << 2,
    kStyleMinimizeBox = 1u << 3,
    kStyleMaximizeBox = 1u << 4,
    kStyleEscapeCloses = 1u << 5,
    kStyleReadOnly = 1u << 6,
    kStyleMultiLine = 1u << 7,
    kStyleVerticalScroll = 1u << 8,
    kStyleWrap = 1u << 9,
    kStyleAutoHorizontalScroll = 1u << 10,
    kStyleSunkenBorder = 1u << 11,
    kStyleShallowBorder = 1u << 12,
    kStyleHandCursor = 1u << 13,
    kStyleTiledPicture = 1u << 14,
};

enum class FontCharset { Default, Gb2312 };

struct FontDescription {
    int32_t height = 0;  // pixels; 0 means the run time's default font
    FontCharset charset = FontCharset::Default;
};

struct EventBinding {
    EventKind event = EventKind::Clicked;
    Text handler;  // bound by name: the installer registers handlers under these names
};

struct ControlDescription {
    ControlKind kind = ControlKind::Label;
    Text name;
    Text parent;  // the window's name for its direct children; empty for the window
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    Text text;
    bool visible = true;
    uint32_t style = 0;
    FontDescription font;
    int32_t rangeLow = 0;  // progress bars
    int32_t rangeHigh = 100;
    int32_t position = 0;
    std::vector<EventBinding> events;

    bool Has(StyleFlag flag) const { return (style & flag) != 0; }
    // The handler bound to event, or the empty text.
    Text HandlerFor(EventKind event) const;
};

struct WindowDescription {
    ControlDescription window;
    std::vector<ControlDescription> controls;  // creation order, parents before children

    // The window or a control by name; null when there is none.
    const ControlDescription* Find(const Text& name) const;
    // Index into controls, or -1 (also for the window itself).
    int32_t IndexOf(const Text& name) const;
};

struct DescriptionParseResult {
    std::optional<WindowDescription> description;
    Text error;        // empty on success
    int32_t line = 0;  // 1-based line of the error
};

// Parses the text form (see resources/installer_window.txt). Double-byte characters of
// code page 936 are kept whole, so a trail byte 0x5C is never taken for an escape.
DescriptionParseResult ParseWindowDescription(std::string_view source);

// The embedded description of the installer window, as built in.
std::string_view InstallerWindowDescriptionText();
// The installer window's description, parsed once. A description that fails to parse is a
// build fault that the tests catch; it gives a window without controls.
const WindowDescription& InstallerWindowDescription();

// Names of kinds and events as the text form writes them.
std::string_view ControlKindName(ControlKind kind);
std::string_view EventKindName(EventKind event);

}  // namespace setup
