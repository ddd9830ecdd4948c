// Starting a program from a command line through the wide CreateProcessW, the one way the
// installer's Windows code starts a process of its own.
#pragma once

#include <string>

#include "host/win32/win32_handles.h"

namespace setup {

// Starts commandLine (the program and its arguments, split the way CreateProcessW splits
// them) in workingFolder, the current folder when empty, its first window shown as `show`
// (an SW_ value). The started process, or none when it could not be started.
// The argument as CommandLineToArgvW (and the C runtime) gives it back: quoted, with the
// backslashes before a quote, or before the closing quote, doubled.
std::wstring QuotedArgument(const std::wstring& argument);

UniqueKernelHandle StartProgram(const std::wstring& commandLine, const std::wstring& workingFolder,
                                int show);

}  // namespace setup
