// mksetup: builds self-extracting installers and looks inside them.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "build_command.h"
#include "extract_command.h"
#include "init_command.h"
#include "inspect_command.h"
#include "install_command.h"
#include "version_report.h"

int main(int argc, char** argv) {
    CLI::App app{"mksetup: builds self-extracting installers and inspects them"};
    app.require_subcommand(1);
    int exitCode = 0;
    setup::mksetup::AddVersionFlag(app);
    setup::mksetup::AddInitCommand(app, exitCode);
    setup::mksetup::AddBuildCommand(app, exitCode);
    setup::mksetup::AddInspectCommand(app, exitCode);
    setup::mksetup::AddExtractCommand(app, exitCode);
    setup::mksetup::AddInstallCommand(app, exitCode);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        std::fprintf(stderr, "mksetup: %s (see mksetup --help)\n", e.what());
        return 2;
    }
    return exitCode;
}
