// Keys of the installer window: Esc closes, Tab and Shift+Tab move the focus, Enter does
// nothing. The keyboard focus belongs to the active window, so these run with no other
// test showing windows at the same time.
#include <gtest/gtest.h>
#include <windows.h>

#include "window_test_support.h"

namespace setup::win32 {
namespace {

using namespace window_tests;

TEST_F(InstallerWindowOnWin32, EscClosesFromAnyControl) {
    for (const Text& focus : {kAccept, kDisplay}) {
        SCOPED_TRACE(focus.str());
        if (!window) SetUp();
        HWND hwnd = window->Hwnd();
        SetFocus(Control(focus));
        ASSERT_EQ(GetFocus(), Control(focus));
        PressKey(VK_ESCAPE);
        EXPECT_FALSE(IsWindow(hwnd));
        EXPECT_FALSE(window->IsOpen());
        EXPECT_FALSE(window->SetText(kDisplay, "after close"));
        EXPECT_EQ(window->GetText(kAccept).str(), "");
        EXPECT_TRUE(calls.empty());  // no handler runs on closing
        window.reset();
    }
}

TEST_F(InstallerWindowOnWin32, TabMovesTheFocusEnterDoesNothing) {
    SetFocus(Control(kReject));
    PressKey(VK_TAB);
    EXPECT_EQ(GetFocus(), Control(kAccept));
    PressKey(VK_RETURN);
    EXPECT_EQ(GetFocus(), Control(kAccept));
    EXPECT_TRUE(window->IsOpen());
    PressKey(VK_TAB);
    EXPECT_EQ(GetFocus(), Control(kDisplay));
    PressKey(VK_RETURN);
    PressKey(VK_TAB);  // out of the multi-line box, round to the first tab stop
    EXPECT_EQ(GetFocus(), Control(kReject));
    PressKey(VK_TAB, /*shift=*/true);
    EXPECT_EQ(GetFocus(), Control(kDisplay));
    window->SetVisible(kPanel, true);
    PressKey(VK_TAB);
    EXPECT_EQ(GetFocus(), Control(kBrowse));  // into the panel
    EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace setup::win32
