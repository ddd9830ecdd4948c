// The installation run that the install button starts: end the listed processes, wait,
// write the payload as a temporary archive into the target folder, extract it there, remove
// it, and report each step as a paragraph in the display box.
//
// Each procedure stops at once when a wait finds the program ending or the window gone
// (see installer.h); the archive and anything extracted so far then stay where they are.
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

// Writes the payload to TargetFolder + SoftwareName + "安装包文件.zip" straight from where
// the package lies in memory, extracts it into TargetFolder and removes it; on failure shows
// the hints and opens the package's error page.
void InstallPayload(Installer& installer, const Text& pathBoxText);

// The path box text as a folder ending with a real backslash (not the second byte of a
// double-byte character); the empty text gives "\\", the root of the current drive.
Text TargetFolderOf(Host& host, const Text& pathBoxText);

}  // namespace setup
