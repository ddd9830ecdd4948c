#include "host/posix/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "host/posix/image_file.h"
#include "host/posix/windows_errors.h"
#include "host/posix/write_behind.h"

namespace setup {
namespace {

// FILETIME of the POSIX epoch, and FILETIME ticks per second.
constexpr int64_t kPosixEpochAsFileTime = 116444736000000000LL;
constexpr int64_t kFileTimeTicksPerSecond = 10000000LL;

// How a level below a confined folder is opened: to be walked from, never through a link.
#ifdef O_PATH
constexpr int kLevelFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kLevelFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif
// The codes MoveFileEx gives for a move it will not make as a rename.
constexpr uint32_t kErrorNotSameDevice = 17;
constexpr uint32_t kErrorInvalidParameter = 87;

// How a folder is opened to be listed.
constexpr int kListFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Whether posix lies below folder (neither with a trailing "/", but for the root).
bool IsBelow(const std::string& posix, const std::string& folder) {
    if (folder == "/") return posix.size() > 1 && posix[0] == '/';
    return posix.size() > folder.size() + 1 && posix.compare(0, folder.size(), folder) == 0 &&
           posix[folder.size()] == '/';
}

// How many levels posix lies below folder (IsBelow).
size_t LevelsBelow(const std::string& posix, const std::string& folder) {
    size_t levels = 0;
    bool inLevel = false;
    for (size_t i = folder == "/" ? 1 : folder.size(); i < posix.size(); ++i) {
        if (posix[i] == '/') {
            inLevel = false;
        } else if (!inLevel) {
            inLevel = true;
            ++levels;
        }
    }
    return levels;
}

// The Windows path of a path's level `index` (0: the first below the drive root).
Text LevelPath(const MappedPath& path, size_t index) {
    std::string windows = path.root;
    for (size_t i = 0; i <= index; ++i) windows += "\\" + path.parts[i];
    return Text(windows);
}

// Whether two paths name entries of the same folder, its names compared case-blind.
bool SameFolder(const MappedPath& a, const MappedPath& b, LeadByteTest isLead) {
    if (a.drive != b.drive || a.parts.size() != b.parts.size()) return false;
    for (size_t i = 0; i + 1 < a.parts.size(); ++i) {
        if (!SameNameIgnoringCase(a.parts[i], b.parts[i], isLead)) return false;
    }
    return true;
}

// renameat2 within one folder. Where the file system can't refuse a taken name in the
// rename itself, a second link to the file is made instead, which the system refuses as
// surely, and the first one removed.
bool RenameIn(int folder, const std::string& from, const std::string& to, unsigned flags) {
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), flags) == 0) return true;
    if (flags == 0 || (errno != EINVAL && errno != ENOSYS)) return false;
    if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return false;
    return ::unlinkat(folder, from.c_str(), 0) == 0;
}

// Moves the entries kept for `from` and everything below it to the same place below `to`,
// after dropping those of `to` and below it.
template <typename Kept>
void MoveEntries(Kept& kept, const std::string& from, const std::string& to) {
    auto below = [&kept](const std::string& folder) {
        const std::string prefix = folder + "/";
        auto first = kept.lower_bound(prefix);
        auto last = first;
        while (last != kept.end() && last->first.compare(0, prefix.size(), prefix) == 0) ++last;
        return std::make_pair(first, last);
    };
    kept.erase(to);
    auto [firstGone, lastGone] = below(to);
    kept.erase(firstGone, lastGone);
    std::vector<std::pair<std::string, typename Kept::mapped_type>> moved;
    if (auto own = kept.find(from); own != kept.end()) {
        moved.emplace_back(to, std::move(own->second));
        kept.erase(own);
    }
    auto [first, last] = below(from);
    for (auto it = first; it != last; ++it) {
        moved.emplace_back(to + it->first.substr(from.size()), std::move(it->second));
    }
    kept.erase(first, last);
    for (auto& entry : moved) kept[std::move(entry.first)] = std::move(entry.second);
}

bool StatPath(const std::string& posix, struct stat& info) {
    return ::stat(posix.c_str(), &info) == 0;
}

