// The rewrite loop: a written archive searched for the package's tags, and each member whose
// bytes hold one encoded another way and the archive written again around it, until no tag
// is left or no encoding avoids one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/stdio_file.h"
#include "zip/member_encoding.h"
#include "zip/zip_records.h"

namespace setup {

// Where the members of a written archive lie.
struct ZipLayout {
    std::vector<ZipEntry> entries;  // in the directory's order, the members' order
    std::vector<uint64_t> starts;   // of each member's local record
    uint64_t directoryStart = 0;
};

// Makes `archive` (a temporary file holding the archive `layout` describes) one that holds
// none of the `forbidden` byte strings, replacing it by a new temporary file each time a
// member is encoded again. `level`: the options' deflate level. False with one line in
// `error` when a member has no encoding left that avoids them, can't be read again or has
// changed, or the archive can't be read back or written.
bool KeepTagsOut(OwnedStdioFile& archive, std::vector<ZipMember>& members, ZipLayout& layout,
                 int level, const std::vector<std::string>& forbidden, std::string& error);

}  // namespace setup
