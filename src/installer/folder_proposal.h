// The install folder proposed at start-up: the folder that holds an earlier installation
// of the same software, found through its uninstall entry, or else the default folder of
// the installation's scope: one of the machine's program folders, where the system says they
// are, for every user; the user's own programs folder for one user.
#pragma once

#include "host/host.h"
#include "host/registry_api.h"
#include "package/package_fields.h"
#include "text/text.h"

namespace setup {

// The folder that holds the software's own folder (not that folder itself). A proposal
// taken from the registry ends with a backslash; of the default folders only "C:\" does.
//
// Per-machine: the uninstall entry under HKEY_LOCAL_MACHINE, else the folder of 32-bit
// programs or, where that is not there, the system's own (Host::GetProgramFilesFolder: on a
// Windows installed on D:, D:\Program Files (x86) or D:\Program Files), else the root of
// their drive. Per-user: the entry under HKEY_CURRENT_USER, else the user's programs
// folder (%LOCALAPPDATA%\Programs), made when the profile has none yet, since the run
// installs into an existing folder only. An uninstall command is believed only when it
// leads to an absolute folder (drive letter and ":\", or "\\server\share") that holds a
// folder of the software's name.
//
// An entry that names its folder (InstallLocation, as the uninstall entries of this installer
// and of most others do) is believed first: when that is an absolute, existing folder whose
// last name is the software's (letter case aside), the folder that holds it is proposed,
// since the path box names the folder the software's own folder goes into.
Text ProposeInstallFolder(Host& host, const Text& softwareName,
                          InstallScope scope = InstallScope::Machine);

// The uninstall entry of the software: its root key (host/registry_api.h) for the scope, and
// its key's path there, ending with a backslash.
RegKey UninstallRootOf(InstallScope scope);
Text UninstallKeyOf(const Text& softwareName);

// "X:\..." or "\\server\share..." with neither name empty, the characters walked in the
// host's code page. A relative folder, or one on the current drive ("\..."), would depend on
// where the installer happens to be started.
bool IsAbsoluteFolder(Host& host, const Text& folder);

}  // namespace setup
