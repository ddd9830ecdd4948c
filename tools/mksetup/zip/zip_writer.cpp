#include "zip/zip_writer.h"

#include <algorithm>

#include "host/stdio_file.h"
#include "zip/member_encoding.h"
#include "zip/parallel_encoder.h"
#include "zip/tag_rewrite.h"

namespace setup {

namespace {

namespace fs = std::filesystem;

// The whole of `file` from its start into `out`. False when it can't be read or written.
bool CopyWhole(std::FILE* file, StdioWriter& out) {
    const int64_t size = SeekStdioFile(file, 0, SEEK_END) ? TellStdioFile(file) : -1;
    return size >= 0 && SeekStdioFile(file, 0, SEEK_SET) &&
           CopyStdioBytes(file, static_cast<uint64_t>(size), out);
}

}  // namespace

bool WriteFolderZip(const fs::path& folder, const ZipWriteOptions& options, std::FILE* output,
                    std::string& error) {
    std::optional<std::vector<FolderMember>> listed =
        CollectFolderMembers(folder, options.convertName, options.latestTime, error);
    if (!listed) return false;
    std::vector<ZipMember> members;
    members.reserve(listed->size());
    for (FolderMember& m : *listed) members.emplace_back(std::move(m));

    OwnedStdioFile current(OpenTemporaryStdioFile());
    if (!current) {
        error = "no temporary file for the archive";
        return false;
    }
    ZipLayout layout;
    {
        StdioWriter out(current.get());
        const ParallelEncoding how{options.level, options.threads, options.progress};
        size_t failed = 0;
        if (!EncodeAndWriteMembers(members, how, out, layout.entries, layout.starts, failed)) {
            error = PathToUtf8(members[failed].path) + members[failed].problem;
            return false;
        }
        layout.directoryStart = out.position();
        if (!WriteDirectory(out, layout.entries) || std::fflush(current.get()) != 0) {
            error = "the archive could not be written";
            return false;
        }
    }
    if (!KeepTagsOut(current, members, layout, options.level, options.forbidden, error))
        return false;

    StdioWriter out(output);
    if (!CopyWhole(current.get(), out) || std::fflush(output) != 0) {
        error = "the archive could not be written";
        return false;
    }
    return true;
}

std::optional<std::vector<uint8_t>> BuildFolderZip(const fs::path& folder,
                                                   const ZipWriteOptions& options,
                                                   std::string& error) {
    const OwnedStdioFile file(OpenTemporaryStdioFile());
    if (!file) {
        error = "no temporary file for the archive";
        return std::nullopt;
    }
    if (!WriteFolderZip(folder, options, file.get(), error)) return std::nullopt;
    const int64_t size = SeekStdioFile(file.get(), 0, SEEK_END) ? TellStdioFile(file.get()) : -1;
    std::vector<uint8_t> all(static_cast<size_t>(std::max<int64_t>(size, 0)));
    if (size < 0 || !SeekStdioFile(file.get(), 0, SEEK_SET) ||
        std::fread(all.data(), 1, all.size(), file.get()) != all.size()) {
        error = "the archive could not be read back";
        return std::nullopt;
    }
    return all;
}

}  // namespace setup