timespec ToTimespec(FileTime time) {
    int64_t ticks = static_cast<int64_t>(time) - kPosixEpochAsFileTime;
    int64_t seconds = ticks / kFileTimeTicksPerSecond;
    int64_t rest = ticks % kFileTimeTicksPerSecond;
    if (rest < 0) {
        rest += kFileTimeTicksPerSecond;
        --seconds;
    }
    timespec result{};
    result.tv_sec = static_cast<time_t>(seconds);
    result.tv_nsec = static_cast<long>(rest * 100);
    return result;
}

// An open POSIX file; a file opened for writing is open without sharing until closed.
//
// Writes are gathered into blocks (a system call per write of a few kilobytes costs more
// than the copy), and full blocks are written behind the caller (write_behind.h). Every
// other operation, Finish and closing first write out what is held.
class PosixFile final : public HostFile {
  public:
    PosixFile(int fd, std::string posix, bool writing, std::shared_ptr<PosixFiles::State> state)
        : fd_(fd), posix_(std::move(posix)), writing_(writing), state_(std::move(state)) {
        if (writing_) state_->openForWriting.insert(posix_);
    }
    ~PosixFile() override {
        WriteOut();
        if (writing_) state_->openForWriting.erase(posix_);
        ::close(fd_);
        if (held_.capacity() > 0) Writer().Give(std::move(held_));
    }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    int64_t Read(void* buffer, int64_t count) override {
        if (count < 0 || !WriteOut()) return -1;
        int64_t done = 0;
        while (done < count) {
            ssize_t got = ::read(fd_, static_cast<char*>(buffer) + done,
                                 static_cast<size_t>(std::min<int64_t>(count - done, INT_MAX)));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return Failed(errno);
            if (got == 0) break;
            done += got;
        }
        return done;
    }

    int64_t Write(const void* buffer, int64_t count) override {
        if (count < 0 || !writing_) return Failed(EBADF);
        const auto* bytes = static_cast<const char*>(buffer);
        auto size = static_cast<size_t>(count);
        if (size >= WriteBehind::kBlockBytes) {
            // As large as a block: written from where it is, in order after the rest.
            if (!WriteOut()) return -1;
            return WriteAllTo(fd_, bytes, size) ? count : Failed(errno);
        }
        if (failed_) return -1;
        if (queued_ && Writer().Failed(queued_)) return Failed(Writer().Error(queued_));
        if (held_.capacity() == 0) held_ = Writer().Block();
        const size_t first = std::min(size, WriteBehind::kBlockBytes - held_.size());
        held_.insert(held_.end(), bytes, bytes + first);
        if (held_.size() == WriteBehind::kBlockBytes) {
            if (!queued_) queued_ = std::make_shared<WriteBehind::File>(fd_);
            Writer().Queue(queued_, std::move(held_));
            held_ = Writer().Block();
            held_.insert(held_.end(), bytes + first, bytes + size);
        }
        return count;
    }

    bool Finish() override { return WriteOut(); }

    // What the writer thread still holds goes to the system first, or fsync would vouch
    // for a file without it. A failed fsync may have dropped the pages it could not write:
    // the file fails from then on.
    bool Flush() override {
        if (!writing_) return Failed(EBADF) == 0;
        if (!WriteOut()) return false;
        if (::fsync(fd_) == 0) return true;
        const int error = errno;
        failed_ = true;
        return Failed(error) == 0;
    }

    HostFailure Failure() const override { return failure_; }

    int64_t Seek(int64_t offset, Origin origin) override {
        if (!WriteOut()) return -1;
        int whence = origin == Origin::Begin     ? SEEK_SET
                     : origin == Origin::Current ? SEEK_CUR
                                                 : SEEK_END;
        off_t result = ::lseek(fd_, static_cast<off_t>(offset), whence);
        return result < 0 ? Failed(errno) : static_cast<int64_t>(result);
    }

    int64_t Tell() override { return Seek(0, Origin::Current); }

    bool SetTimes(FileTime creation, FileTime access, FileTime modification) override {
        // A time of 0 leaves that time as it is.
        timespec times[2] = {ToTimespec(access), ToTimespec(modification)};
        if (access == 0) times[0].tv_nsec = UTIME_OMIT;
        if (modification == 0) times[1].tv_nsec = UTIME_OMIT;
        // Written out first: a later write would set the last-write time again.
        if (!WriteOut()) return false;
        if (::futimens(fd_, times) != 0) return Failed(errno) == 0;
        FileTimes& recorded = state_->times[posix_];
        if (creation != 0) recorded.creation = creation;
        if (access != 0) recorded.access = access;
        if (modification != 0) recorded.modification = modification;
        return true;
    }

