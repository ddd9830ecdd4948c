#include "archive/folder_levels.h"

#include <string>
#include <string_view>

#include "host/double_byte_path.h"

namespace setup {

namespace {

// A drive root ("C:") or the root of the current drive (nothing before the backslash)
// always exists and can't be created.
bool IsRoot(std::string_view level) {
    return level.empty() || (level.size() == 2 && level[1] == ':');
}

// Where the levels of a UNC path that may be made begin: past "\\\\server\\share", which
// is the root of its path as "C:" is of a drive's (FindFirstFile finds neither the server
// nor the share, and neither can be created). 0 for any other path.
size_t ShareRootEnd(std::string_view path, const HostLeadBytes& isLead) {
    if (path.substr(0, 2) != "\\\\") return 0;
    int names = 0;
    for (size_t i = 2; i < path.size(); i += AnsiCharLength(path, i, isLead)) {
        if (path[i] == '\\' && ++names == 2) return i;
    }
    return path.size();
}

}  // namespace

bool CreateFolderLevels(Host& host, const Text& path) {
    const HostLeadBytes isLead(host);
    std::string walk = path.str();
    if (!EndsWithBackslash(walk, isLead)) walk += '\\';
    const size_t rootEnd = ShareRootEnd(walk, isLead);
    for (size_t i = 0; i < walk.size(); i += AnsiCharLength(walk, i, isLead)) {
        if (walk[i] != '\\') continue;
        const std::string_view level = std::string_view(walk).substr(0, i);
        if (i <= rootEnd || IsRoot(level) || EndsWithBackslash(level, isLead)) {
            continue;  // a root, or a doubled separator
        }
        const Text name(level);
        if (host.FileExists(name)) continue;
        if (!host.CreateFolder(name)) return false;
    }
    return true;
}

}  // namespace setup
