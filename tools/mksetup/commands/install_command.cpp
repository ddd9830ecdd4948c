#include "commands/install_command.h"

#include <cstdio>
#include <map>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "commands/failure_report.h"
#include "host/registry_api.h"
#include "host/stdio_file.h"
#include "installer/installer.h"
#include "installer/installer_controls.h"
#include "installer/start_up.h"
#include "platform/tool_host.h"
#include "window/headless/headless_window.h"
#include "window/window_description.h"

namespace setup::mksetup {

namespace {

namespace fs = std::filesystem;

struct InstallOptions {
    std::string installer;
    std::string target;
};

// The registry of the machine the installer would run on: empty to its look-ups (NoKeys);
// what the installation would write there (its uninstall entry) is told instead.
class TellingRegistry final : public NoKeys {
  public:
    explicit TellingRegistry(std::vector<std::string>& lines) : lines_(lines) {}

    int32_t CloseKey(RegKey key) override {
        keys_.erase(key);
        return 0;
    }
    int32_t CreateKey(RegKey root, const Text& subKey, uint32_t, RegKey& key) override {
        key = next_++;
        keys_[key] = std::string(RootKeyName(root)) + "\\" + CodePage936ToUtf8(subKey.view());
        return 0;
    }
    int32_t SetTextValue(RegKey key, const Text& name, const Text& text) override {
        return Tell(key, name, CodePage936ToUtf8(text.view()));
    }
    int32_t SetNumberValue(RegKey key, const Text& name, uint32_t number) override {
        return Tell(key, name, std::to_string(number) + " (a number)");
    }
    int32_t DeleteKey(RegKey, const Text&, uint32_t) override { return 0; }

  private:
    int32_t Tell(RegKey key, const Text& name, const std::string& value) {
        const auto found = keys_.find(key);
        if (found == keys_.end()) return kInvalidHandle;
        lines_.push_back("registry:  " + found->second + "\\" + CodePage936ToUtf8(name.view()) +
                         " = " + value + " (not written here)");
        return 0;
    }

    std::vector<std::string>& lines_;
    std::map<RegKey, std::string> keys_;
    RegKey next_ = 1;
};

// The installation's calls to the desktop, which this machine has no part in: told on the
// terminal, in the order made, instead of done. Waits pass at once and are added up.
class InstallHost final : public ToolHost {
  public:
    RegistryApi& Registry() override { return registry_; }

    // The desktop the installer asks for: a name only, never a folder of this machine.
    Text GetDesktopFolder(DesktopOf whose) override {
        return whose == DesktopOf::AllUsers ? Text("C:\\Users\\Public\\Desktop\\")
                                            : Text("C:\\Users\\User\\Desktop\\");
    }
    // The Start menus likewise: names only. Their folders are told, not made.
    Text GetStartMenuFolder(DesktopOf whose) override {
        return whose == DesktopOf::AllUsers
                   ? Text("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\")
                   : Text("C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Windows\\"
                          "Start Menu\\Programs\\");
    }
    bool FileExists(const Text& path) override {
        return !InStartMenu(path) && ToolHost::FileExists(path);
    }
    bool CreateFolder(const Text& path) override {
        if (!InStartMenu(path)) return ToolHost::CreateFolder(path);
        lines_.push_back("folder:    " + CodePage936ToUtf8(path.view()) + " (not created here)");
        return true;
    }
    bool CreateShortcut(const Text& linkPath, const Text& target, const Text&,
                        const Text&) override {
        const std::string_view path = linkPath.view();
        // A Start menu link by its whole path: its folder is part of what the publisher chose.
        const std::string_view name =
            InStartMenu(linkPath) ? path : path.substr(path.find_last_of('\\') + 1);
        lines_.push_back("shortcut:  " + CodePage936ToUtf8(name) + " -> " +
                         CodePage936ToUtf8(target.view()) + " (not created here)");
        return true;
    }
    bool RunProgram(const Text& commandLine, bool, const Text&) override {
        lines_.push_back("would run: " + CodePage936ToUtf8(commandLine.view()) +
                         " (not started here)");
        return true;
    }
    bool ShellOpen(const Text& address) override {
        lines_.push_back("would open: " + CodePage936ToUtf8(address.view()));
        return true;
    }
    bool InStartMenu(const Text& path) {
        for (const DesktopOf whose : {DesktopOf::AllUsers, DesktopOf::CurrentUser}) {
            if (path.view().rfind(GetStartMenuFolder(whose).view(), 0) == 0) return true;
        }
        return false;
    }
    void DelayWithEvents(int milliseconds) override {
        if (milliseconds > 0) waitedMs_ += milliseconds;
    }

    std::vector<std::string>& Lines() { return lines_; }
    long long WaitedMs() const { return waitedMs_; }

  private:
    std::vector<std::string> lines_;
    TellingRegistry registry_{lines_};
    long long waitedMs_ = 0;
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

int RunInstall(const InstallOptions& options) {
    std::error_code statusError;
    if (!fs::is_regular_file(PathFromUtf8(options.installer), statusError)) {
        return ReportFailure("cannot open " + options.installer + ": no such file");
    }
    // The user picks an existing folder; the run itself creates none for its archive.
    fs::create_directories(PathFromUtf8(options.target), statusError);
    if (statusError) return ReportFailure("cannot create " + options.target);

    InstallHost host;
    host.SetExecutable(options.installer);
    if (!host.RefuseLinksBelowLocal(options.target)) {
        return ReportFailure("cannot open " + options.target);
    }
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
        std::printf("refused:   %s\n", CodePage936ToUtf8(installer.state.Refusal.view()).c_str());
        return ReportFailure(options.installer + ": the installer refuses its package");
    }
    std::printf("target:    %s\n", options.target.c_str());
    PrintStatus(display);
    // Pages the installer opens go through its window (the error page of a failed run).
    for (const Text& address : window.Navigations()) {
        if (!address.empty()) host.ShellOpen(address);
    }
    for (const std::string& line : host.Lines()) std::printf("%s\n", line.c_str());
    if (!installer.state.FailureReport.empty()) {
        std::printf("report:\n");
        for (const Text& line : installer.state.FailureReport) {
            std::printf("  %s\n", CodePage936ToUtf8(line.view()).c_str());
        }
    }
    std::printf("waits:     %lld ms, passed at once (no real time)\n", host.WaitedMs());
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
        "waits pass at once; no process ended, no shortcut made, no program started, no page "
        "opened: each is told instead)");
    install->add_option("installer", options->installer, "The installer (.exe)")->required();
    install->add_option("dir", options->target, "The install folder (created when missing)")
        ->required();
    install->callback([options, &exitCode] { exitCode = RunInstall(*options); });
}

}  // namespace setup::mksetup
