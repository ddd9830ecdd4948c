#include "installer/web_pages.h"

#include "installer/installer_controls.h"

namespace setup {

void OpenWebPage(Window& window, const Text& address) {
    window.SetAddress(controls::kHyperlinkBox, address);
    window.Navigate(controls::kHyperlinkBox);
}

}  // namespace setup
