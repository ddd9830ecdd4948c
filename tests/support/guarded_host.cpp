#include "guarded_host.h"

#include <algorithm>

#include "text/wide_text.h"

namespace setup::testing {

namespace {

std::vector<std::string> Levels(const std::string& path) {
    std::vector<std::string> levels;
    std::string level;
    for (size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<uint8_t>(path[i]);
        if (IsCodePage936LeadByte(c) && i + 1 < path.size()) {
            level += path[i];
            level += path[++i];
            continue;
        }
        if (c == '\\' || c == '/') {
            levels.push_back(level);
            level.clear();
            continue;
        }
        level += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    levels.push_back(level);
    return levels;
}

}  // namespace

std::string NormalisedWindowsPath(const std::string& path) {
    std::vector<std::string> kept;
    const std::vector<std::string> levels = Levels(path);
    for (size_t i = 0; i < levels.size(); ++i) {
        const std::string& level = levels[i];
        // An empty level keeps its place at the start (a rooted or UNC path) only.
        if (level == "." || (level.empty() && i > 0 && !kept.empty() && !kept.back().empty())) {
            continue;
        }
        if (level == "..") {
            if (kept.size() > 1) kept.pop_back();
            continue;
        }
        kept.push_back(level);
    }
    std::string joined;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) joined += '\\';
        joined += kept[i];
    }
    while (joined.size() > 1 && joined.back() == '\\') joined.pop_back();
    return joined;
}

bool IsWithinFolder(const std::string& path, const std::string& folder) {
    const std::string p = NormalisedWindowsPath(path);
    const std::string f = NormalisedWindowsPath(folder);
    return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '\\');
}

bool GuardedHost::Refuse(FailureKind kind, uint32_t code) {
    ownFailure_ = HostFailure{kind, code, DescribeWindowsError(code), {}};
    return false;
}

bool GuardedHost::Allowed(const char* operation, const Text& path) {
    ownFailure_ = {};
    if (onChange) onChange(operation, path);
    if (allowedFolder.empty() || IsWithinFolder(path.str(), allowedFolder)) return true;
    if (!logFolder.empty() && IsWithinFolder(path.str(), logFolder)) return true;
    escapes.push_back(std::string(operation) + " " + path.str());
    return Refuse(FailureKind::Denied, kErrorAccessDenied);
}

int64_t GuardedHost::RoomFor(int64_t count) const {
    if (diskFreeBytes < 0) return count;
    return std::clamp<int64_t>(diskFreeBytes - totalBytesWritten, 0, count);
}

void GuardedHost::NoteWritten(const std::string& path, int64_t count) {
    if (count <= 0) return;
    bytesWritten[path] += count;
    totalBytesWritten += count;
}

namespace {

class GuardedFile final : public ForwardingFile {
  public:
    GuardedFile(std::unique_ptr<HostFile> inner, GuardedHost& host, std::string path)
        : ForwardingFile(std::move(inner)), host_(host), path_(std::move(path)) {}

    int64_t Read(void* buffer, int64_t count) override {
        const bool fails = host_.failReadsAfter >= 0 && host_.readsSeen >= host_.failReadsAfter;
        ++host_.readsSeen;
        return fails ? -1 : Inner().Read(buffer, count);
    }
    int64_t Write(const void* buffer, int64_t count) override {
        host_.writeSizes[path_].push_back(count);
        int64_t room = host_.RoomFor(count);
        auto limit = host_.failWritesAfter.find(path_);
        const bool capped = limit != host_.failWritesAfter.end() &&
                            written_ + room > limit->second;
        if (capped) room = std::max<int64_t>(limit->second - written_, 0);
        const int64_t put = room <= 0 ? 0 : host_.keepWrites ? Inner().Write(buffer, room) : room;
        if (put > 0) written_ += put;
        host_.NoteWritten(path_, put);
        if (room < count) {
            if (!capped) {
                host_.diskFilled = true;
                full_ = true;
            }
            return -1;
        }
        return put;
    }
    HostFailure Failure() const override {
        return full_ ? HostFailure{FailureKind::Other, kErrorDiskFull,
                                   DescribeWindowsError(kErrorDiskFull), {}}
                     : Inner().Failure();
    }

  private:
    GuardedHost& host_;
    std::string path_;
    int64_t written_ = 0;
    bool full_ = false;
};

}  // namespace