    // What SetFileAttributesOf keeps for the file's path, kept for the file opened.
    bool SetAttributes(uint32_t attributes) override {
        if (!writing_) return false;
        state_->attributes[posix_] = attributes;
        return true;
    }

  private:
    WriteBehind& Writer() {
        if (!state_->writer) state_->writer = std::make_shared<WriteBehind>();
        return *state_->writer;
    }
    // Records why a call failed; -1.
    int64_t Failed(int posixError) {
        failure_ = FailureOf(WindowsErrorOf(posixError), posixError);
        return -1;
    }
    // Writes out everything written so far; false when any of it failed, then or before.
    bool WriteOut() {
        if (!writing_) return true;
        if (failed_) return false;
        bool written = true;
        if (queued_ && !Writer().Wait(queued_)) {
            Failed(Writer().Error(queued_));
            written = false;
        }
        if (!held_.empty()) {
            if (written && !WriteAllTo(fd_, held_.data(), held_.size())) {
                Failed(errno);
                written = false;
            }
            held_.clear();
        }
        failed_ = !written;
        return written;
    }

    int fd_;
    std::string posix_;
    bool writing_;
    std::shared_ptr<PosixFiles::State> state_;
    std::vector<char> held_;                     // written by the caller, not yet given on
    std::shared_ptr<WriteBehind::File> queued_;  // made with the first full block
    bool failed_ = false;                        // bytes were lost: the file fails from then on
    HostFailure failure_;
};

}  // namespace

PosixFiles::PosixFiles(std::string root, LeadByteTest isLead)
    : paths_(std::move(root), isLead), isLead_(isLead), state_(std::make_shared<State>()) {}

PosixFiles::~PosixFiles() = default;

int PosixFiles::Place::NoFollowAt() const { return confined ? AT_SYMLINK_NOFOLLOW : 0; }

int PosixFiles::Place::NoFollowOpen() const { return confined ? O_NOFOLLOW : 0; }

bool PosixFiles::RefuseLinksBelow(const Text& folder) {
    std::optional<MappedPath> resolved = Resolve(folder);
    if (!resolved) return Fail(kErrorInvalidName);
    std::string posix = resolved->posix;
    while (posix.size() > 1 && posix.back() == '/') posix.pop_back();
    // Followed: the folder itself may be reached through links.
    UniqueFd fd(::open(posix.c_str(), kLevelFlags & ~O_NOFOLLOW));
    if (!fd.Valid()) return Fail(WindowsErrorOf(errno), errno);
    for (ConfinedFolder& known : confined_) {
        if (known.posix == posix) {
            known.fd = std::move(fd);
            return true;
        }
    }
    confined_.push_back(ConfinedFolder{std::move(posix), std::move(fd)});
    return true;
}

bool PosixFiles::IsRegularFile(const std::string& posix) {
    struct stat info;
    return StatPath(posix, info) && S_ISREG(info.st_mode);
}

bool PosixFiles::IsFolder(const std::string& posix) {
    struct stat info;
    return StatPath(posix, info) && S_ISDIR(info.st_mode);
}

bool PosixFiles::Fail(uint32_t windowsCode, int posixError) {
    lastFailure_ = FailureOf(windowsCode, posixError);
    return false;
}

bool PosixFiles::FailAtLink(const Text& where) {
    lastFailure_ = FailureOf(kErrorStoppedOnSymlink, ELOOP);
    lastFailure_.where = where;
    return false;
}

