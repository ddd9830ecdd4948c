// The twelve fields of the setup package, as the reader cuts them out.
//
// Filled once at start-up and never changed afterwards. The payload is a range of the
// executable's image (it may be many gigabytes); holding it keeps the image open.
#pragma once

#include "host/file_image.h"
#include "text/text.h"

namespace setup {

struct PackageFields {
    ImageBytes PayloadZip;  // the ZIP archive of the software to install; never empty once read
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
};

}  // namespace setup
