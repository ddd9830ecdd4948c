// The closing step of a successful installation: the desktop shortcut, the success lines,
// the window hidden, the installed program started, one second's wait, the exit.
#pragma once

#include "installer/installer.h"
#include "text/text.h"

namespace setup {

// The three items of DesktopShortcut ("target|name|description"), each taking its default
// when missing or empty; items after the third are ignored, none is trimmed.
struct ShortcutItems {
    Text target;       // relative to the target folder
    Text name;         // the link's file name without ".lnk"
    Text description;  // stored in the link
};
ShortcutItems ShortcutItemsOf(const Text& desktopShortcut, const Text& softwareName);

// Ends the program, unless a wait finds it ending already or its window closed.
void CreateShortcutAndLaunch(Installer& installer);

}  // namespace setup
