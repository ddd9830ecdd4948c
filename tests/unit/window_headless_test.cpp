// The installer window on the headless run time: what installer code and native tests see
// without a display.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "installer/installer_controls.h"
#include "window/headless/headless_window.h"
#include "window/window_description.h"
#include "window_test_images.h"

namespace setup {
namespace {

const Text kWindow = "InstallerWindow";
const Text kAccept = controls::kAcceptButton;
const Text kReject = controls::kRejectButton;
const Text kBrowse = controls::kBrowseButton;
const Text kPanel = controls::kFolderPanel;
const Text kDisplay = controls::kDisplayBox;
const Text kPath = controls::kPathBox;
const Text kProgress = controls::kProgressBar;
const Text kCover = controls::kCoverCanvas;
const Text kLink = controls::kHyperlinkBox;
const Text kZip = controls::kZipComponent;

ByteBlock Bytes(const std::vector<uint8_t>& bytes) { return ByteBlock(bytes); }

class HeadlessInstallerWindow : public ::testing::Test {
  protected:
    // Binds every handler name of the description to a recorder.
    void BindRecorders() {
        for (const char* name : {"InitialiseInstaller", "HandleAcceptInstall", "HandleRejectCancel",
                                 "HandleBrowse", "HandleCoverRelease", "HandleExtractProgress"}) {
            window.BindHandler(name, [this, name](const Event& event) {
                calls.push_back(name);
                events.push_back(event);
            });
        }
    }

