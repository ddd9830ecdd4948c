#include "installer/shortcut_and_launch.h"

#include <optional>

#include "installer/installation_run.h"
#include "installer/launch_command.h"
#include "installer/own_installation.h"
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

// The link in the Start menu, <programs>\<folder>\<name>.lnk, to the desktop link's target,
// when the package asks for it; its folder made where missing. Both go through the run's
// transaction: a rollback removes them, and puts back a link that was there. A link that
// can't be made is named in the status (and on standard error for an unattended run); it
// does not undo the installation. The link made is kept for the uninstall record.
bool CreateStartMenuLink(Installer& installer, const ShortcutItems& items, const Text& target) {
    Host& host = installer.host;
    InstallerState& state = installer.state;
    const StartMenuOptions& options = state.Fields.Options.StartMenu;
    if (!options.Enabled) return true;
    const Text folderName = options.Folder.empty() ? state.Fields.SoftwareName : options.Folder;
    const Text name = options.Name.empty() ? items.name : options.Name;
    const Text programs = StartMenuOfScope(host, state.Fields.Options.Scope);
    const Text folder = JoinTexts(programs, folderName);
    const Text linkPath = JoinTexts(folder, "\\", name, ".lnk");
    // Only a link where the uninstaller would look for it: one plain folder level in the
    // programs folder, a plain name in it.
    bool linked = !programs.empty() &&
                  !StartMenuLinkFolder(host, state.Fields.Options.Scope, linkPath).empty();
    if (linked && !host.FileExists(folder)) {
        if (installer.transaction != nullptr) installer.transaction->BeforeLinkFolder(folder);
        linked = host.CreateFolder(folder);
    }
    if (linked) {
        if (installer.transaction != nullptr) installer.transaction->BeforeLink(linkPath);
        linked =
            host.CreateShortcut(linkPath, target, items.description, FolderOfFile(host, target));
        if (installer.transaction != nullptr) installer.transaction->LinkMade(linked);
    }
    if (linked) {
        state.StartMenuLink = linkPath;
        return true;
    }
    ReportShortfall(installer,
                    JoinTexts(kStatusStartMenuLinkFailed, host.PathForMessages(linkPath)));
    return StillRunning(installer);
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
    if (!CreateStartMenuLink(installer, items, target)) return;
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

    // A moment for the started program to come up before the installer goes; an unattended
    // run shows nothing and starts nothing, and leaves at once.
    if (!state.Silent && !WaitWithEvents(installer, kBeforeExitMs)) return;
    LeaveProgram(installer);
}

}  // namespace setup
