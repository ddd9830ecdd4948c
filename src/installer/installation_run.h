// The installation run that the install button starts: end the listed processes, wait,
// extract the payload into the target folder straight from the installer's own image, and
// report each step as a paragraph in the display box.
//
// Each procedure stops at once when a wait finds the program ending or the window gone
// (see installer.h); the run's transaction then takes back what it wrote, in the shut-down
// routine (AbandonRun).
#pragma once

#include <functional>
#include <vector>

#include <string>
#include <vector>

#include "installer/installer.h"
#include "text/text.h"

namespace setup {

// Status lines, end of processes, the wait for the ended ones to be gone (none when nothing
// was ended), then InstallPayload. Leaves TargetFolder and InstallSucceeded set.
void RunInstallation(Installer& installer, const Text& pathBoxText);

// Adds line and an empty line to the display box, then lets events run for 10 ms. False
// when the caller must stop (see WaitWithEvents).
bool AppendStatus(Installer& installer, const Text& line);

// Ends every process of one snapshot whose executable name equals one of the names in list
// (separated by ",", compared byte for byte) except the installer's own process; the ids
// of those it ended.
std::vector<uint32_t> EndListedProcesses(Installer& installer, const Text& list);
// The same on any host, skipping ownProcessId.
std::vector<uint32_t> EndProcessesNamed(Host& host, const Text& list, uint32_t ownProcessId);

// Waits until every process of `ended` is gone (Host::WaitForProcessEnd), for at most
// budgetMs in short steps of `wait`, which lets the window's events run and answers false
// when the caller must stop. Nothing ended: no wait at all. True unless `wait` said stop;
// a process still there when the time is up is no failure (its held files are retried when
// they are written).
bool WaitUntilProcessesGone(Host& host, std::vector<uint32_t> ended, int budgetMs,
                            const std::function<bool(int)>& wait);

// Extracts the payload into TargetFolder straight from where the package lies in the
// installer's image, after refusing links below the folder (Host::RefuseLinksBelow); a
// folder that is not there (or can't be opened) fails before anything is written. On
// failure shows the hints and opens the package's error page.
void InstallPayload(Installer& installer, const Text& pathBoxText);

// The run failed: takes it back (its transaction), then says so: firstLine, the file another
// program held, whether the earlier state is back (or which files could not be put back and
// where their earlier versions are), where the log lies, the hints, then the package's error
// page. The log (%TEMP%\<software>-setup.log, UTF-8) and, unattended, standard error get the
// same lines and the cause in plain words (problem). unrestored: files an earlier run's
// leftovers could not be put back to. False when the caller must stop.
bool FailInstallation(Installer& installer, const Text& firstLine, const Text& heldFile,
                      const std::string& problem, std::vector<UnrestoredFile> unrestored = {});

// The shut-down's part: takes back a run that has not finished (the window closed or the
// program cancelled half-way) and writes the log of it. Nothing when no run is under way.
RollbackOutcome AbandonRun(Installer& installer);

// Where a failed run's log goes: the user's temporary folder, "<software>-setup.log" (or
// "setup-setup.log" for a name that is no plain file name); empty without a temporary folder.
Text LogPathOf(Host& host, const Text& softwareName);

// The status line of a payload too large for the target's volume, in megabytes.
Text SpaceShortfallLine(const SpaceShortfall& shortfall);

// When the installer's own file has failed a read (FileImage::ReadFailure): fails the run
// with that cause, the system's words in its status, and gives true. False, and nothing
// done, when `image` is null or has not.
bool FailIfImageUnreadable(Installer& installer, const FileImage* image);

// The path box text as a folder ending with a real backslash (not the second byte of a
// double-byte character); the empty text gives "\\", the root of the current drive.
Text TargetFolderOf(Host& host, const Text& pathBoxText);

}  // namespace setup
