// `mksetup build SETTINGS [-o OUTPUT] [--stub STUB] [--payload PATH] [--sign ...]`: writes
// an installer, signed when asked.
#pragma once

#include <CLI/CLI.hpp>

namespace setup::mksetup {

// Registers the subcommand; its result lands in exitCode.
void AddBuildCommand(CLI::App& app, int& exitCode);

}  // namespace setup::mksetup
