// `mksetup install INSTALLER DIR`: one whole installation of an installer into DIR, on this
// machine, with the installer's own code from start-up to the end of the run.
//
// The installer runs on mksetup's host (tool_host.h: code page 936 names, UTF-8 on disk)
// with the headless window: the package is verified, the licence is accepted, DIR is typed
// into the path box and the install button is pressed. The run then writes the temporary
// archive into DIR, extracts it and removes it, as on Windows. Its waits (3000 ms before
// writing, 10 ms after each status line, 1000 ms before exiting) pass at once. No process
// is ended; the desktop shortcut, the program to start after installation and a web page
// the run opens are told, not made, started or opened: nothing of the installed software
// runs. A refused package prints the installer's own refusal.
#pragma once

#include <CLI/CLI.hpp>

namespace setup::mksetup {

// Registers the subcommand; its result lands in exitCode.
void AddInstallCommand(CLI::App& app, int& exitCode);

}  // namespace setup::mksetup
