// The uninstaller's place in the payload: a package that asks for an uninstaller must not
// carry a file of its own at <software>/uninstall.exe, nor at uninstall.dat, its record.
//
// The installer writes its uninstaller there after the payload, and believes an uninstaller
// already there only when the software's uninstall entry names it; a member of that name would
// be extracted over the one an earlier installation placed. Refused here, where the publisher
// can rename it.
#pragma once

#include <string>

namespace setup::mksetup {

// An empty text when the payload (a folder or a ZIP file) holds nothing that Windows would
// open as <softwareName>\uninstall.exe or <softwareName>\uninstall.dat (letter case, "."
// levels, trailing dots and blanks, and a short name such as UNINST~1.EXE counted); else one
// line naming the member. A ZIP that can't be read gives an empty text: the payload's own
// checks report it.
std::string FindMemberAtUninstaller(const std::string& payloadPath,
                                    const std::string& softwareName);

}  // namespace setup::mksetup
