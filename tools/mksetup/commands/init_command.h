// `mksetup init [FOLDER]`: starts a new installer there: a settings file (setup.toml) with
// every setting, each with a comment saying what it does and its default, and the payload
// folder with the software's own, empty, folder in it (payload/NAME/), which `mksetup build
// setup.toml` accepts as they are.
#pragma once

#include <CLI/CLI.hpp>

namespace setup::mksetup {

// Registers the subcommand; its result lands in exitCode.
void AddInitCommand(CLI::App& app, int& exitCode);

}  // namespace setup::mksetup
