// The installer's and the uninstaller's command line.
//
//   /S                 unattended: no window and no question; the result is the exit code
//                      (RunExitCode), a refusal goes to standard error
//   /D=FOLDER          the install folder, instead of the proposal; the last thing on the
//                      line, taken as it stands to the end of it, blanks included (the
//                      established convention), and never quoted
//
// and the switches the program passes to copies of itself:
//
//   /elevated-install-into FOLDER   the installer with administrator rights (rights.h)
//   /elevated-uninstall             the uninstaller with administrator rights, confirmed
//   /remove-uninstaller PID LEVELS PATH
//                      the uninstaller's copy in the temporary folder, which removes the
//                      uninstaller at PATH once process PID has ended, then as many of the
//                      folders above it as LEVELS says, each only when empty
//
// Without any of them the installer behaves as it always has. Other arguments are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "text/text.h"

namespace setup {

inline constexpr const char* kSilentSwitch = "/S";
inline constexpr const char* kFolderSwitch = "/D=";
inline constexpr const char* kElevatedInstallSwitch = "/elevated-install-into";
inline constexpr const char* kElevatedUninstallSwitch = "/elevated-uninstall";
inline constexpr const char* kRemoveUninstallerSwitch = "/remove-uninstaller";

// Exit codes of an unattended run (an installer or uninstaller run with /S, and the copies
// they start). Without /S the installer ends with 0 whatever happened, as it always has.
enum RunExitCode : int {
    kExitSuccess = 0,         // installed; removed
    kExitRefused = 1,         // the package (or the uninstaller's record) is damaged, or its
                              // file fails a read at start-up
    kExitCancelled = 2,       // the user said no (a confirmation or the rights prompt)
    kExitFailed = 3,          // writing or extracting failed (the installer's file too); something
                              // could not be removed
    kExitBadCommandLine = 4,  // /D= names no absolute folder
    // A per-user installation into a folder that needs administrator rights, which it never
    // asks for: nothing written.
    kExitFolderNeedsRights = 5,
    // Installed, but the desktop link is not where the package puts it: on the user's own
    // desktop (no rights for the public one), or not made at all; standard error says which.
    kExitIncomplete = 6,
};

struct RemovalRequest {
    uint32_t processId = 0;
    int32_t levels = 0;
    Text path;
};

struct RunArguments {
    bool silent = false;
    std::optional<Text> folder;          // /D=
    std::optional<Text> elevatedFolder;  // /elevated-install-into
    bool elevatedUninstall = false;
    std::optional<RemovalRequest> removal;
};

// arguments: as the system split the line; argumentsText: the line as typed after the
// program's name (Host::GetArgumentsText), where /D= is looked for.
RunArguments ParseRunArguments(const std::vector<Text>& arguments, const Text& argumentsText);

}  // namespace setup
