#include "archive/folder_levels.h"

#include <string>
#include <string_view>

#include "host/ansi_path.h"

namespace setup {

namespace {

// A drive root ("C:") or the root of the current drive (nothing before the backslash)
// always exists and can't be created.
bool IsRoot(std::string_view level) {
    return level.empty() || (level.size() == 2 && level[1] == ':');
}

}  // namespace

bool CreateFolderLevels(Host& host, const Text& path) {
    const HostLeadBytes isLead(host);
    std::string walk = path.str();
    if (!EndsWithBackslash(walk, isLead)) walk += '\\';
    for (size_t i = 0; i < walk.size(); i += AnsiCharLength(walk, i, isLead)) {
        if (walk[i] != '\\') continue;
        const std::string_view level = std::string_view(walk).substr(0, i);
        if (IsRoot(level) || EndsWithBackslash(level, isLead)) continue;  // doubled separator
        const Text name(level);
        if (host.FileExists(name)) continue;
        if (!host.CreateFolder(name)) return false;
    }
    return true;
}

}  // namespace setup