bool PosixFiles::Reach(const MappedPath& path, Place& place) {
    const ConfinedFolder* deepest = nullptr;
    for (const ConfinedFolder& folder : confined_) {
        if (IsBelow(path.posix, folder.posix) &&
            (deepest == nullptr || folder.posix.size() > deepest->posix.size())) {
            deepest = &folder;
        }
    }
    if (deepest == nullptr) {
        place.folder = AT_FDCWD;
        place.name = path.posix;
        place.confined = false;
        return true;
    }
    const size_t levels = LevelsBelow(path.posix, deepest->posix);
    if (levels == 0 || levels > path.parts.size()) return Fail(kErrorPathNotFound);
    place.confined = true;
    int current = deepest->fd.Get();
    for (size_t i = path.parts.size() - levels; i + 1 < path.parts.size(); ++i) {
        const char* level = path.parts[i].c_str();
        UniqueFd next(::openat(current, level, kLevelFlags));
        if (!next.Valid()) {
            const int error = errno;
            // O_NOFOLLOW with O_DIRECTORY answers a link with either error.
            struct stat info;
            if ((error == ELOOP || error == ENOTDIR) &&
                ::fstatat(current, level, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(info.st_mode)) {
                return FailAtLink(LevelPath(path, i));
            }
            return Fail(WindowsErrorOf(error), error);
        }
        place.held = std::move(next);
        current = place.held.Get();
    }
    place.folder = current;
    place.name = path.parts.back();
    return true;
}

bool PosixFiles::StatAt(const Place& place, struct stat& info) const {
    return ::fstatat(place.folder, place.name.c_str(), &info, place.NoFollowAt()) == 0;
}

std::optional<MappedPath> PosixFiles::Resolve(const Text& path) const {
    std::optional<std::pair<Text, MappedPath>> memo;
    memo.swap(justResolved_);
    if (memo && memo->first == path) return std::move(memo->second);
    return paths_.Resolve(path);
}

std::optional<MappedPath> PosixFiles::ResolveNewFile(const Text& path) const {
    std::optional<MappedPath> resolved = Resolve(path);
    if (!resolved || resolved->IsDriveRoot() || resolved->trailingSeparator) return std::nullopt;
    for (const std::string& part : resolved->parts) {
        if (IsRefusedName(part, isLead_)) return std::nullopt;
    }
    return resolved;
}

uint32_t PosixFiles::AttributesOf(const Text& path) {
    std::optional<MappedPath> resolved = Resolve(path);
    struct stat info;
    if (!resolved || !StatPath(resolved->posix, info)) return kNoFileAttributes;
    return StoredAttributes(resolved->posix, info.st_mode);
}

uint32_t PosixFiles::StoredAttributes(const std::string& posix, uint32_t mode) const {
    auto stored = state_->attributes.find(posix);
    if (stored != state_->attributes.end()) return stored->second;
    return S_ISDIR(mode) ? kFileAttributeDirectory : kFileAttributeNormal;
}

FileTimes PosixFiles::TimesOf(const Text& path) {
    std::string posix = PosixPath(path);
    auto found = state_->times.find(posix);
    return found == state_->times.end() ? FileTimes{} : found->second;
}

std::string PosixFiles::PosixPath(const Text& path) const {
    std::optional<MappedPath> resolved = Resolve(path);
    return resolved ? resolved->posix : std::string();
}

Text PosixFiles::FullPath(const Text& path) const {
    std::optional<MappedPath> resolved = Resolve(path);
    if (!resolved) return Text();
    if (resolved->trailingSeparator && !resolved->IsDriveRoot()) {
        return JoinTexts(resolved->windows, "\\");
    }
    return resolved->windows;
}

bool PosixFiles::MayReplace(const MappedPath& path, const Place& place, uint32_t newAttributes) {
    struct stat info;
    if (path.knownMissing || !StatAt(place, info)) return true;
    if (place.confined && S_ISLNK(info.st_mode)) return FailAtLink(path.windows);
    if (S_ISDIR(info.st_mode)) return Fail(kErrorAccessDenied);
    auto stored = state_->attributes.find(path.posix);
    uint32_t old = stored == state_->attributes.end() ? kFileAttributeNormal : stored->second;
    if ((old & kFileAttributeReadOnly) != 0) return Fail(kErrorAccessDenied);
    uint32_t guarded = old & (kFileAttributeHidden | kFileAttributeSystem);
    return (newAttributes & guarded) == guarded || Fail(kErrorAccessDenied);
}

bool PosixFiles::FileExists(const Text& path) {
    std::optional<MappedPath> resolved = Resolve(path);
    if (!resolved || resolved->IsDriveRoot() || resolved->trailingSeparator) return false;
    for (size_t i = 0; i + 1 < resolved->parts.size(); ++i) {
        if (HasWildcard(resolved->parts[i])) return false;
    }
    Announce("FileExists", path);
    // A question: it leaves the last call's failure as it was.
    const HostFailure before = lastFailure_;
    Place place;
    const bool reached = Reach(*resolved, place);
    lastFailure_ = before;
    if (!reached) return false;
    if (!HasWildcard(resolved->LastPart())) {
        // The entry itself, a link too: FindFirstFile on a symbolic link tells of the link,
        // not its target ("Symbolic Link Effects on File Systems Functions", Win32 docs).
        struct stat info;
        return ::fstatat(place.folder, place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    }
    UniqueFd listing(place.confined ? ::openat(place.folder, ".", kListFlags)
                                    : ::open(resolved->ParentPosix().c_str(), kListFlags));
    if (!listing.Valid()) return false;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing.Get()), ::closedir);
    if (!dir) return false;
    listing.Release();
    // Below a drive root, Windows lists "." and ".." too, so a pattern matching them
    // finds an entry even in an empty folder.
    bool listDots = resolved->parts.size() > 1;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (!listDots && (name == "." || name == "..")) continue;
        if (MatchesWildcard(resolved->LastPart(), name, isLead_)) return true;
    }
    return false;
}

