// `mksetup inspect INSTALLER`: verifies an installer the way it verifies itself at start-up
// and prints what its package holds.
#pragma once

#include <CLI/CLI.hpp>

namespace setup::mksetup {

// Registers the subcommand; its result lands in exitCode.
void AddInspectCommand(CLI::App& app, int& exitCode);

}  // namespace setup::mksetup
