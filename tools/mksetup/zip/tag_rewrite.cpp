#include "zip/tag_rewrite.h"

#include <algorithm>
#include <optional>

#include "text/window_scan.h"

namespace setup {

namespace {

// Bytes of the archive searched at a time.
constexpr size_t kScanStep = 1 << 20;

bool Seek(std::FILE* file, uint64_t offset) {
    return SeekStdioFile(file, static_cast<int64_t>(offset), SEEK_SET);
}

// Which member a position of the archive belongs to: its local record, or its entry in the
// directory.
size_t OwnerOf(uint64_t position, const ZipLayout& layout) {
    const std::vector<uint64_t>& starts = layout.starts;
    if (position < layout.directoryStart) {
        const auto after = std::upper_bound(starts.begin(), starts.end(), position);
        return after == starts.begin() ? 0 : static_cast<size_t>(after - starts.begin()) - 1;
    }
    uint64_t entry = layout.directoryStart;
    for (size_t i = 0; i < layout.entries.size(); ++i) {
        entry += DirectoryEntry(layout.entries[i]).size();
        if (position < entry) return i;
    }
    return layout.entries.size() - 1;
}

// The first forbidden string in the file from `from` on: its position, or nullopt.
std::optional<uint64_t> FindForbidden(std::FILE* file, uint64_t from,
                                      const std::vector<std::string>& forbidden, bool& failed) {
    size_t longest = 0;
    for (const std::string& f : forbidden) longest = std::max(longest, f.size());
    if (longest == 0) return std::nullopt;
    if (!Seek(file, from)) {
        failed = true;
        return std::nullopt;
    }
    std::optional<uint64_t> found;
    const bool scanned = ScanInWindows(
        longest, kScanStep,
        [file](std::span<uint8_t> into) -> std::optional<size_t> {
            const size_t got = std::fread(into.data(), 1, into.size(), file);
            if (got == 0 && std::ferror(file) != 0) return std::nullopt;
            return got;
        },
        [&forbidden, &found, from](std::string_view window, uint64_t start) {
            size_t first = std::string_view::npos;
            for (const std::string& f : forbidden) {
                if (!f.empty()) first = std::min(first, window.find(f));
            }
            if (first != std::string_view::npos) found = from + start + first;
            return found.has_value();
        });
    failed = !scanned;
    return found;
}

// The archive again with member `index` in its new encoding: the records before it and
// after it copied from the old file (their bytes do not change, only where they lie).
bool Rewrite(std::FILE* old, std::FILE* fresh, std::vector<ZipMember>& members, size_t index,
             ZipLayout& layout) {
    StdioWriter out(fresh);
    std::vector<uint64_t>& starts = layout.starts;
    if (!Seek(old, 0) || !CopyStdioBytes(old, starts[index], out)) return false;
    const uint64_t oldNext = index + 1 < starts.size() ? starts[index + 1] : layout.directoryStart;
    if (!WriteMember(out, members[index], layout.entries[index])) return false;
    ReleaseEncodedBytes(members[index]);
    const int64_t shift = static_cast<int64_t>(out.position()) - static_cast<int64_t>(oldNext);
    if (!Seek(old, oldNext) || !CopyStdioBytes(old, layout.directoryStart - oldNext, out))
        return false;
    for (size_t i = index + 1; i < starts.size(); ++i) {
        starts[i] = static_cast<uint64_t>(static_cast<int64_t>(starts[i]) + shift);
        layout.entries[i].offset = starts[i];
    }
    layout.directoryStart = out.position();
    return WriteDirectory(out, layout.entries);
}

}  // namespace

bool KeepTagsOut(OwnedStdioFile& archive, std::vector<ZipMember>& members, ZipLayout& layout,
                 int level, const std::vector<std::string>& forbidden, std::string& error) {
    // A member whose bytes hold a package tag is encoded another way, and the archive
    // written again around it; its directory entry can't be.
    uint64_t scanFrom = 0;
    for (;;) {
        bool failed = false;
        const std::optional<uint64_t> hit =
            FindForbidden(archive.get(), scanFrom, forbidden, failed);
        if (failed) {
            error = "the archive could not be read back";
            return false;
        }
        if (!hit) return true;
        const size_t owner = OwnerOf(*hit, layout);
        ZipMember& m = members[owner];
        if (*hit >= layout.directoryStart || !HasAnotherEncoding(m)) {
            error = PathToUtf8(m.path) +
                    ": no way of storing it keeps the bytes of a package tag out of the archive";
            return false;
        }
        if (!EncodeNext(m, level, forbidden)) {
            error = PathToUtf8(m.path) + " can't be read again, or changed while it was archived";
            return false;
        }
        OwnedStdioFile fresh(OpenTemporaryStdioFile());
        const uint64_t oldStart = layout.starts[owner];
        if (!fresh || !Rewrite(archive.get(), fresh.get(), members, owner, layout) ||
            std::fflush(fresh.get()) != 0) {
            error = "the archive could not be written";
            return false;
        }
        archive = std::move(fresh);
        // Bytes before the member are as they were; a tag may straddle into its new record.
        scanFrom = oldStart >= 64 ? oldStart - 64 : 0;
    }
}

}  // namespace setup