bool GuardedHost::RenameFile(const Text& from, const Text& to, bool replace) {
    if (!Allowed("rename", from)) return false;
    const bool toAllowed = allowedFolder.empty() || IsWithinFolder(to.str(), allowedFolder);
    if (!toAllowed) {
        escapes.push_back("rename-to " + to.str());
        return Refuse(FailureKind::Denied, kErrorAccessDenied);
    }
    if (deniedFiles.count(NormalisedWindowsPath(from.str())) != 0 ||
        deniedFiles.count(NormalisedWindowsPath(to.str())) != 0) {
        return Refuse(FailureKind::Denied, kErrorAccessDenied);
    }
    return Inner().RenameFile(from, to, replace);
}

std::unique_ptr<HostFile> GuardedHost::OpenFileForReading(const Text& path) {
    ownFailure_ = {};
    if (heldFiles.count(NormalisedWindowsPath(path.str())) != 0) {
        Refuse(FailureKind::Held, kErrorSharingViolation);
        return nullptr;
    }
    std::unique_ptr<HostFile> file = Inner().OpenFileForReading(path);
    if (!file) return nullptr;
    return std::make_unique<GuardedFile>(std::move(file), *this, NormalisedWindowsPath(path.str()));
}

std::unique_ptr<HostFile> GuardedHost::CreateFileForWriting(const Text& path, uint32_t attributes) {
    if (!Allowed("create", path)) return nullptr;
    const std::string normalised = NormalisedWindowsPath(path.str());
    ++filesCreated;
    if (filesCreated == failCreateFileNumber || deniedFiles.count(normalised) != 0) {
        Refuse(FailureKind::Denied, kErrorAccessDenied);
        return nullptr;
    }
    std::unique_ptr<HostFile> file = Inner().CreateFileForWriting(path, attributes);
    if (!file) return nullptr;
    return std::make_unique<GuardedFile>(std::move(file), *this, normalised);
}

bool GuardedHost::WriteBytesToFile(const Text& path, const ByteBlock& bytes) {
    if (!Allowed("write", path)) return false;
    const std::string normalised = NormalisedWindowsPath(path.str());
    if (deniedFiles.count(normalised) != 0) return Refuse(FailureKind::Denied, kErrorAccessDenied);
    const int64_t room = RoomFor(bytes.size());
    if (room < bytes.size()) {
        // A full disk leaves the part that fitted, as WriteFile does.
        Inner().WriteBytesToFile(path, bytes.Slice(0, static_cast<int32_t>(room)));
        NoteWritten(normalised, room);
        diskFilled = true;
        return Refuse(FailureKind::Other, kErrorDiskFull);
    }
    if (!Inner().WriteBytesToFile(path, bytes)) return false;
    NoteWritten(normalised, bytes.size());
    return true;
}

bool GuardedHost::RemoveFile(const Text& path) {
    if (!Allowed("remove", path)) return false;
    if (undeletable.count(NormalisedWindowsPath(path.str())) != 0) {
        return Refuse(FailureKind::Denied, kErrorAccessDenied);
    }
    return Inner().RemoveFile(path);
}

bool GuardedHost::RemoveFileAtRestart(const Text& path) {
    if (!Allowed("remove at restart", path)) return false;
    if (undeletable.count(NormalisedWindowsPath(path.str())) != 0) {
        return Refuse(FailureKind::Denied, kErrorAccessDenied);
    }
    return Inner().RemoveFileAtRestart(path);
}

bool GuardedHost::RemoveFolderAtRestart(const Text& path) {
    if (!Allowed("remove folder at restart", path)) return false;
    if (undeletable.count(NormalisedWindowsPath(path.str())) != 0) {
        return Refuse(FailureKind::Denied, kErrorAccessDenied);
    }
    return Inner().RemoveFolderAtRestart(path);
}

bool GuardedHost::RemoveFolder(const Text& path) {
    if (!Allowed("remove folder", path)) return false;
    if (undeletable.count(NormalisedWindowsPath(path.str())) != 0) {
        return Refuse(FailureKind::Denied, kErrorAccessDenied);
    }
    return Inner().RemoveFolder(path);
}

bool GuardedHost::CreateFolder(const Text& path) {
    if (!Allowed("folder", path)) return false;
    if (deniedFolders.count(NormalisedWindowsPath(path.str())) != 0) {
        return Refuse(FailureKind::Denied, kErrorAccessDenied);
    }
    return Inner().CreateFolder(path);
}

bool GuardedHost::SetFileAttributesOf(const Text& path, uint32_t attributes) {
    if (!Allowed("attributes", path)) return false;
    return Inner().SetFileAttributesOf(path, attributes);
}

bool GuardedHost::CreateShortcut(const Text& linkPath, const Text& target, const Text& description,
                                 const Text& workingFolder) {
    if (onChange) onChange("shortcut", linkPath);
    if (failShortcuts) return false;
    return Inner().CreateShortcut(linkPath, target, description, workingFolder);
}

}  // namespace setup::testing
