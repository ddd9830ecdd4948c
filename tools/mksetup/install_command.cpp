#include "install_command.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>

#include "code_page.h"
#include "command_line.h"
#include "extract_host.h"
#include "host/sim/sim_host.h"
#include "installer/installer.h"
#include "installer/installer_controls.h"
#include "installer/start_up.h"
#include "window/headless/headless_window.h"
#include "window/window_description.h"

namespace setup::mksetup {

namespace {

namespace fs = std::filesystem;

struct InstallOptions {
    std::string installer;
    std::string target;
};

// A folder for the desktop shortcut, removed when dropped.
class TemporaryDesktop {
  public:
    TemporaryDesktop() {
        std::string pattern = (fs::temp_directory_path() / "mksetup-desktop-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TemporaryDesktop() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

void PrintStatus(const Text& display) {
    std::printf("status:\n");
    std::string text = CodePage936ToUtf8(display.view());
    for (size_t from = 0; from < text.size();) {
        const size_t end = text.find("\r\n\r\n", from);
        const std::string line = text.substr(from, end == std::string::npos ? end : end - from);
        if (!line.empty()) std::printf("  %s\n", line.c_str());
        if (end == std::string::npos) break;
        from = end + 4;
    }
}

void PrintWhatWasLeftUndone(const SimHost& simulated) {
    for (const SimShortcut& link : simulated.Shortcuts()) {
        const std::string_view path = link.linkPath.view();
        const std::string_view name = path.substr(path.find_last_of("\\/") + 1);
        std::printf("shortcut:  %s -> %s (on a temporary desktop, removed)\n",
                    CodePage936ToUtf8(name).c_str(), CodePage936ToUtf8(link.target.view()).c_str());
    }
    for (const SimStartedProgram& program : simulated.StartedPrograms()) {
        std::printf("would run: %s (not started here)\n",
                    CodePage936ToUtf8(program.commandLine.view()).c_str());
    }
    for (const Text& address : simulated.ShellOpens()) {
        std::printf("would open: %s\n", CodePage936ToUtf8(address.view()).c_str());
    }
    const std::vector<int>& delays = simulated.Delays();
    std::printf("waits:     %d ms on the simulated clock (no real time)\n",
                std::accumulate(delays.begin(), delays.end(), 0));
}

int RunInstall(const InstallOptions& options) {
    std::error_code statusError;
    if (!fs::is_regular_file(options.installer, statusError)) {
        return ReportFailure("cannot open " + options.installer + ": no such file");
    }
    // The user picks an existing folder; the run itself creates none for its archive.
    fs::create_directories(options.target, statusError);
    if (statusError) return ReportFailure("cannot create " + options.target);

    CodePage936Host host;
    SimHost& simulated = host.Simulated();
    simulated.SetExecutablePath(Text(fs::absolute(options.installer).string()));
    TemporaryDesktop desktop;
    if (desktop.path().empty()) return ReportFailure("cannot create a temporary folder");
    simulated.SetDesktopFolder(Text(desktop.path()), Host::DesktopOf::AllUsers);
    simulated.SetDesktopFolder(Text(desktop.path()), Host::DesktopOf::CurrentUser);
    // Typed into the path box as Windows shows this machine's files under Wine: drive Z:.
    std::string error;
    const auto target = host.OnDriveZ(options.target, error);
    if (!target) return ReportFailure("path: " + error);

    HeadlessWindow window(InstallerWindowDescription());
    Installer installer(host, window);
    Text display;
    RunInstaller(installer, [&] {
        window.Click(controls::kAcceptButton);  // accepts the licence
        window.SetText(controls::kPathBox, *target);
        window.Click(controls::kAcceptButton);  // installs
        display = window.GetText(controls::kDisplayBox);
        // A failed run leaves the window open until the user closes it.
        if (window.IsOpen()) window.Close();
    });

    std::printf("installer: %s\n", options.installer.c_str());
    if (!window.HasBeenShown()) {
        std::string message = simulated.MessageBoxes().empty()
                                  ? std::string()
                                  : simulated.MessageBoxes().back().text.str();
        // The message begins with the file name, which is UTF-8 already.
        const std::string name = simulated.GetExecutableName().str();
        message = message.rfind(name, 0) == 0
                      ? name + CodePage936ToUtf8(std::string_view(message).substr(name.size()))
                      : CodePage936ToUtf8(message);
        std::printf("refused:   %s\n", message.c_str());
        return ReportFailure(options.installer + ": the installer refuses its package");
    }
    std::printf("target:    %s\n", options.target.c_str());
    PrintStatus(display);
    PrintWhatWasLeftUndone(simulated);
    if (installer.state.InstallSucceeded != 1) return ReportFailure("the installation failed");
    std::printf("result:    installed\n");
    return 0;
}

}  // namespace

void AddInstallCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<InstallOptions>();
    CLI::App* install = app.add_subcommand(
        "install",
        "Run an installer's whole installation into a folder of this machine, headless (its "
        "waits on a simulated clock; no process ended, no program started)");
    install->add_option("installer", options->installer, "The installer (.exe)")->required();
    install->add_option("dir", options->target, "The install folder (created when missing)")
        ->required();
    install->callback([options, &exitCode] { exitCode = RunInstall(*options); });
}

}  // namespace setup::mksetup
