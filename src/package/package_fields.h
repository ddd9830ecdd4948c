// The twelve fields of the setup package, as the reader cuts them out, and the options that
// follow them.
//
// Filled once at start-up and never changed afterwards. The payload is a range of the
// executable's image (it may be many gigabytes); holding it keeps the image open.
#pragma once

#include "host/file_image.h"
#include "text/text.h"

namespace setup {

// Who the software is installed for: every user of the machine (Program Files, the desktop
// every user sees) or the user running the installer (the user's own programs folder and
// desktop).
enum class InstallScope { Machine, User };

// The entry in Windows' list of installed programs and the uninstaller placed beside the
// software, when the publisher asks for them.
struct UninstallOptions {
    bool Enabled = false;
    Text DisplayName;  // the name in the list; empty: SoftwareName
    Text Publisher;    // empty: not written
    Text Version;      // DisplayVersion; empty: not written
    Text Icon;         // relative to the target folder; empty: the desktop shortcut's target
};

// A link in the Start menu's programs folder (the common one for a per-machine
// installation, the user's own for a per-user one): <programs>\Folder\Name.lnk, to the
// desktop link's target, when the publisher asks for it.
struct StartMenuOptions {
    bool Enabled = false;
    Text Folder;  // one plain name; empty: SoftwareName
    Text Name;    // the link's name without ".lnk"; empty: the desktop link's name
};

// Settings of the installation beyond the twelve fields. A package without the options
// section, as every package written before it existed, has these defaults.
struct PackageOptions {
    InstallScope Scope = InstallScope::Machine;
    UninstallOptions Uninstall;
    StartMenuOptions StartMenu;
};

struct PackageFields {
    ImageBytes PayloadZip;  // the ZIP archive (or solid .tar.xz) of the software; never empty once read
    Text LicenseTitle;      // caption of the licence page
    Text LicenseText;       // licence text in the display box
    Text InstallTitle;      // caption of the install page
    Text InstallText;       // welcome text of the install page
    ByteBlock IconImage;    // .ico file for the window; may be empty
    ByteBlock CoverImage;   // BMP, JPEG or PNG file for the cover; may be empty
    Text RunAfterInstall;   // program to start afterwards, relative to the target folder
    Text ProcessesToEnd;    // executable names separated by ","
    Text DesktopShortcut;   // "target|name|description", each part optional
    Text SoftwareName;      // names the uninstall entry, the archive and the shortcut
    Text ErrorPageAddress;  // web page opened when the installation fails
    PackageOptions Options;
    // The uninstaller to place as it is (a signed one, uninstaller_image.h); empty when the
    // installer makes it from its own image.
    ByteBlock Uninstaller;
    // The list of a solid payload's entries (archive/solid_index.h); empty for a ZIP payload.
    ByteBlock FileList;
};

}  // namespace setup
