#include "installer/folder_proposal.h"

#include <string_view>

#include "host/double_byte_path.h"
#include "installer/registry_view.h"

namespace setup {
namespace {

constexpr const char* kUninstallKeys = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The machine's folder for programs as the system names it (Windows may live on any drive).
// The installer is a 32-bit program: on 64-bit Windows the folder of 32-bit programs wins,
// asked for even when the system's own one exists. Where neither is there, the root of the
// drive the system names for them.
Text ProgramFilesFolder(Host& host) {
    const Text native = host.GetProgramFilesFolder(Host::ProgramFolder::Native);
    const Text x86 = host.GetProgramFilesFolder(Host::ProgramFolder::X86);
    Text proposal;
    if (!native.empty() && host.FileExists(native)) proposal = native;
    if (!x86.empty() && host.FileExists(x86)) proposal = x86;
    if (!proposal.empty()) return proposal;
    const Text named = native.empty() ? x86 : native;
    const std::string_view path = named.view();
    if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == ':' && path[2] == '\\') {
        return Text(path.substr(0, 3));
    }
    return "C:\\";
}

Text DefaultFolder(Host& host, InstallScope scope) {
    if (scope == InstallScope::Machine) return ProgramFilesFolder(host);
    const Text folder = host.GetUserProgramsFolder();
    if (folder.empty()) return ProgramFilesFolder(host);
    if (!host.FileExists(folder)) host.CreateFolder(folder);
    return folder;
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

bool IsAbsoluteFolder(Host& host, const Text& folder) {
    const std::string_view path = folder.view();
    if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == ':' && path[2] == '\\') {
        return true;
    }
    if (path.substr(0, 2) != "\\\\") return false;
    // The server's and the share's names: the characters up to the next real backslash.
    int names = 0;
    size_t nameLength = 0;
    for (size_t i = 2; i < path.size();) {
        const size_t length =
            host.IsLeadByte(static_cast<uint8_t>(path[i])) && i + 1 < path.size() ? 2 : 1;
        if (length == 1 && path[i] == '\\') {
            if (nameLength == 0) return false;
            if (++names == 2) return true;
            nameLength = 0;
        } else {
            nameLength += length;
        }
        i += length;
    }
    return names == 1 && nameLength > 0;
}

namespace {

// The folder that holds the entry's InstallLocation, with a trailing backslash, when that
// location is an existing absolute folder named after the software; empty otherwise.
Text FolderAroundInstallLocation(Host& host, const Text& softwareName, RegKey root,
                                 const Text& key) {
    const Text location =
        ReadRegistryText(host.Registry(), root, JoinTexts(key, "InstallLocation"));
    std::string_view path = location.view();
    const HostLeadBytes isLead(host);
    while (EndsWithBackslash(path, isLead)) path.remove_suffix(1);
    const size_t separator = LastSeparator(path, isLead);
    if (separator == std::string_view::npos) return Text();
    const Text folder(path.substr(0, separator + 1));
    if (!SameNameIgnoringCase(path.substr(separator + 1), softwareName.view(), isLead) ||
        !IsAbsoluteFolder(host, folder) || !host.FileExists(Text(path))) {
        return Text();
    }
    return folder;
}

// The folder in front of an earlier installation of the software in that root's uninstall
// entry; empty when there is none to believe.
Text EarlierInstallation(Host& host, const Text& softwareName, RegKey root) {
    RegistryApi& registry = host.Registry();
    const Text key = UninstallKeyOf(softwareName);
    if (!RegistryItemExists(registry, root, key)) return Text();
    if (Text folder = FolderAroundInstallLocation(host, softwareName, root, key); !folder.empty()) {
        return folder;
    }
    const Text command = ReadRegistryText(registry, root, JoinTexts(key, "UninstallString"));
    const Text folder = FolderBeforeSoftware(command, softwareName);
    if (!IsAbsoluteFolder(host, folder) || !host.FileExists(JoinTexts(folder, softwareName))) {
        return Text();
    }
    return folder;
}

}  // namespace

RegKey UninstallRootOf(InstallScope scope) {
    return scope == InstallScope::User ? kRootCurrentUser : kRootLocalMachine;
}

Text UninstallKeyOf(const Text& softwareName) {
    return JoinTexts(kUninstallKeys, softwareName, "\\");
}

Text ProposeInstallFolder(Host& host, const Text& softwareName, InstallScope scope) {
    const Text earlier = EarlierInstallation(host, softwareName, UninstallRootOf(scope));
    return earlier.empty() ? DefaultFolder(host, scope) : earlier;
}

}  // namespace setup
