// Administrator rights for an installation, asked for once and only where the chosen folder
// needs them.
//
// The stub runs with the rights of whoever started it (its manifest says asInvoker, which
// also keeps Windows' installer detection from elevating it blindly). At the click on
// "安 装" the installer asks the system whether the chosen folder can be written as things
// are. When it cannot for want of rights (Program Files for a standard user, or for an
// administrator whose token Windows has filtered), the installer starts itself once more
// with administrator rights and the arguments
//
//     /elevated-install-into <folder>
//
// through the system's consent prompt. That copy checks its package again (a damaged one is
// refused as ever, before anything else), opens at the install page with the folder and
// installs at once; this one hides its window, waits for the copy and ends with its exit
// code. When the user declines the prompt, a message box says so, nothing is written and the
// install page stays, to try again or to choose another folder. A copy started so never asks
// again, and neither does an installer that already has the rights.
#pragma once

#include <optional>

#include "installer/installer.h"
#include "installer/run_arguments.h"
#include "text/text.h"
#include "text/user_texts.h"

namespace setup {


// Called with the path box's text at the click on "安 装". True when the run goes on in
// this process; false when it must not (the copy with the rights has run and this process
// is ending, or the user declined).
bool EnsureRightsFor(Installer& installer, const Text& pathBoxText);

// The folder given to a copy started with the rights; nothing for an ordinary start.
std::optional<Text> ElevatedInstallFolder(Host& host);

}  // namespace setup
