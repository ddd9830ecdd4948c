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

#include <vector>

#include "installer/installer.h"
#include "package/uninstall_record.h"
#include "text/text.h"

namespace setup {

// The values of the entry, texts and numbers: the only ones an installation writes, keeps
// before it writes them and gives back.
inline const std::vector<const char*> kEntryTextNames = {
    "DisplayName", "UninstallString", "QuietUninstallString", "InstallLocation",
    "DisplayIcon", "DisplayVersion",  "Publisher"};
inline const std::vector<const char*> kEntryNumberNames = {"EstimatedSize", "NoModify",
                                                           "NoRepair"};

// The software's own folder: the target folder and the software's name, no trailing
// backslash.
Text SoftwareFolderOf(const InstallerState& state);

// Places the uninstaller (through the run's transaction) and writes the entry, keeping the
// entry's earlier values for a rollback. linkPath: the desktop link the run made, empty when
// none. False when either failed: the run has then been taken back and reported
// (FailInstallation), and the caller stops.
bool PlaceUninstaller(Installer& installer, const Text& linkPath);

// The record an uninstaller at path carries, when it is one of ours and intact.
std::optional<UninstallRecord> ReadUninstallerAt(Host& host, const Text& path);

}  // namespace setup
