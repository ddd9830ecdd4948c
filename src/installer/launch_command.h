// The command line that starts the installed program.
//
// The package names the program relative to the target folder, optionally followed by a
// blank and arguments. Joined to a target folder with blanks and passed unquoted, the
// system would try each blank-ended prefix in turn (for C:\Program Files (x86)\ first
// C:\Program.exe), so a program planted there would run instead. The program is therefore
// looked for inside the target folder only, and passed quoted.
#pragma once

#include <optional>

#include "host/host.h"
#include "text/text.h"

namespace setup {

struct LaunchCommand {
    Text commandLine;  // the program's path in double quotes, then the arguments
    Text folder;       // the folder the program lies in: the one it starts in
};

// The shortest prefix of runAfterInstall that ends before a blank or tab (or the whole
// text) and that, joined to targetFolder and with ".exe" added when its file name has no
// extension (as the system would add it), names an existing file: that path in double
// quotes, followed by the rest of runAfterInstall unchanged as the arguments, and the
// path's folder. Nothing when no prefix names a file, the empty text included.
std::optional<LaunchCommand> LaunchCommandLine(Host& host, const Text& targetFolder,
                                               const Text& runAfterInstall);

// The folder part of a file's path: everything before its last separator, with the
// backslash kept after a drive ("C:"); empty when the path has no separator.
Text FolderOfFile(Host& host, const Text& path);

}  // namespace setup
