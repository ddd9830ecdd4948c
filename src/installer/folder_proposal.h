// The install folder proposed at start-up: the folder that holds an earlier installation
// of the same software, found through its uninstall entry, or else one of the program
// folders on drive C:.
#pragma once

#include "host/host.h"
#include "text/text.h"

namespace setup {

// The folder that holds the software's own folder (not that folder itself). A proposal
// taken from the registry ends with a backslash; of the fixed folders only "C:\" does.
Text ProposeInstallFolder(Host& host, const Text& softwareName);

}  // namespace setup