bool PosixFiles::WriteBytesToFile(const Text& path, const ByteBlock& bytes) {
    std::unique_ptr<HostFile> file = CreateFileForWriting(path, kFileAttributeNormal);
    if (!file) return false;
    if (file->Write(bytes.data(), bytes.size()) != bytes.size() || !file->Finish()) {
        lastFailure_ = file->Failure();
        if (lastFailure_.kind == FailureKind::None) return Fail(kErrorWriteFault);
        return false;
    }
    return true;
}

bool PosixFiles::RemoveFile(const Text& path) {
    std::optional<MappedPath> resolved = Resolve(path);
    if (!resolved || resolved->trailingSeparator) return Fail(kErrorInvalidName);
    Announce("RemoveFile", path);
    Place place;
    if (!Reach(*resolved, place)) return false;
    struct stat info;
    if (!StatAt(place, info)) return Fail(kErrorFileNotFound);
    if (place.confined && S_ISLNK(info.st_mode)) return FailAtLink(resolved->windows);
    if (!S_ISREG(info.st_mode)) {
        return Fail(S_ISDIR(info.st_mode) ? kErrorAccessDenied : kErrorFileNotFound);
    }
    if (IsHeld(resolved->posix)) return Fail(kErrorSharingViolation);
    if ((StoredAttributes(resolved->posix, info.st_mode) & kFileAttributeReadOnly) != 0) {
        return Fail(kErrorAccessDenied);
    }
    if (::unlinkat(place.folder, place.name.c_str(), 0) != 0) {
        return Fail(WindowsErrorOf(errno), errno);
    }
    state_->attributes.erase(resolved->posix);
    state_->times.erase(resolved->posix);
    Succeed();
    return true;
}

bool PosixFiles::CreateFolder(const Text& path) {
    // CreateDirectory accepts a trailing backslash.
    std::optional<MappedPath> resolved = Resolve(path);
    if (!resolved || resolved->IsDriveRoot()) return Fail(kErrorInvalidName);
    for (const std::string& part : resolved->parts) {
        if (IsRefusedName(part, isLead_)) return Fail(kErrorInvalidName);
    }
    Announce("CreateFolder", path);
    Place place;
    if (!Reach(*resolved, place)) return false;
    if (::mkdirat(place.folder, place.name.c_str(), 0755) != 0) {
        const int error = errno;
        // A link in the folder's place is no folder of the target's, whatever it leads to.
        struct stat info;
        if (error == EEXIST && place.confined && StatAt(place, info) && S_ISLNK(info.st_mode)) {
            return FailAtLink(resolved->windows);
        }
        return Fail(WindowsErrorOf(error), error);
    }
    Succeed();
    return true;
}

