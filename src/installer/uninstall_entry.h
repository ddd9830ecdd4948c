// After a successful installation whose package asks for it: the uninstaller in the
// software's own folder and the software's entry in Windows' list of installed programs.
//
// The uninstaller (uninstaller_image.h) and its record (uninstall_record.h), in uninstall.dat
// beside it, name what this installation created: the folders and files the extraction made
// where nothing was before, the desktop link, the uninstaller and its record. Installing again into the same folder keeps what the earlier uninstaller named as
// well. The entry lies in the registry view the folder proposal reads, under the machine's or
// the user's root as the installation's scope says:
//
//   DisplayName, DisplayVersion, Publisher, DisplayIcon, InstallLocation (the software's own
//   folder), EstimatedSize (KiB), NoModify = 1, NoRepair = 1,
//   UninstallString = "<folder>\uninstall.exe" (quoted: a path with blanks unquoted is the
//   classic unquoted-path risk), QuietUninstallString = "<folder>\uninstall.exe" /S
#pragma once

#include <optional>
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

// Places the uninstaller and its record (both through the run's transaction) and writes the
// entry, keeping the entry's earlier values for a rollback. linkPath: the desktop link the run made, empty when
// none. False when either failed: the run has then been taken back and reported
// (FailInstallation), and the caller stops.
bool PlaceUninstaller(Installer& installer, const Text& linkPath);

// An uninstaller of ours and the record it stands for.
struct PlacedUninstaller {
    UninstallRecord record;
    Text recordFile;  // uninstall.dat beside it; empty for one that carries its record itself
};

// The uninstaller at path and its record, when it is one of ours and the record is intact:
// a marked uninstaller with the record file beside it, or one of the earlier form that
// carries its record in its own image.
std::optional<PlacedUninstaller> ReadPlacedUninstaller(Host& host, const Text& path);
// Its record alone.
std::optional<UninstallRecord> ReadUninstallerAt(Host& host, const Text& path);
// The record in a record file, when it is intact.
std::optional<UninstallRecord> ReadRecordFile(Host& host, const Text& recordFile);
// Where the record of the uninstaller at uninstallerPath lies: uninstall.dat beside it.
Text RecordFileBeside(Host& host, const Text& uninstallerPath);

}  // namespace setup
