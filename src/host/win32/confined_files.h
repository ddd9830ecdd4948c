// File calls below folders given to Host::RefuseLinksBelow.
//
// An elevated installation writes into folders that other users may write too. Had the host
// handed such a path to CreateFileW or DeleteFileW, a junction planted on the way between two
// calls would have carried the write or the removal anywhere on the machine. Below a confined
// folder nothing is resolved by path: each level is opened relative to the handle of the one
// above it, starting from a handle on the folder kept since it was confined, and a level that
// is a reparse point stops the call. Files and folders are removed through their own handles.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "host/win32/win32_handles.h"

namespace setup {

// The full path in the plain form ("\\?\" taken off), as GetFullPathNameW makes it: "/"
// becomes "\\", "." and ".." are applied. Empty when it can't be made.
std::wstring FullPath(const std::wstring& path);
// The form the wide file functions take a full path of any length in: "\\?\" in front of
// one too long for the plain form.
std::wstring LongForm(const std::wstring& full);

// How a call below a confined folder ended: error 0 when it succeeded, otherwise the Windows
// error code; with kErrorStoppedOnSymlink, `where` is the full path of the reparse point.
struct ConfinedOutcome {
    DWORD error = ERROR_SUCCESS;
    std::wstring where;
    bool Succeeded() const { return error == ERROR_SUCCESS; }
};

class ConfinedFolders {
  public:
    // Opens the folder (reached through links or not) and keeps the handle; the same folder
    // named again takes a new handle. False, and nothing changed, when it can't be opened.
    bool Add(const std::wstring& folder);
    // Whether path (any form the wide file functions take) lies strictly below a kept folder.
    bool Holds(const std::wstring& path) const;

    // As CreateFileW with CREATE_ALWAYS, no sharing and the attributes; null on failure.
    UniqueKernelHandle CreateForWriting(const std::wstring& path, DWORD attributes,
                                        ConfinedOutcome& outcome) const;
    // As CreateFileW with OPEN_EXISTING, others may read; null on failure.
    UniqueKernelHandle OpenForReading(const std::wstring& path, ConfinedOutcome& outcome) const;
    ConfinedOutcome CreateFolder(const std::wstring& path) const;
    // A file (folder false) or an empty folder.
    ConfinedOutcome Remove(const std::wstring& path, bool folder) const;
    ConfinedOutcome SetAttributes(const std::wstring& path, DWORD attributes) const;
    // Gives the file or folder at path the name newName (a single name) in the same folder,
    // through its handle, replacing a file of that name when replace; the system refuses a
    // folder or read-only file in the way.
    ConfinedOutcome Rename(const std::wstring& path, const std::wstring& newName,
                           bool replace) const;
    // Moves the file, through its handle, into a new folder at the root of its volume that
    // only administrators and the system may touch, and has the system remove both at its
    // next start: the paths listed for that start lie where nobody else can plant a link.
    // Nothing is listed when the file can't be moved there.
    ConfinedOutcome RemoveAtRestart(const std::wstring& path) const;

  private:
    struct Root {
        std::wstring path;  // full, no trailing "\\" but at a drive root
        UniqueKernelHandle handle;
    };
    struct Walk;

    // Opens every folder between the deepest kept folder holding path and its last part.
    ConfinedOutcome WalkTo(const std::wstring& path, Walk& walk) const;
    const Root* Holder(const std::wstring& fullPath) const;

    std::vector<Root> roots_;
};

}  // namespace setup