bool PosixFiles::RemoveFolder(const Text& path) {
    // RemoveDirectory accepts a trailing backslash; a drive root is never removed.
    std::optional<MappedPath> resolved = Resolve(path);
    if (!resolved) return Fail(kErrorInvalidName);
    if (resolved->IsDriveRoot()) return Fail(kErrorAccessDenied);
    Announce("RemoveFolder", path);
    Place place;
    if (!Reach(*resolved, place)) return false;
    struct stat info;
    if (!StatAt(place, info)) {
        // Below a confined folder the walk has opened the level above: a folder.
        const bool parentThere = place.confined || IsFolder(resolved->ParentPosix());
        return Fail(parentThere ? kErrorFileNotFound : kErrorPathNotFound);
    }
    if (place.confined && S_ISLNK(info.st_mode)) return FailAtLink(resolved->windows);
    if (!S_ISDIR(info.st_mode)) return Fail(kErrorDirectory);
    if (IsHeld(resolved->posix)) return Fail(kErrorSharingViolation);
    if (SameNameIgnoringCase(resolved->windows.view(), paths_.CurrentFolder().view(), isLead_)) {
        return Fail(kErrorSharingViolation);
    }
    if ((StoredAttributes(resolved->posix, info.st_mode) & kFileAttributeReadOnly) != 0) {
        return Fail(kErrorAccessDenied);
    }
    if (::unlinkat(place.folder, place.name.c_str(), AT_REMOVEDIR) != 0) {
        const int error = errno;
        return Fail(error == ENOTEMPTY || error == EEXIST ? kErrorDirNotEmpty : WindowsErrorOf(error),
                    error);
    }
    state_->attributes.erase(resolved->posix);
    state_->times.erase(resolved->posix);
    Succeed();
    return true;
}

bool PosixFiles::SetFileAttributesOf(const Text& path, uint32_t attributes) {
    std::optional<MappedPath> resolved = Resolve(path);
    if (!resolved || resolved->IsDriveRoot()) return Fail(kErrorInvalidName);
    Announce("SetFileAttributesOf", path);
    if (resolved->knownMissing) {
        justResolved_.emplace(path, std::move(*resolved));
        return Fail(kErrorFileNotFound);
    }
    Place place;
    if (!Reach(*resolved, place)) return false;
    struct stat info;
    if (resolved->knownMode && !place.confined) {
        info.st_mode = *resolved->knownMode;
    } else if (!StatAt(place, info)) {
        return Fail(kErrorFileNotFound);
    }
    if (place.confined && S_ISLNK(info.st_mode)) return FailAtLink(resolved->windows);
    if (S_ISDIR(info.st_mode)) attributes |= kFileAttributeDirectory;
    state_->attributes[resolved->posix] = attributes;
    Succeed();
    return true;
}

std::unique_ptr<HostFile> PosixFiles::OpenFileForReading(const Text& path) {
    std::optional<MappedPath> resolved = Resolve(path);
    if (!resolved || resolved->trailingSeparator) {
        Fail(kErrorInvalidName);
        return nullptr;
    }
    Announce("OpenFileForReading", path);
    Place place;
    if (!Reach(*resolved, place)) return nullptr;
    struct stat info;
    if (!StatAt(place, info)) {
        Fail(kErrorFileNotFound);
        return nullptr;
    }
    if (place.confined && S_ISLNK(info.st_mode)) {
        FailAtLink(resolved->windows);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        Fail(S_ISDIR(info.st_mode) ? kErrorAccessDenied : kErrorFileNotFound);
        return nullptr;
    }
    if (IsHeld(resolved->posix)) {
        Fail(kErrorSharingViolation);
        return nullptr;
    }
    UniqueFd fd(::openat(place.folder, place.name.c_str(),
                         O_RDONLY | O_CLOEXEC | O_NONBLOCK | place.NoFollowOpen()));
    if (!fd.Valid()) {
        const int error = errno;
        if (error == ELOOP && place.confined) {
            FailAtLink(resolved->windows);
        } else {
            Fail(WindowsErrorOf(error), error);
        }
        return nullptr;
    }
    // What was opened, not what was looked at a moment before.
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        Fail(kErrorAccessDenied);
        return nullptr;
    }
    ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    Succeed();
    return std::make_unique<PosixFile>(fd.Release(), resolved->posix, false, state_);
}

