// `mksetup extract SOURCE DIR`: unpacks an installer's payload, or a ZIP file, into DIR with
// the installer's own extraction component.
#pragma once

#include <CLI/CLI.hpp>

namespace setup::mksetup {

// Registers the subcommand; its result lands in exitCode.
void AddExtractCommand(CLI::App& app, int& exitCode);

}  // namespace setup::mksetup
