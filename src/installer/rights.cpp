#include "installer/rights.h"

#include <vector>

#include "installer/installation_run.h"

namespace setup {
namespace {
constexpr int kWarningIconFlags = 0x30;  // MB_ICONWARNING
}

bool EnsureRightsFor(Installer& installer, const Text& pathBoxText) {
    Host& host = installer.host;
    if (installer.state.ElevatedCopy || host.IsElevated()) return true;
    const Text folder = TargetFolderOf(host, pathBoxText);
    if (host.CanWriteInFolder(folder)) return true;
    switch (host.StartElevatedCopy({Text(kElevatedInstallSwitch), folder})) {
        case Host::ElevatedStart::Started: {
            installer.window.SetVisible(installer.window.Description().window.name, false);
            const int exitCode = host.WaitForElevatedCopy();
            installer.leaving = true;
            host.ExitProgram(exitCode);
            return false;
        }
        case Host::ElevatedStart::Declined:
            host.ShowMessageBox(kRightsDeclinedText, kWarningIconFlags, kRightsDeclinedTitle);
            return false;
        case Host::ElevatedStart::Failed:
            break;
    }
    // No way to the rights (no consent service, say): the run goes on here and reports
    // what fails, as it always has.
    return true;
}

std::optional<Text> ElevatedInstallFolder(Host& host) {
    const std::vector<Text> arguments = host.GetArguments();
    if (arguments.size() != 2 || CompareTexts(arguments[0], kElevatedInstallSwitch) != 0 ||
        arguments[1].empty()) {
        return std::nullopt;
    }
    return arguments[1];
}

}  // namespace setup
