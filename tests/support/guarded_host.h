// The tests' one fault-injecting Host wrapper, for hostile-input and fault tests: it keeps
// every write inside one folder, caps the bytes written, records what was written (and the
// size of every write), and fails chosen operations the way a real system fails them (disk
// full, access denied, a file held by another program, a read that fails).
//
// Writes outside the allowed folder are refused and recorded, so a test (or a fuzz
// target) can tell that the code under test tried to leave its folder even though nothing
// reached the disk.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/forwarding_host.h"

namespace setup::testing {

// The path with "/" as "\\", "." levels dropped and ".." levels applied, in upper case
// (ASCII letters only, as Windows compares names). Lead bytes of code page 936 keep their
// second byte, so a 0x5C there is no separator.
std::string NormalisedWindowsPath(const std::string& path);

// Whether path lies at or below folder (both as the code under test gives them).
bool IsWithinFolder(const std::string& path, const std::string& folder);

class GuardedHost final : public ForwardingHost {
  public:
    explicit GuardedHost(Host& inner) : ForwardingHost(inner) {}

    // ---- Rules ----
    // Files and folders may be created, written, removed or changed only at or below this
    // folder; empty allows everything.
    std::string allowedFolder;
    // A second folder writes may go to (an installer's log in the temporary folder); empty:
    // none.
    std::string logFolder;
    // Writes fail (as on a full disk) once this many bytes were written in all; -1: never.
    int64_t diskFreeBytes = -1;
    // False: written bytes are counted (and fill the disk) but not kept, so a test can
    // extract gigabytes of zeros without the disk space.
    bool keepWrites = true;
    // The n-th CreateFileForWriting (from 1) fails, as for access denied; 0: none.
    int failCreateFileNumber = 0;
    // Paths (normalised) on which the operation fails.
    std::set<std::string> deniedFiles;    // CreateFileForWriting, WriteBytesToFile and
                                          // RenameFile (either name)
    std::set<std::string> deniedFolders;  // CreateFolder
    std::set<std::string> heldFiles;      // OpenFileForReading: a sharing violation
    std::set<std::string> undeletable;    // RemoveFile, RemoveFolder and both removals at
                                          // restart: access denied
    bool failShortcuts = false;           // CreateShortcut fails, writing nothing
    // Writes to a file (normalised path) fail once this many bytes are in it: the part that
    // fits is written.
    std::map<std::string, int64_t> failWritesAfter;
    // Reads of any file opened through this host fail after this many succeeded; -1: never.
    int64_t failReadsAfter = -1;
    // Called for every create, write, remove or attribute change with the path given.
    std::function<void(const std::string& operation, const Text& path)> onChange;

    // ---- What happened ----
    std::vector<std::string> escapes;             // "operation path" outside allowedFolder
    std::map<std::string, int64_t> bytesWritten;  // normalised path -> bytes
    std::map<std::string, std::vector<int64_t>> writeSizes;  // normalised path -> each Write
    int64_t readsSeen = 0;                        // Read calls on files opened here
    int64_t totalBytesWritten = 0;
    int filesCreated = 0;
    bool diskFilled = false;

    // ---- Host ----
    bool CreateShortcut(const Text& l, const Text& t, const Text& d, const Text& f) override;
    bool WriteBytesToFile(const Text& path, const ByteBlock& bytes) override;
    bool RemoveFile(const Text& path) override;
    bool CreateFolder(const Text& path) override;
    bool RemoveFolder(const Text& path) override;
    bool SetFileAttributesOf(const Text& path, uint32_t attributes) override;
    std::unique_ptr<HostFile> OpenFileForReading(const Text& path) override;
    std::unique_ptr<HostFile> CreateFileForWriting(const Text& path, uint32_t attributes) override;
    // A failure of the rules above as Windows would report it, else the inner host's.
    HostFailure LastFailure() const override {
        return ownFailure_.kind != FailureKind::None ? ownFailure_ : Inner().LastFailure();
    }
    bool RemoveFileAtRestart(const Text& path) override;
    bool RemoveFolderAtRestart(const Text& path) override;
    // Both names must be allowed; onChange sees "rename" with the name renamed.
    bool RenameFile(const Text& from, const Text& to, bool replace) override;

    // Bytes a write of `count` may still put on the disk (count when the disk is not full).
    int64_t RoomFor(int64_t count) const;
    void NoteWritten(const std::string& path, int64_t count);

  private:
    // False (and recorded) when the change is outside allowedFolder.
    bool Allowed(const char* operation, const Text& path);
    // Records a failure of the rules (a Windows error code); false.
    bool Refuse(FailureKind kind, uint32_t code);

    HostFailure ownFailure_;  // kind None when the last call's answer was the inner host's
};

}  // namespace setup::testing
