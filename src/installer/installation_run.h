// The installation run that the install button starts: end the listed processes, wait,
// extract the payload into the target folder straight from the installer's own image, and
// report each step as a paragraph in the display box.
//
// Each procedure stops at once when a wait finds the program ending or the window gone
// (see installer.h); anything extracted so far then stays where it is.
#pragma once

#include "installer/installer.h"
#include "text/text.h"

namespace setup {

// Status lines, end of processes, the three-second wait, then InstallPayload. Leaves
// TargetFolder and InstallSucceeded set.
void RunInstallation(Installer& installer, const Text& pathBoxText);

// Adds line and an empty line to the display box, then lets events run for 10 ms. False
// when the caller must stop (see WaitWithEvents).
bool AppendStatus(Installer& installer, const Text& line);

// Ends every process of one snapshot whose executable name equals one of the names in list
// (separated by ",", compared byte for byte) except the installer's own process.
void EndListedProcesses(Installer& installer, const Text& list);
// The same on any host, skipping ownProcessId; how many processes it ended.
int32_t EndProcessesNamed(Host& host, const Text& list, uint32_t ownProcessId);

// Extracts the payload into TargetFolder straight from where the package lies in the
// installer's image, after refusing links below the folder (Host::RefuseLinksBelow); a
// folder that is not there (or can't be opened) fails before anything is written. On
// failure shows the hints and opens the package's error page.
void InstallPayload(Installer& installer, const Text& pathBoxText);

// The path box text as a folder ending with a real backslash (not the second byte of a
// double-byte character); the empty text gives "\\", the root of the current drive.
Text TargetFolderOf(Host& host, const Text& pathBoxText);

}  // namespace setup
