// The two pages of the installer window and the handlers of its controls.
//
// There is no page object: the page is the caption of the accept button, "接 受" on the
// licence page and "安 装" on the install page.
#pragma once

#include <cstdint>

#include "installer/installer.h"

namespace setup {

// Licence page: to the install page. Install page: disables itself, empties the display
// box and runs the installation with the path box text, then the closing step when it
// succeeded.
void HandleAcceptInstall(Installer& installer);

// Shrinks the display box, puts the folder panel below it and shows it, and switches the
// captions and the text to the install page's.
void ShowInstallPage(Installer& installer);

// "拒 绝" and "取 消": the program ends at once, also in the middle of a run.
void HandleRejectCancel(Installer& installer);

// The folder picker; a chosen folder replaces the path box text as the picker gives it,
// a cancelled one leaves it.
void HandleBrowse(Installer& installer);

// The cover opens the maker's home page.
void HandleCoverRelease(Installer& installer);

// The ZIP component's progress moves the progress bar.
void HandleExtractProgress(Installer& installer, int32_t percent);

}  // namespace setup
