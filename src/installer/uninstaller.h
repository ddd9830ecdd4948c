// The uninstaller's roles: removing an installation, and removing the uninstaller itself from
// a copy in the temporary folder.
//
// The uninstaller is uninstall.exe in the software's folder (uninstall_entry.h). Started from
// Windows' list of installed programs, or by hand, it asks whether to remove the software
// (not with /S), gets administrator rights for an installation for every user (the copy with
// the rights goes on without asking again), ends the listed processes and removes what its
// record names: the files, the desktop and Start menu links, the folders (only those left
// empty: a file the user added keeps its folder), the uninstall entry. Files that were there
// before the installation are not in the record and stay. A running program can't remove its
// own file, so last it starts a copy of itself from the temporary folder, which waits for it
// to end (however long its outcome box stays open) and removes uninstall.exe and the folders
// above it that the installation made and that are empty by then. What only the next start of
// Windows can remove (a file a running program holds) is listed for it, and so are the
// folders that hold it, after it and the deepest first. A box tells the outcome, what stays
// until the restart included (standard error with /S); the exit code too.
#pragma once

#include "host/host.h"
#include "installer/run_arguments.h"
#include "package/uninstall_record.h"

namespace setup {

// The uninstaller's run; its exit code (RunExitCode).
int RunUninstaller(Host& host, const RunArguments& arguments);

// The copy in the temporary folder: waits for the uninstaller to end, without a time limit,
// removes it (only when it is an uninstaller of ours) and as many empty folders above it as
// the request says; an uninstaller still held then goes at the next restart, with them.
int RunRemovalHelper(Host& host, const RemovalRequest& request);

// What the stub is: an uninstaller carries an uninstall record where an installer carries
// its package.
bool IsUninstaller(Host& host);

}  // namespace setup
