#include "window/handler_table.h"

#include <utility>

namespace setup {

void HandlerTable::Bind(const Text& name, EventHandler handler) {
    handlers_[name.str()] = std::move(handler);
}

bool HandlerTable::Deliver(const ControlDescription& control, const Event& event) const {
    Text name = control.HandlerFor(event.kind);
    if (name.empty()) return false;
    auto found = handlers_.find(name.str());
    if (found == handlers_.end() || !found->second) return false;
    // A copy, so a handler that rebinds its own name does not destroy itself mid-call.
    EventHandler handler = found->second;
    handler(event);
    return true;
}

}  // namespace setup
