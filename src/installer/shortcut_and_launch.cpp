#include "installer/shortcut_and_launch.h"

#include <optional>

#include "installer/installation_run.h"
#include "installer/launch_command.h"
#include "installer/rights.h"
#include "installer/uninstall_entry.h"
#include "text/user_texts.h"

namespace setup {
namespace {

constexpr int kBeforeExitMs = 1000;

// Item n when the list has that many and it is not empty, else the fallback. The count is
// tested first: an item beyond it is never read.
Text ItemOr(const TextList& items, int32_t n, const Text& fallback) {
    if (items.Count() < n) return fallback;
    Text item = items.Item(n);
    return CompareTexts(item, Text()) != 0 ? item : fallback;
}

// A part of the installation that is not as the package asked: said in the status and,
// unattended, on standard error; the run's exit code tells it (kExitIncomplete).
void ReportShortfall(Installer& installer, const Text& line) {
    installer.state.Shortfalls.push_back(line);
    if (installer.state.Silent) installer.host.WriteErrorLine(line);
    AppendStatus(installer, line);
}

}  // namespace

ShortcutItems ShortcutItemsOf(const Text& desktopShortcut, const Text& softwareName) {
    const TextList items = SplitText(desktopShortcut, "|");
    ShortcutItems result;
    result.target = ItemOr(items, 1, JoinTexts(softwareName, "\\", softwareName, ".exe"));
    result.name = ItemOr(items, 2, softwareName);
    result.description = ItemOr(items, 3, JoinTexts(softwareName, kShortcutDescriptionTail));
    return result;
}

void CreateShortcutAndLaunch(Installer& installer) {
    Host& host = installer.host;
    const InstallerState& state = installer.state;
    if (!AppendStatus(installer, kStatusCreatingShortcut)) return;

    const ShortcutItems items =
        ShortcutItemsOf(state.Fields.DesktopShortcut, state.Fields.SoftwareName);
    // A per-machine installation puts the link where every user sees it, unless the run
    // goes on without the rights for that (rights.h).
    const Text desktop = host.GetDesktopFolder(LinkDesktopOf(state));
    const Text target = JoinTexts(state.TargetFolder, items.target);
    // A link that cannot be written does not undo the installation, but it is never left
    // unsaid. The program starts in its own folder, from the link as after the run.
    const Text linkPath = JoinTexts(desktop, items.name, ".lnk");
    // A link that was there is kept, to be put back should the run still fail.
    if (!desktop.empty() && installer.transaction != nullptr) {
        installer.transaction->BeforeLink(linkPath);
    }
    const bool linked = !desktop.empty() && host.CreateShortcut(linkPath, target, items.description,
                                                                FolderOfFile(host, target));
    if (!desktop.empty() && installer.transaction != nullptr) {
        installer.transaction->LinkMade(linked);
    }
    if (!linked) {
        ReportShortfall(installer, JoinTexts(kStatusLinkFailed,
                                             desktop.empty() ? Text(items.name)
                                                             : host.PathForMessages(linkPath)));
    } else if (state.LinkOnOwnDesktop) {
        ReportShortfall(installer,
                        JoinTexts(kStatusLinkOnOwnDesktop, host.PathForMessages(linkPath)));
    }
    if (state.Fields.Options.Uninstall.Enabled &&
        !PlaceUninstaller(installer, linked && !desktop.empty() ? linkPath : Text())) {
        return;
    }
    // Everything is in place: the earlier files kept until now go.
    if (installer.transaction != nullptr) installer.transaction->Finish();
    if (!AppendStatus(installer, kStatusInstalled)) return;

    installer.window.SetVisible(installer.window.Description().window.name, false);
    // An unattended installation starts nothing: it may run for an administrator, or as the
    // system, on a machine where nobody is waiting for the program.
    const std::optional<LaunchCommand> command =
        state.Silent ? std::nullopt
                     : LaunchCommandLine(host, state.TargetFolder, state.Fields.RunAfterInstall);
    if (command) host.RunProgram(command->commandLine, false, command->folder);

    if (!WaitWithEvents(installer, kBeforeExitMs)) return;
    LeaveProgram(installer);
}

}  // namespace setup
