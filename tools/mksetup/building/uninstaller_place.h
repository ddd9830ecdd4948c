// The uninstaller's place in the payload: a package that asks for an uninstaller must not
// carry a file of its own at <software>/uninstall.exe, nor at uninstall.dat, its record.
//
// The installer writes its uninstaller there after the payload, and believes an uninstaller
// already there only when the software's uninstall entry names it; a member of that name would
// be extracted over the one an earlier installation placed. Refused here, where the publisher
// can rename it.
#pragma once

#include <string>

#include "building/build_failure.h"

namespace setup::mksetup {

// Nothing when the payload (a folder or a ZIP file) holds nothing that Windows would open as
// <softwareName>\uninstall.exe or <softwareName>\uninstall.dat (letter case, "." levels,
// trailing dots and blanks, and a short name such as UNINST~1.EXE counted); else a payload
// failure naming the member. A ZIP that can't be read gives nothing: the payload's own
// checks report it.
BuildProblem FindMemberAtUninstaller(const std::string& payloadPath,
                                     const std::string& softwareName);

}  // namespace setup::mksetup
