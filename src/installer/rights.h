// Administrator rights for an installation: asked for once, before the first write, and only
// where a place the run will write needs them.
//
// The stub runs with the rights of whoever started it (its manifest says asInvoker, which
// also keeps Windows' installer detection from elevating it blindly). At the click on
// "安 装" the installer lists every place the run will write (PlacesTheRunWrites): the
// folder, the desktop the link goes to, the registry root of the uninstall entry; and asks
// the system of each whether it can be written as things are.
//
// A per-machine installation that lacks the rights for any of them starts itself once more
// with administrator rights and the arguments
//
//     /elevated-install-into <folder>
//
// through the system's consent prompt. That copy checks its package again (a damaged one is
// refused as ever, before anything else), opens at the install page with the folder and
// installs at once; this one hides its window, waits for the copy and ends with its exit
// code. A copy started so never asks again, and neither does an installer that already has
// the rights.
//
// When the user declines the prompt, or there is no way to the rights:
//   - where the public desktop is all that needs them (a folder the user may write, such as a
//     data drive, and no entry in the machine's registry), a Yes/No box offers to go on with
//     the link on the user's own desktop; an unattended run goes on so without asking. The
//     status says where the link went, and an unattended run ends with kExitIncomplete;
//   - otherwise, declined: a message box says so, nothing is written and the install page
//     stays; no way to the rights: the run goes on and reports what fails.
//
// A per-user installation never asks: with an administrator's password typed in by a
// standard user the copy would run as that administrator, with the administrator's registry,
// desktop and local application data. A folder that needs the rights is refused with a
// message that says why (unattended: kExitFolderNeedsRights), and the install page stays.
#pragma once

#include <optional>
#include <vector>

#include "host/host.h"
#include "installer/installer.h"
#include "installer/run_arguments.h"
#include "text/text.h"
#include "text/user_texts.h"

namespace setup {

// One place the run writes to. New kinds of writes join the list as one more entry.
struct WritePlace {
    enum class Kind {
        Folder,  // the install folder: the payload, the uninstaller, the journal
        Link,    // a folder a link goes into
        Entry,   // the registry root of the uninstall entry
    };
    Kind kind = Kind::Folder;
    Text folder;         // Folder, Link: the folder, ending in "\\"
    uintptr_t root = 0;  // Entry: kRootLocalMachine or kRootCurrentUser
};

// The desktop the run's link goes to: the public one for a per-machine installation, unless
// the run goes on without the rights for it; the user's own for a per-user one.
Host::DesktopOf LinkDesktopOf(const InstallerState& state);

// Every place a run into folder (ending in "\\") will write, in the order it writes them.
std::vector<WritePlace> PlacesTheRunWrites(Host& host, const InstallerState& state,
                                           const Text& folder);

// The system's answer for the place: false only when it refuses for want of rights.
bool CanWriteTo(Host& host, const WritePlace& place);

// Called with the path box's text at the click on "安 装". True when the run goes on in
// this process; false when it must not (the copy with the rights has run and this process
// is ending, the user declined, or the folder was refused).
bool EnsureRightsFor(Installer& installer, const Text& pathBoxText);

// The folder given to a copy started with the rights; nothing for an ordinary start.
std::optional<Text> ElevatedInstallFolder(Host& host);

}  // namespace setup
