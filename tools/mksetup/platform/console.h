// mksetup's command line and terminal: UTF-8 in and out on every platform.
#pragma once

#include <string>
#include <vector>

namespace setup::mksetup {

// The program's arguments as UTF-8, whatever the system's code page (on Windows they are
// taken from the wide command line, not from the ANSI argv, which loses what the code page
// lacks).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Makes what the program prints, UTF-8, show right on the terminal: on Windows a console
// is switched to UTF-8 output (and back at exit) and to the escape sequences the progress
// lines use. Elsewhere nothing to do.
void PrepareConsole();

// Whether the error output goes to a terminal (progress lines are drawn only there).
bool StderrIsTerminal();

}  // namespace setup::mksetup
