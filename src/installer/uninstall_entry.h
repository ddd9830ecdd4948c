// After a successful installation whose package asks for it: the uninstaller in the
// software's own folder and the software's entry in Windows' list of installed programs.
//
// The uninstaller (uninstall_record.h) names what this installation created: the folders
// and files the extraction made where nothing was before, the desktop link, the uninstaller
// itself. Installing again into the same folder keeps what the earlier uninstaller named as
// well. The entry lies in the registry view the folder proposal reads, under the machine's or
// the user's root as the installation's scope says:
//
//   DisplayName, DisplayVersion, Publisher, DisplayIcon, InstallLocation (the software's own
//   folder), EstimatedSize (KiB), NoModify = 1, NoRepair = 1,
//   UninstallString = "<folder>\uninstall.exe" (quoted: a path with blanks unquoted is the
//   classic unquoted-path risk), QuietUninstallString = "<folder>\uninstall.exe" /S
#pragma once

#include "installer/installer.h"
#include "package/uninstall_record.h"
#include "text/text.h"

namespace setup {

// The software's own folder: the target folder and the software's name, no trailing
// backslash.
Text SoftwareFolderOf(const InstallerState& state);

// Places the uninstaller and writes the entry; a status line tells what failed (nothing is
// undone for it). linkPath: the desktop link the run made, empty when none. False when the
// caller must stop (see WaitWithEvents).
bool PlaceUninstaller(Installer& installer, const Text& linkPath);

// The record an uninstaller at path carries, when it is one of ours and intact.
std::optional<UninstallRecord> ReadUninstallerAt(Host& host, const Text& path);

}  // namespace setup
