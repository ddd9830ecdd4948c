#include "installer/own_installation.h"

#include <array>
#include <cstdint>
#include <string>

#include "host/double_byte_path.h"

namespace setup {
namespace {

// How strictly a level is read: a short name's "~1" may stand for any long name, so below
// the software folder it is refused; the software folder itself is compared with the folder
// the uninstaller runs from, which names the real folder whatever form it has.
enum class ShortNames { Allowed, Refused };

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// NUL, COM1, "aux.txt", "con  .log": Windows opens the device, not a file.
bool IsDeviceName(std::string_view level) {
    std::string base(level.substr(0, level.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = Lower(c);
    static constexpr std::array<std::string_view, 6> kDevices = {"con", "prn",    "aux",
                                                                 "nul", "conin$", "conout$"};
    for (const std::string_view device : kDevices) {
        if (base == device) return true;
    }
    return base.size() == 4 && (base.substr(0, 3) == "com" || base.substr(0, 3) == "lpt") &&
           base[3] >= '0' && base[3] <= '9';
}

template <typename IsLead>
bool IsPlainLevel(std::string_view level, const IsLead& isLead, ShortNames shortNames) {
    if (level.empty() || level.back() == ' ' || level.back() == '.') return false;  // ".", ".."
    if (IsDeviceName(level)) return false;
    for (size_t i = 0; i < level.size();) {
        const size_t length = AnsiCharLength(level, i, isLead);
        if (length == 1) {
            const char c = level[i];
            if (static_cast<uint8_t>(c) < 0x20) return false;
            if (isLead(static_cast<uint8_t>(c))) return false;  // a lead byte without its pair
            if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos) return false;
            if (c == '~' && shortNames == ShortNames::Refused && i + 1 < level.size() &&
                AnsiCharLength(level, i + 1, isLead) == 1 && level[i + 1] >= '0' &&
                level[i + 1] <= '9') {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// A path as its levels, the root's first: "C:" for a drive, "", "", server and share for a
// network path. An empty list when the path is not absolute, or a level (of those past
// `looseLevels`, with short names as told) is not plain. A trailing separator is allowed
// only where a folder may end with one.
struct PathLevels {
    std::vector<std::string_view> levels;
    size_t rootLevels = 0;
};

template <typename IsLead>
PathLevels SplitLevels(std::string_view path, const IsLead& isLead, bool trailingSeparator,
                       size_t looseLevels, ShortNames belowLoose) {
    PathLevels split;
    size_t start = 0;
    for (size_t i = 0; i < path.size(); i += AnsiCharLength(path, i, isLead)) {
        if (!IsSeparatorAt(path, i, isLead)) continue;
        split.levels.push_back(path.substr(start, i - start));
        start = i + 1;
    }
    split.levels.push_back(path.substr(start));
    const bool endsWithSeparator = split.levels.size() > 1 && split.levels.back().empty();
    if (endsWithSeparator) {
        if (!trailingSeparator) return {};
        split.levels.pop_back();
    }
    const std::vector<std::string_view>& levels = split.levels;
    const bool drive = levels[0].size() == 2 && levels[0][1] == ':' &&
                       ((levels[0][0] >= 'A' && levels[0][0] <= 'Z') ||
                        (levels[0][0] >= 'a' && levels[0][0] <= 'z'));
    const bool network = levels.size() >= 4 && levels[0].empty() && levels[1].empty();
    if (drive) {
        // "C:" alone is the current folder of drive C:, not its root.
        if (levels.size() == 1 && !endsWithSeparator) return {};
        split.rootLevels = 1;
    } else if (network) {
        split.rootLevels = 4;
    } else {
        return {};
    }
    for (size_t n = drive ? 1 : 2; n < levels.size(); ++n) {
        const ShortNames rule = n < looseLevels ? ShortNames::Allowed : belowLoose;
        if (!IsPlainLevel(levels[n], isLead, rule)) return {};
    }
    return split;
}

template <typename IsLead>
bool SameLevels(const std::vector<std::string_view>& path, const std::vector<std::string>& folder,
                size_t count, const IsLead& isLead) {
    if (path.size() < count || folder.size() < count) return false;
    for (size_t n = 0; n < count; ++n) {
        if (!SameNameIgnoringCase(path[n], folder[n], isLead)) return false;
    }
    return true;
}

}  // namespace

std::optional<OwnInstallation> OwnInstallation::At(Host& host, const Text& targetFolder,
                                                   const Text& softwareName) {
    if (!IsPlainSoftwareName(host, softwareName)) return std::nullopt;
    const HostLeadBytes isLead(host);
    if (!EndsWithBackslash(targetFolder.view(), isLead)) return std::nullopt;
    Text folder = JoinTexts(targetFolder, softwareName);
    const PathLevels split =
        SplitLevels(folder.view(), isLead, false, SIZE_MAX, ShortNames::Allowed);
    if (split.levels.size() <= split.rootLevels) return std::nullopt;
    std::vector<std::string> levels(split.levels.begin(), split.levels.end());
    return OwnInstallation(host, std::move(folder), std::move(levels));
}

bool OwnInstallation::IsFolder(const Text& path) const {
    const HostLeadBytes isLead(*host_);
    const PathLevels split = SplitLevels(path.view(), isLead, true, SIZE_MAX, ShortNames::Allowed);
    return split.levels.size() == levels_.size() &&
           SameLevels(split.levels, levels_, levels_.size(), isLead);
}

bool OwnInstallation::Holds(const Text& path) const {
    const HostLeadBytes isLead(*host_);
    const PathLevels split =
        SplitLevels(path.view(), isLead, false, levels_.size(), ShortNames::Refused);
    return split.levels.size() > levels_.size() &&
           SameLevels(split.levels, levels_, levels_.size(), isLead);
}

bool OwnInstallation::IsFolderOrAbove(const Text& path) const {
    const HostLeadBytes isLead(*host_);
    const PathLevels split = SplitLevels(path.view(), isLead, true, SIZE_MAX, ShortNames::Allowed);
    // A network path's root is its share: nothing above it is a folder.
    const size_t shortest = split.rootLevels == 0 ? SIZE_MAX : split.rootLevels;
    return split.levels.size() >= shortest && split.levels.size() <= levels_.size() &&
           SameLevels(split.levels, levels_, split.levels.size(), isLead);
}

bool IsPlainSoftwareName(Host& host, const Text& name) {
    const HostLeadBytes isLead(host);
    const std::string_view view = name.view();
    for (size_t i = 0; i < view.size(); i += AnsiCharLength(view, i, isLead)) {
        if (IsSeparatorAt(view, i, isLead)) return false;
    }
    return IsPlainLevel(view, isLead, ShortNames::Allowed);
}

bool LiesDirectlyIn(Host& host, const Text& linkPath, const Text& desktopFolder) {
    const HostLeadBytes isLead(host);
    const std::string_view link = linkPath.view();
    const size_t separator = LastSeparator(link, isLead);
    if (separator == std::string_view::npos || desktopFolder.empty() ||
        !EndsWithBackslash(desktopFolder.view(), isLead)) {
        return false;
    }
    const std::string_view folder = link.substr(0, separator + 1);
    return SameNameIgnoringCase(folder, desktopFolder.view(), isLead) &&
           IsPlainLevel(link.substr(separator + 1), isLead, ShortNames::Refused) &&
           !SplitLevels(link, isLead, false, SIZE_MAX, ShortNames::Allowed).levels.empty();
}

Text LinkDesktopHolding(Host& host, const Text& linkPath, InstallScope scope) {
    const Text own = host.GetDesktopFolder(Host::DesktopOf::CurrentUser);
    if (scope == InstallScope::Machine) {
        const Text every = host.GetDesktopFolder(Host::DesktopOf::AllUsers);
        if (LiesDirectlyIn(host, linkPath, every)) return every;
    }
    return LiesDirectlyIn(host, linkPath, own) ? own : Text();
}

Text StartMenuOfScope(Host& host, InstallScope scope) {
    return host.GetStartMenuFolder(scope == InstallScope::User ? Host::DesktopOf::CurrentUser
                                                               : Host::DesktopOf::AllUsers);
}

Text StartMenuLinkFolder(Host& host, InstallScope scope, const Text& linkPath) {
    const HostLeadBytes isLead(host);
    const size_t separator = LastSeparator(linkPath.view(), isLead);
    if (separator == std::string_view::npos) return {};
    const Text folder(linkPath.view().substr(0, separator));
    const Text programs = StartMenuOfScope(host, scope);
    // The folder lies directly in the programs folder, the link directly in the folder.
    if (!LiesDirectlyIn(host, folder, programs) ||
        !LiesDirectlyIn(host, linkPath, JoinTexts(folder, "\\"))) {
        return {};
    }
    return folder;
}

}  // namespace setup
