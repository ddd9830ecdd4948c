// The web pages the installer opens: the maker's home page (from the cover picture) and a
// package's error page (after a failed installation).
#pragma once

#include "text/text.h"
#include "window/window.h"

namespace setup {

// The maker's home page, fixed when the stub is built (SETUP_HOME_PAGE_ADDRESS).
Text HomePageAddress();

// Opens address through the window's hidden hyperlink box, which tries the shell and then
// the registered browser; the empty address opens nothing.
void OpenWebPage(Window& window, const Text& address);

}  // namespace setup