std::unique_ptr<HostFile> PosixFiles::CreateFileForWriting(const Text& path, uint32_t attributes) {
    std::optional<MappedPath> resolved = ResolveNewFile(path);
    if (!resolved) {
        Fail(kErrorInvalidName);
        return nullptr;
    }
    Announce("CreateFileForWriting", path);
    Place place;
    if (!Reach(*resolved, place)) return nullptr;
    // Below a confined folder the walk has opened the level above.
    if (!place.confined && !(resolved->parentIsFolder || IsFolder(resolved->ParentPosix()))) {
        Fail(kErrorPathNotFound);
        return nullptr;
    }
    if (IsHeld(resolved->posix)) {
        Fail(kErrorSharingViolation);
        return nullptr;
    }
    if (!MayReplace(*resolved, place, attributes)) return nullptr;
    // A link that takes the file's place after the look is refused by O_NOFOLLOW.
    UniqueFd fd(::openat(place.folder, place.name.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | place.NoFollowOpen(), 0644));
    if (!fd.Valid()) {
        const int error = errno;
        if (error == ELOOP && place.confined) {
            FailAtLink(resolved->windows);
        } else {
            Fail(WindowsErrorOf(error), error);
        }
        return nullptr;
    }
    Succeed();
    state_->attributes[resolved->posix] = attributes == 0 ? kFileAttributeNormal : attributes;
    state_->times.erase(resolved->posix);
    auto file = std::make_unique<PosixFile>(fd.Release(), resolved->posix, true, state_);
    // Opened for writing, so no folder.
    resolved->knownMissing = false;
    resolved->knownMode = S_IFREG | 0644;
    justResolved_.emplace(path, std::move(*resolved));
    return file;
}

bool PosixFiles::RenameFile(const Text& from, const Text& to, bool replace) {
    std::optional<MappedPath> source = Resolve(from);
    if (!source || source->IsDriveRoot() || source->trailingSeparator) {
        return Fail(kErrorInvalidName);
    }
    std::optional<MappedPath> target = ResolveNewFile(to);
    if (!target) return Fail(kErrorInvalidName);
    // Without MOVEFILE_COPY_ALLOWED, MoveFileEx moves nothing to another drive ("MoveFileEx
    // function", Win32 docs); and a move to another folder is no rename in place.
    if (source->drive != target->drive) return Fail(kErrorNotSameDevice);
    if (!SameFolder(*source, *target, isLead_)) return Fail(kErrorInvalidParameter);
    Announce("RenameFile", from);
    Place place;
    if (!Reach(*source, place)) return false;
    struct stat fromInfo;
    if (!StatAt(place, fromInfo)) {
        // Below a confined folder the walk has opened the level above: a folder.
        const bool parentThere = place.confined || IsFolder(source->ParentPosix());
        return Fail(parentThere ? kErrorFileNotFound : kErrorPathNotFound);
    }
    if (place.confined && S_ISLNK(fromInfo.st_mode)) return FailAtLink(source->windows);

    // The new name is relative to the level the walk opened, or a whole path elsewhere.
    std::string newPosix = target->posix;
    if (newPosix == source->posix) {
        // The same entry: a new spelling of its name, as the caller wrote it, or nothing.
        const std::string written(FileNamePart(to.view(), isLead_));
        if (written == source->LastPart() ||
            !SameNameIgnoringCase(written, source->LastPart(), isLead_)) {
            if (IsHeld(source->posix)) return Fail(kErrorSharingViolation);
            Succeed();
            return true;
        }
        newPosix = source->ParentPosix() + "/" + written;
        target->parts.back() = written;
        target->posix = newPosix;
    }
    const std::string newName = place.confined ? target->parts.back() : newPosix;
    struct stat toInfo;
    const bool taken = ::fstatat(place.folder, newName.c_str(), &toInfo, place.NoFollowAt()) == 0;
    if (!MayRename(*source, fromInfo.st_mode, *target, taken ? &toInfo : nullptr, place.confined,
                   replace)) {
        return false;
    }
    // A folder never replaces anything; a name taken since the look is the system's to
    // refuse, in the rename itself.
    const bool mayReplace = replace && !S_ISDIR(fromInfo.st_mode);
    if (!RenameIn(place.folder, place.name, newName, mayReplace ? 0 : RENAME_NOREPLACE)) {
        const int error = errno;
        if (error == EEXIST || error == ENOTEMPTY) {
            return Fail(replace ? kErrorAccessDenied : kErrorAlreadyExists, error);
        }
        if (error == ENOENT && place.confined) return Fail(kErrorFileNotFound, error);
        return Fail(WindowsErrorOf(error), error);
    }
    MoveKeptState(source->posix, newPosix);
    Succeed();
    return true;
}

