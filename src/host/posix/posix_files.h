// Windows files over a POSIX file system: the file calls of the Host interface with the
// Windows rules the installer and the extraction depend on, on this machine's files. It is
// the file layer of mksetup on Linux (tools/mksetup/platform/tool_host.h) and of the tests'
// simulated Windows (tests/support/sim/sim_host.h).
//
// Paths are Windows paths mapped by a DriveMap (drive_map.h). The rules kept: FileExists
// as FindFirstFile (folders count, wildcards match, a drive root or a trailing "\\" is
// false), no folder created by a write, names Windows refuses are refused, a read-only file
// can be neither replaced nor removed, a hidden or system file is not replaced by a file
// created without those attributes, and a file open for writing (no sharing) cannot be
// opened again. Every file call leaves its cause for LastFailure: the Windows error code
// for it and the system's words (strerror) where the system refused.
//
// Attributes and times given are kept beside the files (POSIX has no place for them).
//
// Below a folder given to RefuseLinksBelow, names are still looked up by path (to find the
// spelling a case-blind name has on disk), but nothing is opened, created or removed by
// path: each level is opened from the descriptor of the one above, starting from the
// folder's own descriptor kept since, and the last operation is made relative to the
// level that holds its name. A level swapped for a link after its name was looked up is
// refused by O_NOFOLLOW; a level moved away once opened takes the call along, as a
// handle on Windows does.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/posix/drive_map.h"
#include "host/posix/unique_fd.h"

namespace setup {

class WriteBehind;

// Windows file attribute values the file layer acts on.
inline constexpr uint32_t kFileAttributeReadOnly = 0x1;
inline constexpr uint32_t kFileAttributeHidden = 0x2;
inline constexpr uint32_t kFileAttributeSystem = 0x4;
inline constexpr uint32_t kFileAttributeDirectory = 0x10;
inline constexpr uint32_t kFileAttributeNormal = 0x80;
inline constexpr uint32_t kNoFileAttributes = 0xFFFFFFFFu;

struct FileTimes {
    FileTime creation = 0, access = 0, modification = 0;
};

class PosixFiles {
  public:
    // Drive X is the folder <root>/X unless mapped elsewhere; nothing is created.
    explicit PosixFiles(std::string root, LeadByteTest isLead);
    ~PosixFiles();
    PosixFiles(const PosixFiles&) = delete;
    PosixFiles& operator=(const PosixFiles&) = delete;

    // ---- Set-up ----
    void MapDrive(char letter, std::string posixFolder) {
        justResolved_.reset();
        paths_.MapDrive(letter, std::move(posixFolder));
    }
    // drive_map.h.
    void MapDriveWhile(char letter, std::string posixFolder, std::function<bool()> seen) {
        justResolved_.reset();
        paths_.MapDriveWhile(letter, std::move(posixFolder), std::move(seen));
    }
    bool MapShare(const Text& unc, std::string posixFolder) {
        justResolved_.reset();
        return paths_.MapShare(unc, std::move(posixFolder));
    }
    std::string DriveFolder(char letter) const { return paths_.DriveFolder(letter); }
    bool SetCurrentFolder(const Text& path) {
        justResolved_.reset();
        return paths_.SetCurrentFolder(path);
    }
    void SetLeadByteTest(LeadByteTest isLead) {
        justResolved_.reset();
        isLead_ = isLead;
        paths_.SetLeadByteTest(isLead);
    }
    LeadByteTest LeadTest() const { return isLead_; }
    // Whether another program holds the file at a POSIX path (opening or removing it fails
    // with a sharing violation); by default none.
    void SetHeldTest(std::function<bool(const std::string& posix)> isHeld) {
        isHeld_ = std::move(isHeld);
    }
    // Host::RefuseLinksBelow: every file call on a path below the folder (a Windows path;
    // the folder itself may be reached through links) walks from a descriptor on the folder
    // opened now, and a symbolic link at any level below it, the last included, fails the
    // call with ERROR_STOPPED_ON_SYMLINK, LastFailure().where naming that level. Several
    // folders may be given; a path goes by the deepest that holds it. False (nothing
    // changed) when the folder can't be opened.
    bool RefuseLinksBelow(const Text& folder);
    // Runs hook(call, path) in every file call once the path's names are looked up, before
    // anything is opened: a test changes the files there, between the look-up and the use,
    // or between one call and the next. WriteBytesToFile runs it as the
    // "CreateFileForWriting" it makes. Empty: none.
    void OnFileCall(std::function<void(const char* call, const Text& path)> hook) {
        onFileCall_ = std::move(hook);
    }

