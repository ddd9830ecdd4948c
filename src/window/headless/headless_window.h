// A window without a display: the description's controls as plain data, with the same
// property rules and event delivery as the real window. It is the window of every run that
// nobody watches (an unattended installation with /S, `mksetup install`) and of the tests,
// and has a driver that clicks buttons, releases the mouse over a canvas, presses keys and
// closes the window.
#pragma once

#include <cstdint>
#include <vector>

#include "window/handler_table.h"
#include "window/image_headers.h"
#include "window/window.h"

namespace setup {

enum class Key { Escape, Enter, Tab, ShiftTab };

class HeadlessWindow final : public Window {
  public:
    // The screen the window is centred on.
    explicit HeadlessWindow(const WindowDescription& description, int32_t screenWidth = 1024,
                            int32_t screenHeight = 768);
    // The controls' states point into the window's own copy of the description.
    HeadlessWindow(const HeadlessWindow&) = delete;
    HeadlessWindow& operator=(const HeadlessWindow&) = delete;

    // ---- Window ----
    const WindowDescription& Description() const override { return description_; }
    void BindHandler(const Text& name, EventHandler handler) override;
    void Open() override;
    bool IsOpen() const override { return open_; }
    void Close() override;
    NativeWindowHandle Handle() const override;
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

    // ---- Driver ----
    // A user's click: only a button that is shown and enabled takes it.
    bool Click(const Text& button);
    // A left-button release at x, y of a shown canvas (inside its client area).
    bool ReleaseLeftButton(const Text& canvas, int32_t x, int32_t y, int32_t modifiers = 0);
    // Esc closes the window as the close box does; Tab and Shift+Tab move the focus among
    // shown, enabled buttons and edit boxes in creation order; Enter does nothing.
    void PressKey(Key key);
    bool Focus(const Text& control);
    Text FocusedControl() const;

    // True when the window has been shown and is open, and the control and every parent
    // up to the window are visible.
    bool IsShown(const Text& control) const;
    bool HasBeenShown() const { return shown_; }
    // Addresses the hyperlink boxes opened, in order (the empty address opens nothing).
    const std::vector<Text>& Navigations() const { return navigations_; }
    ByteBlock Icon() const { return icon_; }
    ByteBlock Picture(const Text& canvas) const;
    PictureHeader PictureHeaderOf(const Text& canvas) const;

  private:
    struct ControlState {
        const ControlDescription* description = nullptr;
        int32_t left = 0, top = 0, width = 0, height = 0;
        Text text;
        bool visible = true;
        bool enabled = true;
        int32_t position = 0;
        ByteBlock picture;
        PictureHeader pictureHeader;
        Text address;
    };

    // The state of the window or a control, or null (also once the window is closed).
    ControlState* Find(const Text& name);
    const ControlState* Find(const Text& name) const;
    const ControlState* FindKind(const Text& name, ControlKind kind) const;
    ControlState* FindKind(const Text& name, ControlKind kind);
    bool Deliver(const ControlState& control, const Event& event);
    bool CanTakeFocus(const ControlState& control) const;

    WindowDescription description_;
    HandlerTable handlers_;
    ControlState window_;
    std::vector<ControlState> controls_;
    bool open_ = true;
    bool shown_ = false;
    ByteBlock icon_;
    int32_t focused_ = -1;
    std::vector<Text> navigations_;
};

}  // namespace setup
