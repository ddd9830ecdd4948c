// mksetup: builds self-extracting installers and looks inside them.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "commands/build_command.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "commands/extract_command.h"
#include "commands/init_command.h"
#include "commands/show_package.h"
#include "commands/install_command.h"
#include "commands/version_report.h"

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
    setup::mksetup::PrepareConsole();
    std::vector<std::string> arguments = setup::mksetup::Utf8Arguments(argc, argv);
    // CLI11 takes the arguments after the program's name, last first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    if (!reversed.empty()) {
        app.name(reversed.back());  // as parse(argc, argv) would: the help's usage line
        reversed.pop_back();
    }
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        std::fprintf(stderr, "mksetup: %s (see mksetup --help)\n", e.what());
        return 2;
    }
    return exitCode;
}
