// Handlers registered by name, and the delivery of a control's event to the handler that
// the description binds to it. Shared by both run times.
#pragma once

#include <map>
#include <string>

#include "window/window.h"

namespace setup {

class HandlerTable {
  public:
    void Bind(const Text& name, EventHandler handler);
    // Runs the handler bound to event.kind on control; false when none is bound or
    // registered. The handler may close the window or rebind handlers while it runs.
    bool Deliver(const ControlDescription& control, const Event& event) const;

  private:
    std::map<std::string, EventHandler> handlers_;
};

}  // namespace setup
