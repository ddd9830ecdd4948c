#include "window/headless/headless_window.h"

#include <algorithm>
#include <utility>

namespace setup {
namespace {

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

}  // namespace

HeadlessWindow::HeadlessWindow(const WindowDescription& description, int32_t screenWidth,
                               int32_t screenHeight)
    : description_(description) {
    auto fill = [](ControlState& state, const ControlDescription& from) {
        state.description = &from;
        state.left = from.left;
        state.top = from.top;
        state.width = from.width;
        state.height = from.height;
        state.text = from.text;
        state.visible = from.visible;
        state.position = std::clamp(from.position, from.rangeLow, from.rangeHigh);
    };
    fill(window_, description_.window);
    window_.visible = false;  // until Open
    if (description_.window.Has(kStyleCentred)) {
        window_.left = (screenWidth - window_.width) / 2;
        window_.top = (screenHeight - window_.height) / 2;
    }
    controls_.resize(description_.controls.size());
    for (size_t i = 0; i < controls_.size(); ++i) fill(controls_[i], description_.controls[i]);
}

void HeadlessWindow::BindHandler(const Text& name, EventHandler handler) {
    handlers_.Bind(name, std::move(handler));
}

void HeadlessWindow::Open() {
    if (!open_ || shown_) return;
    Event created;
    created.kind = EventKind::Created;
    created.control = description_.window.name;
    Deliver(window_, created);
    if (!open_) return;
    window_.visible = true;
    shown_ = true;
}

void HeadlessWindow::Close() {
    open_ = false;
    focused_ = -1;
}

NativeWindowHandle HeadlessWindow::Handle() const {
    return open_ ? const_cast<HeadlessWindow*>(this) : nullptr;
}

HeadlessWindow::ControlState* HeadlessWindow::Find(const Text& name) {
    return const_cast<ControlState*>(std::as_const(*this).Find(name));
}

const HeadlessWindow::ControlState* HeadlessWindow::Find(const Text& name) const {
    if (!open_) return nullptr;
    if (name == description_.window.name) return &window_;
    int32_t index = description_.IndexOf(name);
    return index < 0 ? nullptr : &controls_[index];
}

const HeadlessWindow::ControlState* HeadlessWindow::FindKind(const Text& name,
                                                             ControlKind kind) const {
    const ControlState* state = Find(name);
    return state != nullptr && state->description->kind == kind ? state : nullptr;
}

HeadlessWindow::ControlState* HeadlessWindow::FindKind(const Text& name, ControlKind kind) {
    return const_cast<ControlState*>(std::as_const(*this).FindKind(name, kind));
}

Text HeadlessWindow::GetText(const Text& control) const {
    const ControlState* state = Find(control);
    return state != nullptr && HasText(state->description->kind) ? state->text : Text();
}

bool HeadlessWindow::SetText(const Text& control, const Text& text) {
    ControlState* state = Find(control);
    if (state == nullptr || !HasText(state->description->kind)) return false;
    state->text = text;
    return true;
}

bool HeadlessWindow::IsVisible(const Text& control) const {
    const ControlState* state = Find(control);
    return state != nullptr && state->visible;
}

bool HeadlessWindow::SetVisible(const Text& control, bool visible) {
    ControlState* state = Find(control);
    if (state == nullptr) return false;
    state->visible = visible;
    return true;
}

bool HeadlessWindow::IsEnabled(const Text& control) const {
    const ControlState* state = Find(control);
    return state != nullptr && state->enabled;
}

bool HeadlessWindow::SetEnabled(const Text& control, bool enabled) {
    ControlState* state = Find(control);
    if (state == nullptr) return false;
    state->enabled = enabled;
    return true;
}

int32_t HeadlessWindow::GetMeasure(const Text& control, Measure measure) const {
    const ControlState* state = Find(control);
    if (state == nullptr) return -1;
    switch (measure) {
        case Measure::Left:
            return state->left;
        case Measure::Top:
            return state->top;
        case Measure::Width:
            return state->width;
        case Measure::Height:
            return state->height;
    }
    return -1;
}

bool HeadlessWindow::SetMeasure(const Text& control, Measure measure, int32_t value) {
    ControlState* state = Find(control);
    if (state == nullptr) return false;
    switch (measure) {
        case Measure::Left:
            state->left = value;
            break;
        case Measure::Top:
            state->top = value;
            break;
        // A window cannot be made smaller than nothing.
        case Measure::Width:
            state->width = std::max(value, 0);
            break;
        case Measure::Height:
            state->height = std::max(value, 0);
            break;
    }
    return true;
}

int32_t HeadlessWindow::GetPosition(const Text& control) const {
    const ControlState* state = FindKind(control, ControlKind::ProgressBar);
    return state != nullptr ? state->position : -1;
}

bool HeadlessWindow::SetPosition(const Text& control, int32_t position) {
    ControlState* state = FindKind(control, ControlKind::ProgressBar);
    if (state == nullptr) return false;
    state->position =
        std::clamp(position, state->description->rangeLow, state->description->rangeHigh);
    return true;
}

bool HeadlessWindow::SetIcon(const ByteBlock& iconFile) {
    if (!open_) return false;
    // Whatever a real window could not make an icon of leaves the executable's own icon.
    if (!IconFileIsSound(iconFile.span())) {
        icon_ = ByteBlock();
        return false;
    }
    icon_ = iconFile;
    return true;
}

bool HeadlessWindow::SetPicture(const Text& control, const ByteBlock& pictureFile) {
    ControlState* state = FindKind(control, ControlKind::Canvas);
    if (state == nullptr) return false;
    PictureHeader header = ReadPictureHeader(pictureFile.span());
    if (header.format == PictureFormat::Unknown) {
        state->picture = ByteBlock();
        state->pictureHeader = {};
        return false;
    }
    state->picture = pictureFile;
    state->pictureHeader = header;
    return true;
}

Text HeadlessWindow::GetAddress(const Text& control) const {
    const ControlState* state = FindKind(control, ControlKind::HyperlinkBox);
    return state != nullptr ? state->address : Text();
}

bool HeadlessWindow::SetAddress(const Text& control, const Text& address) {
    ControlState* state = FindKind(control, ControlKind::HyperlinkBox);
    if (state == nullptr) return false;
    state->address = address;
    return true;
}

bool HeadlessWindow::Navigate(const Text& control) {
    ControlState* state = FindKind(control, ControlKind::HyperlinkBox);
    if (state == nullptr || state->address.empty()) return false;
    navigations_.push_back(state->address);
    return true;
}

bool HeadlessWindow::RaiseEvent(const Event& event) {
    const ControlState* state = Find(event.control);
    return state != nullptr && Deliver(*state, event);
}

bool HeadlessWindow::Deliver(const ControlState& control, const Event& event) {
    return handlers_.Deliver(*control.description, event);
}

bool HeadlessWindow::Click(const Text& button) {
    const ControlState* state = FindKind(button, ControlKind::Button);
    if (state == nullptr || !state->enabled || !IsShown(button)) return false;
    Event event;
    event.kind = EventKind::Clicked;
    event.control = button;
    return Deliver(*state, event);
}

bool HeadlessWindow::ReleaseLeftButton(const Text& canvas, int32_t x, int32_t y,
                                       int32_t modifiers) {
    const ControlState* state = FindKind(canvas, ControlKind::Canvas);
    if (state == nullptr || !state->enabled || !IsShown(canvas)) return false;
    if (x < 0 || y < 0 || x >= state->width || y >= state->height) return false;
    Event event;
    event.kind = EventKind::LeftButtonReleased;
    event.control = canvas;
    event.x = x;
    event.y = y;
    event.modifiers = modifiers;
    return Deliver(*state, event);
}

bool HeadlessWindow::CanTakeFocus(const ControlState& control) const {
    ControlKind kind = control.description->kind;
    return (kind == ControlKind::Button || kind == ControlKind::EditBox) && control.enabled &&
           IsShown(control.description->name);
}

void HeadlessWindow::PressKey(Key key) {
    if (!open_ || !shown_) return;
    switch (key) {
        case Key::Escape:
            if (description_.window.Has(kStyleEscapeCloses)) Close();
            return;
        case Key::Enter:
            return;
        case Key::Tab:
        case Key::ShiftTab: {
            auto count = static_cast<int32_t>(controls_.size());
            int32_t step = key == Key::Tab ? 1 : count - 1;
            int32_t start = focused_ >= 0 ? focused_ : (key == Key::Tab ? count - 1 : 0);
            for (int32_t n = 1; n <= count; ++n) {
                int32_t candidate = (start + step * n) % count;
                if (CanTakeFocus(controls_[candidate])) {
                    focused_ = candidate;
                    return;
                }
            }
            return;
        }
    }
}

bool HeadlessWindow::Focus(const Text& control) {
    int32_t index = open_ ? description_.IndexOf(control) : -1;
    if (index < 0 || !CanTakeFocus(controls_[index])) return false;
    focused_ = index;
    return true;
}

Text HeadlessWindow::FocusedControl() const {
    return open_ && focused_ >= 0 ? controls_[focused_].description->name : Text();
}

bool HeadlessWindow::IsShown(const Text& control) const {
    if (!shown_) return false;
    const ControlState* state = Find(control);
    while (state != nullptr && state->visible) {
        if (state == &window_) return true;
        state = Find(state->description->parent);
    }
    return false;
}

ByteBlock HeadlessWindow::Picture(const Text& canvas) const {
    const ControlState* state = FindKind(canvas, ControlKind::Canvas);
    return state != nullptr ? state->picture : ByteBlock();
}

PictureHeader HeadlessWindow::PictureHeaderOf(const Text& canvas) const {
    const ControlState* state = FindKind(canvas, ControlKind::Canvas);
    return state != nullptr ? state->pictureHeader : PictureHeader{};
}

}  // namespace setup
