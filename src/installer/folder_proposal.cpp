#include "installer/folder_proposal.h"

#include "installer/registry_view.h"

namespace setup {
namespace {

constexpr int32_t kLocalMachine = 4;
constexpr const char* kUninstallKeys = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

Text DefaultFolder(Host& host) {
    Text proposal;
    if (host.FileExists("C:\\Program Files")) proposal = "C:\\Program Files";
    // Tested even when the first exists: on 64-bit Windows the 32-bit folder wins.
    if (host.FileExists("C:\\Program Files (x86)")) proposal = "C:\\Program Files (x86)";
    if (proposal.empty()) proposal = "C:\\";
    return proposal;
}

// The part of the uninstall command in front of the first "\" + software name, with a
// trailing backslash. The match is case-sensitive and may be the start of a longer name.
Text FolderBeforeSoftware(const Text& uninstallCommand, const Text& softwareName) {
    int32_t unused = 0;
    Text folder = TextBetween(JoinTexts("===", uninstallCommand),
                              "===", JoinTexts("\\", softwareName), 0, false, unused, false);
    if (CompareTexts(TextRight(folder, 1), "\\") != 0) folder = JoinTexts(folder, "\\");
    return folder;
}

}  // namespace

Text ProposeInstallFolder(Host& host, const Text& softwareName) {
    Text proposal = DefaultFolder(host);
    RegistryApi& registry = host.Registry();
    Text key = JoinTexts(kUninstallKeys, softwareName, "\\");
    if (!RegistryItemExists(registry, kLocalMachine, key)) return proposal;
    Text command = ReadRegistryText(registry, kLocalMachine, JoinTexts(key, "UninstallString"));
    Text folder = FolderBeforeSoftware(command, softwareName);
    if (host.FileExists(JoinTexts(folder, softwareName))) proposal = folder;
    return proposal;
}

}  // namespace setup
