// The installer's process-wide record: created empty when the process starts, filled at
// start-up and by the installation run, released once on the way out.
#pragma once

#include <cstdint>
#include <vector>

#include "package/package_fields.h"
#include "text/text.h"

namespace setup {

struct InstallerState {
    uint32_t OwnProcessId = 0;     // skipped when the listed processes are ended
    PackageFields Fields;          // read once at start-up, never changed afterwards
    Text Refusal;                  // what start-up said when it refused the package
    Text TargetFolder;             // the run's install folder, ending with a backslash once set
    int32_t InstallSucceeded = 0;  // 1 after a run whose archive was written and extracted
    bool ElevatedCopy = false;     // started with the rights for a folder (installer/rights.h)
    bool Silent = false;           // started with /S: no window, no question, no program started
    bool RightsDeclined = false;   // the user said no to the rights prompt
    // A per-user installation's folder needs administrator rights, which it never asks for.
    bool FolderRefused = false;
    // A per-machine run without the rights for the public desktop puts the link on the
    // user's own (installer/rights.h).
    bool LinkOnOwnDesktop = false;
    // A run that installed, but not everything the package asked for: the link went to the
    // user's own desktop, or could not be made. The status lines that said so.
    std::vector<Text> Shortfalls;
    Text StartMenuLink;            // the Start menu link the run made; empty when none
    // What a failed run told the log and standard error: the status lines, the cause in
    // plain words, whether the earlier state is back (installation_run.h).
    std::vector<Text> FailureReport;
};

// The shut-down routine: drops the package fields (and with them the mapping of the
// executable they point into) and the target folder. It touches no file, registry key or
// window: whatever a run left on disk stays.
void ReleaseInstallerState(InstallerState& state);

}  // namespace setup
