// The payload ZIP writer of the builder: a folder's files and folders as one archive that
// the installer extracts as intended.
//
// Members are sorted by name; every folder gets its own entry ("dir/"); files are deflated,
// or stored where deflating does not make them smaller; each member carries its MS-DOS
// time (the UTC wall clock, which is how the installer reads it) and an extended-timestamp
// block with its modification time; the external attributes are a Unix mode of 644 (755 for
// folders), which the installer turns into normal attributes. A name is stored in code page
// 936 where it has a form there, and in UTF-8 with the UTF-8 flag (general-purpose bit 11)
// where it has not (Korean, an emoji), name by name. The same folder always gives the same
// bytes.
//
// The parts: folder collection (folder_members.h), each member's encoding
// (member_encoding.h) on the parallel encoder's threads (parallel_encoder.h), the records
// (zip_records.h, zip_dates.h), data waiting in memory or a temporary file (spill_buffer.h),
// and the rewrite loop that keeps the package's tags out (tag_rewrite.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zip/folder_members.h"

namespace setup {

struct ZipWriteOptions {
    // A member name (relative path, "/" separators, as the file system spells it) as the
    // installer will read it: a Text, code page 936 with escapes (text/wide_text.h) for the
    // characters it lacks; nullopt, with a reason in `error`, when the name can't be read.
    // Required.
    MemberNameConverter convertName;
    // Byte strings that must not occur anywhere in the archive (the package's tags). A
    // member whose bytes would hold one is encoded differently; only when no encoding avoids
    // it is the archive refused.
    std::vector<std::string> forbidden;
    // Times later than this (seconds since 1970, UTC) are written as this time: with
    // SOURCE_DATE_EPOCH the same inputs give the same archive.
    std::optional<int64_t> latestTime;
    // The deflate level (1 fastest to 9 smallest) a file is compressed at, unless storing it
    // is no larger.
    int level = kDefaultLevel;
    // Files compressed at once; 0: one for each processor. The archive's bytes do not depend
    // on it.
    unsigned threads = 0;
    // Called now and then while the files are compressed, from the calling thread, with the
    // bytes read so far and the bytes of all files.
    std::function<void(uint64_t done, uint64_t total)> progress;

    // zip's own default: the higher levels take much longer for hardly smaller archives.
    static constexpr int kDefaultLevel = 6;
};

// The archive of everything below folder (not the folder itself), written to `output` (at
// its current position), streamed: the files are read in steps, their encoded data waits in
// memory only for a few members at a time (a large one in a temporary file), so the memory
// taken does not grow with the folder. Members of 4 GiB and more, and archives past 4 GiB or
// 65,535 members, get the zip64 fields they need, and only those. False with one line in
// `error` naming the file when something can't be archived: a name that can't be
// represented or that the installer would refuse, a link or another special file, an
// unreadable file or one that changed while it was read, an empty folder tree, or a
// forbidden byte string that no encoding avoids.
bool WriteFolderZip(const std::filesystem::path& folder, const ZipWriteOptions& options,
                    std::FILE* output, std::string& error);

// The same archive in memory, for small folders (tests).
std::optional<std::vector<uint8_t>> BuildFolderZip(const std::filesystem::path& folder,
                                                   const ZipWriteOptions& options,
                                                   std::string& error);

}  // namespace setup
