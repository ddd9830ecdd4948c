// Starting a program, or opening a web address, as the user at the desktop.
//
// An installer that was given administrator rights (src/installer/rights.h) would start the
// installed program and the error page with those rights too, and for a standard user who
// typed an administrator's password, as that administrator. Instead it hands the start to the
// desktop's shell (Explorer), which runs in the user's own session, unelevated: the shell's
// desktop view is found through the shell windows, and its IShellDispatch2::ShellExecute
// starts the program. Where that is not possible (no Explorer, a shell without the
// interfaces, as under Wine), the caller starts it itself, as before.
#pragma once

#include <string>

namespace setup {

// Whether this process runs with an elevated token.
bool ProcessIsElevated();

// Asks the desktop's shell to start file (a program or an address) with the arguments, in
// folder (empty: the shell's choice), shown normally. False when there is no shell to ask or
// it refused; nothing was started then.
bool StartThroughDesktopShell(const std::wstring& file, const std::wstring& arguments,
                              const std::wstring& folder);

// A command line split as CreateProcess reads it: the program (quoted or up to the first
// blank) and the rest, with the blanks between them dropped.
void SplitCommandLine(const std::wstring& commandLine, std::wstring& program,
                      std::wstring& arguments);

}  // namespace setup
