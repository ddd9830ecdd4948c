// The parallel encoder: the members' files read and encoded on several threads while the
// calling thread writes the members in order. A member's bytes depend on it alone, so the
// archive is the same whatever the number of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "host/stdio_file.h"
#include "zip/member_encoding.h"
#include "zip/zip_records.h"

namespace setup {

struct ParallelEncoding {
    int level = 6;         // the deflate level of the natural choice
    unsigned threads = 0;  // 0: one for each processor
    // Called now and then from the calling thread, with the bytes read so far and the bytes
    // of all files.
    std::function<void(uint64_t done, uint64_t total)> progress;
};

// Each member's local record and data, in order, into `out`; `entries` and `starts` get the
// directory's view of each and where its record starts. At most a few members per thread
// wait encoded, so the memory taken does not grow with the folder. False with the member's
// index in failedMember (its problem saying why) when one could not be read or written.
bool EncodeAndWriteMembers(std::vector<ZipMember>& members, const ParallelEncoding& how,
                           StdioWriter& out, std::vector<ZipEntry>& entries,
                           std::vector<uint64_t>& starts, size_t& failedMember);

}  // namespace setup
