// `mksetup --version`: mksetup's own version, the stubs a build would take when given none
// (with the version each one carries), and the versions of the libraries linked in.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace setup::mksetup {

// Registers --version, which prints VersionReport() and exits with 0.
void AddVersionFlag(CLI::App& app);

// The report, one item a line, without a final line end.
std::string VersionReport();

}  // namespace setup::mksetup
