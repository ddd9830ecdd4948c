// The command line that starts the browser registered for ".htm" files with an address,
// for when the shell cannot open the address itself.
#pragma once

#include "text/text.h"

namespace setup {

// registeredCommand is the "shell\open\command" value of the ".htm" class. It is cut
// before "\"%1\"" when present, else before "%1" when present, else kept whole; then a
// blank and the address follow.
Text BrowserCommandLine(const Text& registeredCommand, const Text& address);

}  // namespace setup