    HeadlessWindow window{InstallerWindowDescription()};
    std::vector<std::string> calls;
    std::vector<Event> events;
};

TEST_F(HeadlessInstallerWindow, CreatedHandlerRunsBeforeTheWindowIsShown) {
    bool shownDuringHandler = true;
    window.BindHandler("InitialiseInstaller", [&](const Event& event) {
        EXPECT_EQ(event.kind, EventKind::Created);
        EXPECT_EQ(event.control, kWindow);
        shownDuringHandler = window.IsShown(kWindow) || window.HasBeenShown();
        window.SetText(kWindow, "许可协议");
        window.SetText(kPath, "C:\\Program Files\\");
    });
    EXPECT_FALSE(window.IsVisible(kWindow));
    window.Open();
    EXPECT_FALSE(shownDuringHandler);
    EXPECT_TRUE(window.IsShown(kWindow));
    EXPECT_EQ(window.GetText(kWindow).str(), "许可协议");
    EXPECT_EQ(window.GetText(kPath).str(), "C:\\Program Files\\");
    window.Open();  // a second Open neither raises created again nor fails
}

TEST_F(HeadlessInstallerWindow, WindowIsCentredWithItsOuterSize) {
    HeadlessWindow onWideScreen(InstallerWindowDescription(), 1920, 1080);
    EXPECT_EQ(onWideScreen.GetMeasure(kWindow, Measure::Left), (1920 - 520) / 2);
    EXPECT_EQ(onWideScreen.GetMeasure(kWindow, Measure::Top), (1080 - 380) / 2);
    EXPECT_EQ(onWideScreen.GetMeasure(kWindow, Measure::Width), 520);
    EXPECT_EQ(onWideScreen.GetMeasure(kWindow, Measure::Height), 380);
}

TEST_F(HeadlessInstallerWindow, EveryControlStartsWithItsDescription) {
    window.Open();
    for (const ControlDescription& control : InstallerWindowDescription().controls) {
        SCOPED_TRACE(control.name.str());
        EXPECT_EQ(window.GetMeasure(control.name, Measure::Left), control.left);
        EXPECT_EQ(window.GetMeasure(control.name, Measure::Top), control.top);
        EXPECT_EQ(window.GetMeasure(control.name, Measure::Width), control.width);
        EXPECT_EQ(window.GetMeasure(control.name, Measure::Height), control.height);
        EXPECT_EQ(window.GetText(control.name), control.text);
        EXPECT_EQ(window.IsVisible(control.name), control.visible);
        EXPECT_TRUE(window.IsEnabled(control.name));
    }
    // The licence page: panel, hyperlink box and ZIP component out of sight.
    for (const Text& name : {kPanel, kLink, kZip, kProgress, kBrowse, kPath}) {
        EXPECT_FALSE(window.IsShown(name)) << name.str();
    }
    for (const Text& name : {kAccept, kReject, kCover, kDisplay}) {
        EXPECT_TRUE(window.IsShown(name)) << name.str();
    }
    EXPECT_EQ(window.GetPosition(kProgress), 0);
    EXPECT_EQ(window.GetAddress(kLink).str(), "");
}

TEST_F(HeadlessInstallerWindow, PanelChildrenShowAndHideWithThePanel) {
    BindRecorders();
    window.Open();
    EXPECT_TRUE(window.IsVisible(kBrowse));  // own flag kept while the panel is hidden
    EXPECT_FALSE(window.Click(kBrowse));
    ASSERT_TRUE(window.SetVisible(kPanel, true));
    for (const char* child : {"进度条1", "标签2", "按钮浏览", "编辑框路径", "标签1"}) {
        EXPECT_TRUE(window.IsShown(child)) << child;
    }
    EXPECT_TRUE(window.Click(kBrowse));
    window.SetVisible(kPanel, false);
    EXPECT_FALSE(window.IsShown(kPath));
    EXPECT_EQ(calls, (std::vector<std::string>{"InitialiseInstaller", "HandleBrowse"}));
}

TEST_F(HeadlessInstallerWindow, ClicksAndReleasesReachTheBoundHandlers) {
    BindRecorders();
    window.Open();
    window.SetVisible(kPanel, true);
    EXPECT_TRUE(window.Click(kAccept));
    EXPECT_TRUE(window.Click(kReject));
    EXPECT_TRUE(window.Click(kBrowse));
    EXPECT_TRUE(window.ReleaseLeftButton(kCover, 10, 299, kModifierCtrl | kModifierAlt));
    EXPECT_EQ(calls, (std::vector<std::string>{"InitialiseInstaller", "HandleAcceptInstall",
                                               "HandleRejectCancel", "HandleBrowse",
                                               "HandleCoverRelease"}));
    EXPECT_EQ(events[1].control, kAccept);
    EXPECT_EQ(events[1].kind, EventKind::Clicked);
    EXPECT_EQ(events[4].kind, EventKind::LeftButtonReleased);
    EXPECT_EQ(events[4].x, 10);
    EXPECT_EQ(events[4].y, 299);
    EXPECT_EQ(events[4].modifiers, kModifierCtrl | kModifierAlt);

    // What a user cannot click or release over takes nothing.
    calls.clear();
    EXPECT_FALSE(window.ReleaseLeftButton(kCover, 94, 0));  // right of the canvas
    EXPECT_FALSE(window.ReleaseLeftButton(kCover, 0, -1));
    EXPECT_FALSE(window.Click(kCover));  // not a button
    EXPECT_FALSE(window.Click(kDisplay));
    EXPECT_FALSE(window.Click("按钮"));  // no such control
    window.SetEnabled(kAccept, false);
    EXPECT_FALSE(window.Click(kAccept));
    EXPECT_FALSE(window.IsEnabled(kAccept));
    window.SetVisible(kReject, false);
    EXPECT_FALSE(window.Click(kReject));
    EXPECT_TRUE(calls.empty());
}

TEST_F(HeadlessInstallerWindow, ComponentEventsAreRaisedSynchronously) {
    BindRecorders();
    window.Open();
    Event progress;
    progress.kind = EventKind::ExtractProgress;
    progress.control = kZip;
    progress.value = 42;
    EXPECT_TRUE(window.RaiseEvent(progress));
    ASSERT_EQ(calls.back(), "HandleExtractProgress");
    EXPECT_EQ(events.back().value, 42);
    progress.kind = EventKind::Clicked;  // nothing bound to that on the component
    EXPECT_FALSE(window.RaiseEvent(progress));
    progress.control = "ZIP";
    EXPECT_FALSE(window.RaiseEvent(progress));
}

TEST_F(HeadlessInstallerWindow, UnboundAndReboundHandlers) {
    window.Open();
    EXPECT_FALSE(window.Click(kAccept));  // nothing registered under its name
    int first = 0, second = 0;
    window.BindHandler("HandleAcceptInstall", [&](const Event&) {
        ++first;
        // Rebinding from inside the handler must not cut the running call short.
        window.BindHandler("HandleAcceptInstall", [&](const Event&) { ++second; });
        window.SetText(kAccept, "安 装");
    });
    EXPECT_TRUE(window.Click(kAccept));
    EXPECT_TRUE(window.Click(kAccept));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(window.GetText(kAccept).str(), "安 装");
}

TEST_F(HeadlessInstallerWindow, ProgressPositionIsHeldInItsRange) {
    window.Open();
    const std::pair<int32_t, int32_t> cases[] = {
        {0, 0}, {57, 57}, {100, 100}, {101, 100}, {INT_MAX, 100}, {-1, 0}, {INT_MIN, 0},
    };
    for (auto [written, shown] : cases) {
        EXPECT_TRUE(window.SetPosition(kProgress, written));
        EXPECT_EQ(window.GetPosition(kProgress), shown) << written;
    }
    EXPECT_FALSE(window.SetPosition(kPath, 5));
    EXPECT_EQ(window.GetPosition(kPath), -1);
}

TEST_F(HeadlessInstallerWindow, SettingOneMeasureKeepsTheOthers) {
    window.Open();
    ASSERT_TRUE(window.SetMeasure(kDisplay, Measure::Height, 216));
    EXPECT_EQ(window.GetMeasure(kDisplay, Measure::Left), 107);
    EXPECT_EQ(window.GetMeasure(kDisplay, Measure::Top), 8);
    EXPECT_EQ(window.GetMeasure(kDisplay, Measure::Width), 400);
    EXPECT_EQ(window.GetMeasure(kDisplay, Measure::Height), 216);
    ASSERT_TRUE(window.SetMeasure(kPanel, Measure::Left, 107));
    ASSERT_TRUE(window.SetMeasure(kPanel, Measure::Top, 224));
    EXPECT_EQ(window.GetMeasure(kPanel, Measure::Width), 400);
    EXPECT_EQ(window.GetMeasure(kPanel, Measure::Height), 84);
    EXPECT_EQ(window.GetMeasure("nothing", Measure::Left), -1);
    EXPECT_FALSE(window.SetMeasure("nothing", Measure::Left, 1));
}

TEST_F(HeadlessInstallerWindow, PropertiesBelongToTheirKinds) {
    window.Open();
    EXPECT_FALSE(window.SetText(kPanel, "x"));
    EXPECT_EQ(window.GetText(kProgress).str(), "");
    EXPECT_FALSE(window.SetPicture(kAccept, Bytes(test_images::PngHeader(2, 2))));
    EXPECT_FALSE(window.SetAddress(kCover, "http://a/"));
    EXPECT_FALSE(window.Navigate(kCover));
    // Texts are whole-content writes, kept byte for byte.
    Text status = "正在安装\r\n\r\n";
    EXPECT_TRUE(window.SetText(kDisplay, status));
    EXPECT_EQ(window.GetText(kDisplay), status);
}

TEST_F(HeadlessInstallerWindow, HyperlinkNavigatesOnlyToAnAddress) {
    window.Open();
    EXPECT_FALSE(window.Navigate(kLink));  // the empty address opens nothing
    ASSERT_TRUE(window.SetAddress(kLink, "http://example.com/help"));
    EXPECT_EQ(window.GetAddress(kLink).str(), "http://example.com/help");
    EXPECT_TRUE(window.Navigate(kLink));
    window.SetAddress(kLink, "");
    EXPECT_FALSE(window.Navigate(kLink));
    EXPECT_EQ(window.Navigations(), std::vector<Text>{"http://example.com/help"});
}

TEST_F(HeadlessInstallerWindow, IconAndPictureTakeOnlyWhatADecoderCouldRead) {
    window.Open();
    ByteBlock icon = Bytes(test_images::IconFile({{16, 16}, {32, 32}}));
    EXPECT_TRUE(window.SetIcon(icon));
    EXPECT_EQ(window.Icon().view(), icon.view());
    EXPECT_FALSE(window.SetIcon(ByteBlock("not an icon")));
    EXPECT_TRUE(window.Icon().empty());  // back to the executable's own icon
    EXPECT_FALSE(window.SetIcon(ByteBlock()));

    ByteBlock png = Bytes(test_images::PngHeader(94, 30));
    EXPECT_TRUE(window.SetPicture(kCover, png));
    EXPECT_EQ(window.PictureHeaderOf(kCover).format, PictureFormat::Png);
    EXPECT_EQ(window.PictureHeaderOf(kCover).height, 30);
    EXPECT_TRUE(window.SetPicture(kCover, Bytes(test_images::JpegHeader(0xC0, 4, 4))));
    EXPECT_TRUE(window.SetPicture(kCover, Bytes(test_images::BmpHeader(4, 4))));
    EXPECT_FALSE(window.SetPicture(kCover, ByteBlock()));
    EXPECT_TRUE(window.Picture(kCover).empty());  // a plain canvas
    EXPECT_EQ(window.PictureHeaderOf(kCover).format, PictureFormat::Unknown);
}

TEST_F(HeadlessInstallerWindow, ClosingLeavesNothingToTouch) {
    BindRecorders();
    window.Open();
    window.Close();
    EXPECT_FALSE(window.IsOpen());
    EXPECT_EQ(window.Handle(), nullptr);
    EXPECT_FALSE(window.Click(kAccept));
    EXPECT_FALSE(window.SetText(kDisplay, "late status"));
    EXPECT_EQ(window.GetText(kAccept).str(), "");
    EXPECT_FALSE(window.IsVisible(kWindow));
    EXPECT_EQ(window.GetMeasure(kDisplay, Measure::Height), -1);
    EXPECT_FALSE(window.SetPosition(kProgress, 3));
    EXPECT_FALSE(window.SetIcon(Bytes(test_images::IconFile({{16, 16}}))));
    EXPECT_EQ(calls, std::vector<std::string>{"InitialiseInstaller"});  // no close handler
}

TEST_F(HeadlessInstallerWindow, CloseInsideTheCreatedHandlerNeverShowsTheWindow) {
    window.BindHandler("InitialiseInstaller", [&](const Event&) { window.Close(); });
    window.Open();
    EXPECT_FALSE(window.HasBeenShown());
    EXPECT_FALSE(window.IsOpen());
}

TEST_F(HeadlessInstallerWindow, CloseInsideAClickHandler) {
    window.Open();
    window.BindHandler("HandleAcceptInstall", [&](const Event&) {
        window.PressKey(Key::Escape);
        EXPECT_FALSE(window.SetText(kDisplay, "after close"));
    });
    EXPECT_TRUE(window.Click(kAccept));
    EXPECT_FALSE(window.IsOpen());
}

TEST_F(HeadlessInstallerWindow, KeysEscEnterTab) {
    BindRecorders();
    window.Open();
    window.PressKey(Key::Enter);
    EXPECT_TRUE(window.IsOpen());
    EXPECT_EQ(window.FocusedControl().str(), "");
    // Creation order among shown, enabled buttons and edit boxes, wrapping round.
    window.PressKey(Key::Tab);
    EXPECT_EQ(window.FocusedControl(), kReject);
    window.PressKey(Key::Tab);
    EXPECT_EQ(window.FocusedControl(), kAccept);
    window.PressKey(Key::Enter);  // Enter neither moves the focus nor clicks
    EXPECT_EQ(window.FocusedControl(), kAccept);
    window.PressKey(Key::Tab);
    EXPECT_EQ(window.FocusedControl(), kDisplay);
    window.PressKey(Key::Tab);
    EXPECT_EQ(window.FocusedControl(), kReject);
    window.PressKey(Key::ShiftTab);
    EXPECT_EQ(window.FocusedControl(), kDisplay);
    window.SetVisible(kPanel, true);
    window.PressKey(Key::Tab);
    EXPECT_EQ(window.FocusedControl(), kBrowse);
    window.PressKey(Key::Tab);
    EXPECT_EQ(window.FocusedControl(), kPath);
    window.SetEnabled(kReject, false);
    window.PressKey(Key::Tab);
    EXPECT_EQ(window.FocusedControl(), kAccept);
    EXPECT_FALSE(window.Focus(kCover));
    EXPECT_EQ(calls, std::vector<std::string>{"InitialiseInstaller"});
    window.PressKey(Key::Escape);
    EXPECT_FALSE(window.IsOpen());
}

}  // namespace
}  // namespace setup
