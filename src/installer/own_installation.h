// Which paths belong to an installation: the rule the uninstaller removes by and the one an
// installer keeps an earlier uninstaller's record by.
//
// An uninstaller runs with administrator rights, often in a folder every user may write
// (C:\Games), and its record is outside input: anyone can write a record that checks. So
// whatever a record names, only what lies strictly below the software's own folder
// (<target>\<software>) counts as the installation's. "Below" is decided on the text alone,
// level by level, letter case of ASCII letters aside (Windows folds more: a name it takes for
// the same is at worst refused here, never the other way round). A level that Windows could
// read as another name or as something other than a file is never below: empty, "." or "..",
// a short name's "~1", an alternate data stream's ":", a device name (NUL, COM1...), a
// wildcard or control character, a trailing blank or dot (Windows drops them).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "package/package_fields.h"
#include "text/text.h"

namespace setup {

class OwnInstallation {
  public:
    // The installation whose software folder is targetFolder + softwareName; nullopt when
    // the name is no single plain level or the folder is no absolute folder ("X:\..." or
    // "\\server\share\...") of plain levels.
    static std::optional<OwnInstallation> At(Host& host, const Text& targetFolder,
                                             const Text& softwareName);

    // The software folder, no trailing backslash.
    const Text& Folder() const { return folder_; }
    // path is the software folder itself (letter case aside).
    bool IsFolder(const Text& path) const;
    // path lies strictly below the software folder, every level below it plain.
    bool Holds(const Text& path) const;
    // path is the software folder or a folder above it: folders an installation may have
    // made on the way, which only the uninstaller's clean-up copy removes, when empty.
    bool IsFolderOrAbove(const Text& path) const;

  private:
    OwnInstallation(Host& host, Text folder, std::vector<std::string> levels)
        : host_(&host), folder_(std::move(folder)), levels_(std::move(levels)) {}
    Host* host_;
    Text folder_;
    std::vector<std::string> levels_;  // of folder_, the root's first (see SplitLevels)
};

// A software name usable as one folder level and as one registry key name: not empty, no
// "\\" or "/", no "." or "..", and plain as a level (see above).
bool IsPlainSoftwareName(Host& host, const Text& name);

// linkPath lies directly in desktopFolder (ending with "\\"), its file name a plain level.
bool LiesDirectlyIn(Host& host, const Text& linkPath, const Text& desktopFolder);

// The desktop folder of the installation's scope that holds linkPath directly; empty when
// none does. A per-user installation's link lies on the user's own desktop; a per-machine
// one's on the public desktop, or on the own desktop of the user who installed it without
// the rights for the public one (installer/rights.h).
Text LinkDesktopHolding(Host& host, const Text& linkPath, InstallScope scope);
// The Start menu's programs folder of the scope (every user's for a per-machine
// installation, the user's own for a per-user one), ending with "\\"; empty when there is
// none.
Text StartMenuOfScope(Host& host, InstallScope scope);

// The folder of a Start menu link: linkPath is <programs>\<folder>\<name>, programs the
// scope's Start menu programs folder, folder and name plain levels. Empty otherwise: a link
// anywhere else is none the installer makes, nor one its uninstaller removes.
Text StartMenuLinkFolder(Host& host, InstallScope scope, const Text& linkPath);

}  // namespace setup
