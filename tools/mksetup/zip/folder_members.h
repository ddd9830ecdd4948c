// Folder collection: the software folder walked into the list of members an archive holds,
// each checked as the installer will read it (its name in code page 936 or UTF-8, its path,
// no link or special file), sorted by name. The payload writers build on this list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace setup {

// A member name (relative path, "/" separators, as the file system spells it) as the
// installer will read it: a Text, code page 936 with escapes (text/wide_text.h) for the
// characters it lacks; nullopt, with a reason in `error`, when the name can't be read.
using MemberNameConverter =
    std::function<std::optional<Text>(std::string_view name, std::string& error)>;

struct FolderMember {
    std::string relative;  // as the file system spells it, "/" separators, folders end in "/"
    std::string name;      // as the installer reads it: a Text, folders end in "/"
    std::string stored;    // in the archive: the name itself, or its UTF-8 form
    bool utf8 = false;     // stored is UTF-8: the name has characters code page 936 lacks
    bool folder = false;
    std::filesystem::path path;
    int64_t time = 0;   // modification, seconds since 1970 UTC, held to latestTime
    uint64_t size = 0;  // as listed; whoever reads the file checks it again
};

// Everything below `root` (not root itself), sorted by `relative`. Times later than
// latestTime are written as it. Nullopt with one line in `error` naming the file when
// something can't be archived: a name that can't be represented or that the installer
// would refuse, one longer than a ZIP record holds, a link or another special file, an
// unreadable entry, an empty folder tree.
std::optional<std::vector<FolderMember>> CollectFolderMembers(
    const std::filesystem::path& root, const MemberNameConverter& convertName,
    std::optional<int64_t> latestTime, std::string& error);

}  // namespace setup