bool PosixFiles::MayRename(const MappedPath& from, uint32_t fromMode, const MappedPath& to,
                           const struct stat* toInfo, bool confined, bool replace) {
    if (IsHeld(from.posix)) return Fail(kErrorSharingViolation);
    if (S_ISDIR(fromMode)) {
        // The current folder is held open, as Windows holds a process's own.
        const std::string_view current = paths_.CurrentFolder().view();
        const std::string_view folder = from.windows.view();
        if (current.size() >= folder.size() &&
            SameNameIgnoringCase(current.substr(0, folder.size()), folder, isLead_) &&
            (current.size() == folder.size() || current[folder.size()] == '\\')) {
            return Fail(kErrorSharingViolation);
        }
    }
    if (toInfo == nullptr) return true;
    if (confined && S_ISLNK(toInfo->st_mode)) return FailAtLink(to.windows);
    if (!replace) return Fail(kErrorAlreadyExists);
    // MOVEFILE_REPLACE_EXISTING replaces no folder and puts none in a file's place.
    if (S_ISDIR(toInfo->st_mode) || S_ISDIR(fromMode)) return Fail(kErrorAccessDenied);
    if ((StoredAttributes(to.posix, toInfo->st_mode) & kFileAttributeReadOnly) != 0) {
        return Fail(kErrorAccessDenied);
    }
    if (IsHeld(to.posix)) return Fail(kErrorSharingViolation);
    return true;
}

void PosixFiles::MoveKeptState(const std::string& from, const std::string& to) {
    MoveEntries(state_->attributes, from, to);
    MoveEntries(state_->times, from, to);
}

std::optional<uint64_t> PosixFiles::FreeBytesAt(const Text& path) {
    std::optional<MappedPath> resolved = Resolve(path);
    if (!resolved) return std::nullopt;
    std::string drive = paths_.DriveFolder(resolved->drive);
    while (drive.size() > 1 && drive.back() == '/') drive.pop_back();
    std::string posix = resolved->posix;
    while (posix.size() > 1 && posix.back() == '/') posix.pop_back();
    // Up to the drive's own folder, never above it: a drive that is not there has no space.
    for (;;) {
        struct statvfs volume;
        if (::statvfs(posix.c_str(), &volume) == 0) {
            return static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;
        }
        if ((errno != ENOENT && errno != ENOTDIR) || !IsBelow(posix, drive)) return std::nullopt;
        const size_t slash = posix.find_last_of('/');
        posix = slash == 0 ? "/" : posix.substr(0, slash);
    }
}

bool PosixFiles::FlushVolumeOf(const Text& path) {
    std::optional<MappedPath> resolved = Resolve(path);
    if (!resolved) return false;
    std::string posix = resolved->posix;
    while (posix.size() > 1 && posix.back() == '/') posix.pop_back();
    for (;;) {
        const UniqueFd folder(::open(posix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.Valid()) return ::syncfs(folder.Get()) == 0;
        if (errno != ENOENT && errno != ENOTDIR) return false;
        const size_t slash = posix.find_last_of('/');
        if (slash == std::string::npos || posix == "/") return false;
        posix = slash == 0 ? "/" : posix.substr(0, slash);
    }
}

std::shared_ptr<FileImage> PosixFiles::OpenImage(const Text& path) {
    std::optional<MappedPath> resolved = Resolve(path);
    if (!resolved || IsHeld(resolved->posix)) return nullptr;
    Announce("OpenImage", path);
    const HostFailure before = lastFailure_;
    Place place;
    const bool reached = Reach(*resolved, place);
    lastFailure_ = before;
    if (!reached) return nullptr;
    const int fd =
        ::openat(place.folder, place.name.c_str(), O_RDONLY | O_CLOEXEC | place.NoFollowOpen());
    if (fd < 0) return nullptr;
    std::shared_ptr<PosixFileImage> image = PosixFileImage::Adopt(fd);
    if (image == nullptr || image->Size() == 0) return nullptr;
    return image;
}

}  // namespace setup