    // ---- The Host's file calls ----
    bool FileExists(const Text& path);
    bool WriteBytesToFile(const Text& path, const ByteBlock& bytes);
    bool RemoveFile(const Text& path);
    bool CreateFolder(const Text& path);
    // RemoveDirectory: an empty folder only (ERROR_DIR_NOT_EMPTY otherwise), not a
    // read-only one, nor the current folder (in use, as Windows answers), nor a file.
    bool RemoveFolder(const Text& path);
    bool SetFileAttributesOf(const Text& path, uint32_t attributes);
    Text GetCurrentFolder() const { return paths_.CurrentFolder(); }
    std::unique_ptr<HostFile> OpenFileForReading(const Text& path);
    std::unique_ptr<HostFile> CreateFileForWriting(const Text& path, uint32_t attributes);
    // MoveFileEx without copying, within one folder: a file or folder at `from` takes the
    // name `to`, replacing a file there when `replace` (not a folder, a read-only file nor
    // one held). Names in two folders are refused (ERROR_NOT_SAME_DEVICE across drives,
    // else ERROR_INVALID_PARAMETER), and without `replace` a name taken fails with
    // ERROR_ALREADY_EXISTS, decided by the system in the rename itself. A held or open
    // `from` is a sharing violation; a read-only one is renamed. The attributes and times
    // kept go with it. Below a confined folder the rename is made relative to the level
    // that holds both names, and a link at either name is refused.
    bool RenameFile(const Text& from, const Text& to, bool replace);
    // GetDiskFreeSpaceEx's bytes available to the caller, of the nearest folder at or above
    // the path that exists; empty when none can be mapped or asked.
    std::optional<uint64_t> FreeBytesAt(const Text& path);
    // Host::FlushVolumeOf: syncfs on the file system of the nearest folder at or above path
    // (every file of this layer writes out what it holds before it is closed).
    bool FlushVolumeOf(const Text& path);
    // The file as a FileImage; null when it can't be read, is empty, held or open for
    // writing.
    std::shared_ptr<FileImage> OpenImage(const Text& path);
    const HostFailure& LastFailure() const { return lastFailure_; }

    // ---- Questions ----
    // Attributes as Windows would report them; kNoFileAttributes when nothing is there.
    uint32_t AttributesOf(const Text& path);
    // Times set through HostFile::SetTimes; empty record when never set.
    FileTimes TimesOf(const Text& path);
    // Where a Windows path lives on the POSIX side; empty when it cannot be mapped.
    std::string PosixPath(const Text& path) const;
    // GetFullPathName: the canonical Windows form; empty when it cannot be mapped.
    Text FullPath(const Text& path) const;
    std::optional<MappedPath> Resolve(const Text& path) const;
    static bool IsRegularFile(const std::string& posix);
    static bool IsFolder(const std::string& posix);

    // Records the failure of a call with the Windows error code it gives and, when the
    // system refused, its errno; false.
    bool Fail(uint32_t windowsCode, int posixError = 0);
    // Records a symbolic link refused at `where` (a Windows path); false.
    bool FailAtLink(const Text& where);
    // Records a failure made up by the caller (a test's full disk); false.
    bool FailWith(HostFailure failure) {
        lastFailure_ = std::move(failure);
        return false;
    }
    void Succeed() { lastFailure_ = {}; }

    // Shared with the open files, which need the bookkeeping.
    struct State {
        std::map<std::string, uint32_t> attributes;  // posix path -> attributes
        std::map<std::string, FileTimes> times;      // posix path -> times set
        std::set<std::string> openForWriting;        // posix paths open without sharing
        std::shared_ptr<WriteBehind> writer;         // made with the first file written
    };

  private:
    // A path that names a new file: mappable, not a root, no trailing "\\", a valid name.
    std::optional<MappedPath> ResolveNewFile(const Text& path) const;
    bool IsHeld(const std::string& posix) const {
        return (isHeld_ && isHeld_(posix)) || state_->openForWriting.count(posix) != 0;
    }
    // Whether the existing `from` (of mode fromMode) may take the name `to`, where toInfo
    // tells what is there (null: nothing); false with the failure recorded.
    bool MayRename(const MappedPath& from, uint32_t fromMode, const MappedPath& to,
                   const struct stat* toInfo, bool confined, bool replace);
    // Moves the attributes and times kept for `from` (and below it) to `to`, dropping
    // those of what `to` named.
    void MoveKeptState(const std::string& from, const std::string& to);
    // Where the last operation of a call on a path is made: below a folder given to
    // RefuseLinksBelow, the name of the last level relative to the open level above it;
    // elsewhere the whole POSIX path relative to the current directory (links followed).
    struct Place {
        UniqueFd held;    // the level above, when opened for the call
        int folder = -1;  // the descriptor the name is relative to (AT_FDCWD elsewhere)
        std::string name;
        bool confined = false;
        int NoFollowAt() const;    // AT_SYMLINK_NOFOLLOW when confined
        int NoFollowOpen() const;  // O_NOFOLLOW when confined
    };
    // Opens every level of path between the deepest folder given to RefuseLinksBelow that
    // holds it and its last part, each from the one above; false (and the failure recorded,
    // a link as ERROR_STOPPED_ON_SYMLINK) when a level can't be opened.
    bool Reach(const MappedPath& path, Place& place);
    // fstatat of the place's name, links followed only where not confined.
    bool StatAt(const Place& place, struct stat& info) const;
    // Whether a file may be created at the path (replacing what is there) with attributes;
    // false with the failure recorded.
    bool MayReplace(const MappedPath& path, const Place& place, uint32_t newAttributes);
    // The attributes kept for posix, else those of a plain file or folder of that mode.
    uint32_t StoredAttributes(const std::string& posix, uint32_t mode) const;
    // Runs the test's hook, if any.
    void Announce(const char* call, const Text& path) {
        if (onFileCall_) onFileCall_(call, path);
    }

    struct ConfinedFolder {
        std::string posix;  // as paths below it resolve, no trailing "/" (but for "/")
        UniqueFd fd;
    };

    DriveMap paths_;
    LeadByteTest isLead_;
    // What the last call learnt of a path, for the next call only: making a file is
    // commonly preceded by clearing the attributes of what may be there (found missing),
    // and followed by setting those of the file made.
    mutable std::optional<std::pair<Text, MappedPath>> justResolved_;
    std::shared_ptr<State> state_;
    std::function<bool(const std::string&)> isHeld_;
    std::vector<ConfinedFolder> confined_;
    std::function<void(const char*, const Text&)> onFileCall_;
    HostFailure lastFailure_;
};

}  // namespace setup
