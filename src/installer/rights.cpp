#include "installer/rights.h"

#include <vector>

#include "installer/installation_run.h"

namespace setup {
namespace {
constexpr int kWarningIconFlags = 0x30;  // MB_ICONWARNING
}

bool EnsureRightsFor(Installer& installer, const Text& pathBoxText) {
    Host& host = installer.host;
    InstallerState& state = installer.state;
    if (state.ElevatedCopy || host.IsElevated()) return true;
    const Text folder = TargetFolderOf(host, pathBoxText);
    // An uninstall entry for every user lies in the machine's part of the registry, which
    // only an administrator may write, wherever the files go.
    const bool machineEntry = state.Fields.Options.Uninstall.Enabled &&
                              state.Fields.Options.Scope == InstallScope::Machine;
    if (host.CanWriteInFolder(folder) && !machineEntry) return true;
    std::vector<Text> arguments;
    if (state.Silent) arguments.emplace_back(kSilentSwitch);
    arguments.emplace_back(kElevatedInstallSwitch);
    // The copy runs in another logon session, which has none of the drive letters this one
    // mapped to network shares: a folder on one goes by its share's name.
    arguments.push_back(host.UniversalPathOf(folder));
    switch (host.StartElevatedCopy(arguments)) {
        case Host::ElevatedStart::Started: {
            installer.window.SetVisible(installer.window.Description().window.name, false);
            const int exitCode = host.WaitForElevatedCopy();
            installer.leaving = true;
            host.ExitProgram(exitCode);
            return false;
        }
        case Host::ElevatedStart::Declined:
            state.RightsDeclined = true;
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
    return ParseRunArguments(host.GetArguments(), host.GetArgumentsText()).elevatedFolder;
}

}  // namespace setup
