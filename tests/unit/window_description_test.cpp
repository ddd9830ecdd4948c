// The installer window's description as built in, and the parser of the text form.
#include "window/window_description.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace setup {
namespace {

struct ControlRow {
    const char* name;
    ControlKind kind;
    const char* parent;
    int32_t left, top, width, height;
    const char* text;
    bool visible;
};

// The window's controls in creation order, as the installer relies on them.
const ControlRow kControls[] = {
    {"超级链接框1", ControlKind::HyperlinkBox, "InstallerWindow", 104, 320, 40, 16, "", false},
    {"ZIP压缩", ControlKind::ZipComponent, "InstallerWindow", 160, 320, 40, 32, "", false},
    {"图片框选择目录", ControlKind::Panel, "InstallerWindow", 115, 80, 400, 84, "", false},
    {"进度条1", ControlKind::ProgressBar, "图片框选择目录", 5, 61, 384, 16, "", true},
    {"标签2", ControlKind::Label, "图片框选择目录", 5, 42, 80, 16, "安装进度", true},
    {"按钮浏览", ControlKind::Button, "图片框选择目录", 320, 18, 72, 24, "浏 览", true},
    {"编辑框路径", ControlKind::EditBox, "图片框选择目录", 5, 20, 312, 20, "", true},
    {"标签1", ControlKind::Label, "图片框选择目录", 5, 2, 80, 16, "目标文件夹", true},
    {"画板版权图片", ControlKind::Canvas, "InstallerWindow", 8, 8, 94, 300, "", true},
    {"按钮拒绝", ControlKind::Button, "InstallerWindow", 431, 319, 72, 24, "拒 绝", true},
    {"按钮接受", ControlKind::Button, "InstallerWindow", 327, 319, 72, 24, "接 受", true},
    {"编辑框显示内容", ControlKind::EditBox, "InstallerWindow", 107, 8, 400, 300, "", true},
};

TEST(InstallerWindowDescription, EmbeddedTextParses) {
    DescriptionParseResult parsed = ParseWindowDescription(InstallerWindowDescriptionText());
    EXPECT_EQ(parsed.error.str(), "") << "line " << parsed.line;
    ASSERT_TRUE(parsed.description.has_value());
    // The names are code page 936 bytes, as every text of the program.
    EXPECT_EQ(InstallerWindowDescription().controls.at(10).name.str(),
              "\xB0\xB4\xC5\xA5\xBD\xD3\xCA\xDC");
}

TEST(InstallerWindowDescription, WindowSettings) {
    const ControlDescription& window = InstallerWindowDescription().window;
    EXPECT_EQ(window.kind, ControlKind::Window);
    EXPECT_EQ(window.name.str(), "InstallerWindow");
    EXPECT_EQ(window.left, 50);
    EXPECT_EQ(window.top, 50);
    EXPECT_EQ(window.width, 520);
    EXPECT_EQ(window.height, 380);
    EXPECT_EQ(window.text.str(), "");
    EXPECT_EQ(window.style, kStyleCentred | kStyleFixedFrame | kStyleSystemMenu |
                                kStyleMinimizeBox | kStyleEscapeCloses);
    EXPECT_FALSE(window.Has(kStyleMaximizeBox));
    EXPECT_EQ(window.HandlerFor(EventKind::Created).str(), "InitialiseInstaller");
    EXPECT_EQ(window.HandlerFor(EventKind::Clicked).str(), "");
}

TEST(InstallerWindowDescription, EveryControlWithItsTableValues) {
    const WindowDescription& description = InstallerWindowDescription();
    ASSERT_EQ(description.controls.size(), std::size(kControls));
    for (size_t i = 0; i < std::size(kControls); ++i) {
        const ControlRow& row = kControls[i];
        const ControlDescription& control = description.controls[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(control.name.str(), row.name);
        EXPECT_EQ(control.kind, row.kind);
        EXPECT_EQ(control.parent.str(), row.parent);
        EXPECT_EQ(control.left, row.left);
        EXPECT_EQ(control.top, row.top);
        EXPECT_EQ(control.width, row.width);
        EXPECT_EQ(control.height, row.height);
        EXPECT_EQ(control.text.str(), row.text);
        EXPECT_EQ(control.visible, row.visible);
        EXPECT_EQ(description.Find(Text(row.name)), &control);
        EXPECT_EQ(description.IndexOf(Text(row.name)), static_cast<int32_t>(i));
    }
    EXPECT_EQ(description.Find("InstallerWindow"), &description.window);
    EXPECT_EQ(description.Find("按钮"), nullptr);
    EXPECT_EQ(description.IndexOf("InstallerWindow"), -1);
}

TEST(InstallerWindowDescription, StylesFontsAndRange) {
    const WindowDescription& d = InstallerWindowDescription();
    const ControlDescription& display = *d.Find("编辑框显示内容");
    const ControlDescription& path = *d.Find("编辑框路径");
    EXPECT_EQ(display.style, kStyleReadOnly | kStyleSunkenBorder | kStyleMultiLine |
                                 kStyleVerticalScroll | kStyleWrap);
    EXPECT_EQ(path.style, kStyleReadOnly | kStyleSunkenBorder | kStyleAutoHorizontalScroll);
    // The display box keeps the run time's default font; labels, buttons and the path box
    // use the 12-pixel GB2312 font.
    EXPECT_EQ(display.font.height, 0);
    for (const char* name : {"标签1", "标签2", "按钮浏览", "按钮拒绝", "按钮接受", "编辑框路径"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(d.Find(name)->font.height, 12);
        EXPECT_EQ(d.Find(name)->font.charset, FontCharset::Gb2312);
    }
    for (const char* name : {"按钮浏览", "按钮拒绝", "按钮接受", "画板版权图片"}) {
        EXPECT_TRUE(d.Find(name)->Has(kStyleHandCursor)) << name;
    }
    EXPECT_FALSE(d.Find("编辑框显示内容")->Has(kStyleHandCursor));
    EXPECT_TRUE(d.Find("画板版权图片")->Has(kStyleTiledPicture));
    const ControlDescription& progress = *d.Find("进度条1");
    EXPECT_EQ(progress.rangeLow, 0);
    EXPECT_EQ(progress.rangeHigh, 100);
    EXPECT_EQ(progress.position, 0);
    EXPECT_TRUE(progress.Has(kStyleShallowBorder));
}

TEST(InstallerWindowDescription, EventsBoundToHandlerNames) {
    struct Binding {
        const char* control;
        EventKind event;
        const char* handler;
    };
    const Binding bindings[] = {
        {"按钮接受", EventKind::Clicked, "HandleAcceptInstall"},
        {"按钮拒绝", EventKind::Clicked, "HandleRejectCancel"},
        {"按钮浏览", EventKind::Clicked, "HandleBrowse"},
        {"画板版权图片", EventKind::LeftButtonReleased, "HandleCoverRelease"},
        {"ZIP压缩", EventKind::ExtractProgress, "HandleExtractProgress"},
    };
    size_t bound = 0;
    for (const ControlDescription& control : InstallerWindowDescription().controls) {
        bound += control.events.size();
    }
    EXPECT_EQ(bound, std::size(bindings));
    for (const Binding& b : bindings) {
        EXPECT_EQ(InstallerWindowDescription().Find(b.control)->HandlerFor(b.event).str(),
                  b.handler)
            << b.control;
    }
}

TEST(WindowDescriptionParser, TextsKeepEscapesAndDoubleByteCharacters) {
    // 0x95 0x5C is one double-byte character whose trail byte is a backslash: it neither
    // escapes the closing quote nor splits a name.
    std::string source =
        "window W\n"
        "    text \"a\\r\\n\\\"b\\\\ \x95\x5C\"\n"
        "label L\x95\x5C\n"
        "    text \"\\t#x\"\n"
        "    # a comment with \"quotes\n"
        "\n"
        "button B\n";
    DescriptionParseResult parsed = ParseWindowDescription(source);
    ASSERT_TRUE(parsed.description) << parsed.error.str() << " at " << parsed.line;
    EXPECT_EQ(parsed.description->window.text.str(), "a\r\n\"b\\ \x95\x5C");
    ASSERT_EQ(parsed.description->controls.size(), 2u);
    EXPECT_EQ(parsed.description->controls[0].name.str(), "L\x95\x5C");
    EXPECT_EQ(parsed.description->controls[0].text.str(), "\t#x");
    EXPECT_EQ(parsed.description->controls[1].parent.str(), "W");
    EXPECT_TRUE(parsed.description->controls[1].visible);
    EXPECT_EQ(ControlKindName(parsed.description->controls[1].kind), "button");
}

TEST(WindowDescriptionParser, RefusesMalformedDescriptions) {
    struct Case {
        const char* source;
        int32_t line;  // 0: found after reading everything
    };
    const Case cases[] = {
        {"", 0},                                             // no window
        {"label L\nwindow W\n", 1},                          // window not first
        {"window W\nwindow X\n", 2},                         // two windows
        {"    size 1 2\nwindow W\n", 1},                     // setting before a block
        {"window W\nframe F\n", 2},                          // unknown kind
        {"window W\nlabel\n", 2},                            // no name
        {"window W\nlabel L\nbutton L\n", 3},                // repeated name
        {"window W\nlabel W\n", 2},                          // name of the window again
        {"window W\n    text \"open\n", 2},                  // unterminated text
        {"window W\n    text \"\\q\"\n", 2},                 // unknown escape
        {"window W\n    text plain\n", 2},                   // text not quoted
        {"window W\n    size 10\n", 2},                      // too few numbers
        {"window W\n    size 10 x\n", 2},                    // not a number
        {"window W\n    size 10 -1\n", 2},                   // negative size
        {"window W\n    place 1 2 3\n", 2},                  // too many numbers
        {"window W\n    style centred wobbly\n", 2},         // unknown style
        {"window W\n    font 12 latin\n", 2},                // unknown character set
        {"window W\n    on hovered H\n", 2},                 // unknown event
        {"window W\n    colour red\n", 2},                   // unknown setting
        {"window W\nprogress P\n    range 9 1\n", 3},        // range backwards
        {"window W\nlabel L\n    parent Nowhere\n", 0},      // parent unknown
        {"window W\nlabel L\nbutton B\n    parent L\n", 0},  // parent not a panel
        {"window W\nlabel L\n    parent P\npanel P\n", 0},   // parent after the child
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        DescriptionParseResult parsed = ParseWindowDescription(c.source);
        EXPECT_FALSE(parsed.description.has_value());
        EXPECT_FALSE(parsed.error.empty());
        if (c.line != 0) {
            EXPECT_EQ(parsed.line, c.line);
        }
    }
}

TEST(WindowDescriptionParser, PanelChildrenAndEvents) {
    DescriptionParseResult parsed = ParseWindowDescription(
        "window W\n"
        "    on created Start\n"
        "panel P\n"
        "    hidden\n"
        "panel Q\n"
        "    parent P\n"
        "button B\n"
        "    parent Q\n"
        "    on clicked Press\n"
        "    font 9 default\n");
    ASSERT_TRUE(parsed.description) << parsed.error.str();
    const WindowDescription& d = *parsed.description;
    EXPECT_EQ(d.Find("B")->parent.str(), "Q");
    EXPECT_EQ(d.Find("B")->HandlerFor(EventKind::Clicked).str(), "Press");
    EXPECT_EQ(d.Find("B")->font.height, 9);
    EXPECT_EQ(d.Find("B")->font.charset, FontCharset::Default);
    EXPECT_FALSE(d.Find("P")->visible);
    EXPECT_EQ(d.window.HandlerFor(EventKind::Created).str(), "Start");
    EXPECT_EQ(EventKindName(EventKind::LeftButtonReleased), "left-button-released");
}

}  // namespace
}  // namespace setup
