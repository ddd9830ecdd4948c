// Windows paths over a POSIX file system (the file layer of host/posix/posix_files.h).
//
// Every drive letter maps to one POSIX folder: by default letter X to <root>/X, and any
// letter may be mapped elsewhere (Z: to "/" gives the host's own file system, as Wine
// does). Both "\\" and "/" separate parts, as on Windows. A path without a drive is taken
// relative to the current folder ("a\\b") or to the root of its drive ("\\a"); "X:a" is
// relative to the current folder when that is on drive X, else to X's root. "." and ".."
// are applied to the text, never above the drive root. A part that does not exist with
// its exact letter case matches an existing entry that differs only in ASCII case. A UNC
// path ("\\\\server\\share\\a") is mapped when its share was (MapShare), to the share's own
// folder; a path on any other share is not.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/double_byte_path.h"
#include "host/posix/folder_names.h"
#include "text/text.h"

namespace setup {

struct MappedPath {
    // Upper case; a mapped share has a code below 'A' of its own.
    char drive = 'C';
    std::string root = "C:";         // how the Windows form begins: "C:", "\\\\server\\share"
    std::vector<std::string> parts;  // below the drive root, "." and ".." applied
    bool trailingSeparator = false;  // the text ended in "\\" or "/"
    std::string posix;               // where it lives on the POSIX side
    Text windows;                    // canonical form: "C:\\a\\b", "C:\\" for the root
    // What resolving found out on the way, so that callers need not ask again: nothing is
    // at posix, in any letter case; the folder that holds it was listed, so it is a folder.
    bool knownMissing = false;
    bool parentIsFolder = false;
    // The st_mode of what posix names (following links), when resolving looked at it.
    std::optional<uint32_t> knownMode;

    bool IsDriveRoot() const { return parts.empty(); }
    std::string_view LastPart() const {
        return parts.empty() ? std::string_view() : std::string_view(parts.back());
    }
    std::string ParentPosix() const;
};

class DriveMap {
  public:
    DriveMap(std::string defaultRoot, LeadByteTest isLead);

    void SetLeadByteTest(LeadByteTest isLead) {
        isLead_ = isLead;
        names_->SetLeadByteTest(isLead);
    }
    void MapDrive(char letter, std::string posixFolder);
    // A letter that leads to posixFolder only while seen() says so; at other times the
    // letter is what it was before (a drive letter the user mapped to a network share, which
    // only the logon session that mapped it sees).
    void MapDriveWhile(char letter, std::string posixFolder, std::function<bool()> seen);
    // The share "\\\\server\\share" (names compared ASCII case-blind) lives in posixFolder.
    // False for a text that is no server and share name.
    bool MapShare(const Text& unc, std::string posixFolder);
    std::string DriveFolder(char letter) const;
    // The current folder in canonical form; false when path does not name a folder.
    bool SetCurrentFolder(const Text& path);
    const Text& CurrentFolder() const { return current_.windows; }

    // Empty for an empty path, a UNC path on a share not mapped or a drive that is not a
    // letter.
    std::optional<MappedPath> Resolve(const Text& path) const;

  private:
    // The entry of folder named name, or one that differs only in ASCII case; missingAsWritten
    // when the caller found no entry spelt exactly so. listed tells whether the folder could
    // be listed (it is a folder); found whether an entry was there.
    std::string Lookup(const std::string& folder, const std::string& name, bool missingAsWritten,
                       bool& listed, bool& found) const;

    std::string defaultRoot_;
    LeadByteTest isLead_;
    std::map<char, std::string> drives_;
    struct Conditional {
        std::string posix;
        std::function<bool()> seen;
    };
    std::map<char, Conditional> conditionalDrives_;
    struct Share {
        std::string root;  // "\\\\server\\share" as mapped
        std::string posix;
    };
    std::vector<Share> shares_;  // the drive code of shares_[i] is i + 1
    MappedPath current_;
    std::unique_ptr<FolderNames> names_;  // what the folders hold, for case-blind lookups
};

// Windows file-name matching: "*" any run, "?" one character, ASCII case ignored; "*.*" is
// "*".
bool MatchesWildcard(std::string_view pattern, std::string_view name, LeadByteTest isLead);
bool HasWildcard(std::string_view part);
// A name part that Windows refuses for a new file or folder: empty, with a control
// character or one of < > : " | ? *, a device name, or ending in a dot or a blank
// (text/windows_names.h).
bool IsRefusedName(std::string_view part, LeadByteTest isLead);

}  // namespace setup
