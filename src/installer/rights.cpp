#include "installer/rights.h"

#include <algorithm>
#include <vector>

#include "host/registry_api.h"
#include "installer/folder_proposal.h"
#include "installer/installation_run.h"
#include "installer/own_installation.h"

namespace setup {
namespace {

constexpr int kWarningIconFlags = 0x30;    // MB_ICONWARNING
constexpr int kYesNoQuestionFlags = 0x24;  // MB_YESNO | MB_ICONQUESTION
constexpr int kIdYes = 6;

bool Blocks(const std::vector<const WritePlace*>& blocked, WritePlace::Kind kind) {
    return std::any_of(blocked.begin(), blocked.end(),
                       [kind](const WritePlace* place) { return place->kind == kind; });
}

// Without the rights, the link may still go to the user's own desktop when the public one
// is all that stood in the way. False when the user keeps the install page instead.
bool OfferOwnDesktop(Installer& installer) {
    InstallerState& state = installer.state;
    // Unattended, nobody can answer: the run goes on, and its exit code and standard error
    // say where the link went.
    const bool yes =
        state.Silent || installer.host.ShowMessageBox(kOwnDesktopQuestion, kYesNoQuestionFlags,
                                                      kOwnDesktopTitle) == kIdYes;
    if (yes) state.LinkOnOwnDesktop = true;
    return yes;
}

}  // namespace

Host::DesktopOf LinkDesktopOf(const InstallerState& state) {
    return state.Fields.Options.Scope == InstallScope::User || state.LinkOnOwnDesktop
               ? Host::DesktopOf::CurrentUser
               : Host::DesktopOf::AllUsers;
}

std::vector<WritePlace> PlacesTheRunWrites(Host& host, const InstallerState& state,
                                           const Text& folder) {
    std::vector<WritePlace> places;
    places.push_back(WritePlace{WritePlace::Kind::Folder, folder, 0});
    // Every installation makes its desktop link.
    const Text desktop = host.GetDesktopFolder(LinkDesktopOf(state));
    if (!desktop.empty()) places.push_back(WritePlace{WritePlace::Kind::Link, desktop, 0});
    // The Start menu link, where the package asks for one: the Start menu every user sees
    // is the administrators' to change, like the public desktop.
    if (state.Fields.Options.StartMenu.Enabled) {
        const Text programs = StartMenuOfScope(host, state.Fields.Options.Scope);
        if (!programs.empty()) places.push_back(WritePlace{WritePlace::Kind::Link, programs, 0});
    }
    if (state.Fields.Options.Uninstall.Enabled) {
        places.push_back(WritePlace{WritePlace::Kind::Entry, Text(),
                                    UninstallRootOf(state.Fields.Options.Scope)});
    }
    return places;
}

bool CanWriteTo(Host& host, const WritePlace& place) {
    return place.kind == WritePlace::Kind::Entry ? host.CanWriteRegistryRoot(place.root)
                                                 : host.CanWriteInFolder(place.folder);
}

bool EnsureRightsFor(Installer& installer, const Text& pathBoxText) {
    Host& host = installer.host;
    InstallerState& state = installer.state;
    state.LinkOnOwnDesktop = false;
    if (state.ElevatedCopy) return true;
    const Text folder = TargetFolderOf(host, pathBoxText);
    const std::vector<WritePlace> places = PlacesTheRunWrites(host, state, folder);
    std::vector<const WritePlace*> blocked;
    for (const WritePlace& place : places) {
        if (!CanWriteTo(host, place)) blocked.push_back(&place);
    }
    // With the rights there, what still fails is the run's to report.
    if (blocked.empty() || host.IsElevated()) return true;

    if (state.Fields.Options.Scope == InstallScope::User) {
        if (!Blocks(blocked, WritePlace::Kind::Folder)) return true;
        state.FolderRefused = true;
        host.ShowMessageBox(kUserFolderNeedsRightsText, kWarningIconFlags,
                            kUserFolderNeedsRightsTitle);
        return false;
    }

    std::vector<Text> arguments;
    if (state.Silent) arguments.emplace_back(kSilentSwitch);
    arguments.emplace_back(kElevatedInstallSwitch);
    // The copy runs in another logon session, which has none of the drive letters this one
    // mapped to network shares: a folder on one goes by its share's name.
    arguments.push_back(host.UniversalPathOf(folder));
    const bool onlyTheLink =
        !Blocks(blocked, WritePlace::Kind::Folder) && !Blocks(blocked, WritePlace::Kind::Entry);
    switch (host.StartElevatedCopy(arguments)) {
        case Host::ElevatedStart::Started: {
            installer.window.SetVisible(installer.window.Description().window.name, false);
            const int exitCode = host.WaitForElevatedCopy();
            installer.leaving = true;
            host.ExitProgram(exitCode);
            return false;
        }
        case Host::ElevatedStart::Declined:
            if (onlyTheLink && OfferOwnDesktop(installer)) return true;
            state.RightsDeclined = true;
            // The question about the own desktop has told the user already.
            if (!onlyTheLink) {
                host.ShowMessageBox(kRightsDeclinedText, kWarningIconFlags, kRightsDeclinedTitle);
            }
            return false;
        case Host::ElevatedStart::Failed:
            break;
    }
    // No way to the rights (no consent service, say): the run goes on here and reports what
    // fails, as it always has; a link that would fail goes to the user's own desktop where
    // the user agrees.
    if (!onlyTheLink || OfferOwnDesktop(installer)) return true;
    state.RightsDeclined = true;
    return false;
}

std::optional<Text> ElevatedInstallFolder(Host& host) {
    return ParseRunArguments(host.GetArguments(), host.GetArgumentsText()).elevatedFolder;
}

}  // namespace setup
