// mksetup's terminal: what it prints, UTF-8, shows right on every platform.
#pragma once

namespace setup::mksetup {

// Makes what the program prints, UTF-8, show right on the terminal: on Windows a console
// is switched to UTF-8 output (and back at exit) and to the escape sequences the progress
// lines use. Elsewhere nothing to do.
void PrepareConsole();

// Whether the error output goes to a terminal (progress lines are drawn only there).
bool StderrIsTerminal();

}  // namespace setup::mksetup
