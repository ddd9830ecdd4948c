// Opening a web address the way the hyperlink box does it.
#pragma once

#include "text/text.h"

namespace setup::win32 {

// Nothing for the empty address. Otherwise the shell's "open" verb; when the shell cannot
// (a result of 32 or less), the browser registered for ".htm" files is started with the
// address. Failures are dropped: the callers do not look at the outcome.
void OpenWebAddress(const Text& address);

}  // namespace setup::win32
