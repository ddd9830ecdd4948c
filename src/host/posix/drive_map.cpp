#include "host/posix/drive_map.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <memory>

#include "text/windows_names.h"

namespace setup {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool PathExists(const std::string& posix) {
    struct stat info;
    return ::lstat(posix.c_str(), &info) == 0;
}

std::string JoinPosix(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace

std::string MappedPath::ParentPosix() const {
    size_t slash = posix.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return posix.substr(0, slash);
}

DriveMap::DriveMap(std::string defaultRoot, LeadByteTest isLead)
    : defaultRoot_(std::move(defaultRoot)),
      isLead_(isLead),
      names_(std::make_unique<FolderNames>(isLead)) {
    current_ = *Resolve("C:\\");
}

void DriveMap::MapDrive(char letter, std::string posixFolder) {
    drives_[static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))] =
        std::move(posixFolder);
}

void DriveMap::MapDriveWhile(char letter, std::string posixFolder, std::function<bool()> seen) {
    conditionalDrives_[static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))] = {
        std::move(posixFolder), std::move(seen)};
}

namespace {

// The server's and the share's names at the start of a UNC path: "\\\\server\\share" and
// where the path goes on after them. False when either name is missing.
bool SplitShare(std::string_view text, LeadByteTest isLead, std::string_view& root, size_t& rest) {
    if (text.size() < 2 || !IsSeparator(text[0]) || !IsSeparator(text[1])) return false;
    int names = 0;
    size_t nameStart = 2;
    size_t i = 2;
    while (i <= text.size()) {
        const size_t length = i < text.size() ? AnsiCharLength(text, i, isLead) : 1;
        if (i == text.size() || (length == 1 && IsSeparator(text[i]))) {
            if (i == nameStart) return false;
            if (++names == 2) break;
            nameStart = i + 1;
        }
        i += length;
    }
    if (names != 2) return false;
    root = text.substr(0, i);
    rest = i;
    return true;
}

// "\\\\server\\share" with both separators as "\\".
std::string ShareRoot(std::string_view root) {
    std::string text(root);
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}

}  // namespace

bool DriveMap::MapShare(const Text& unc, std::string posixFolder) {
    std::string_view root;
    size_t rest = 0;
    if (!SplitShare(unc.view(), isLead_, root, rest) || shares_.size() >= 'A' - 1) return false;
    shares_.push_back({ShareRoot(root), std::move(posixFolder)});
    return true;
}

std::string DriveMap::DriveFolder(char letter) const {
    if (letter > 0 && letter < 'A') {
        const size_t index = static_cast<size_t>(letter) - 1;
        return index < shares_.size() ? shares_[index].posix : std::string();
    }
    char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    auto conditional = conditionalDrives_.find(drive);
    if (conditional != conditionalDrives_.end() && conditional->second.seen()) {
        return conditional->second.posix;
    }
    auto found = drives_.find(drive);
    if (found != drives_.end()) return found->second;
    return JoinPosix(defaultRoot_, std::string(1, drive));
}

bool DriveMap::SetCurrentFolder(const Text& path) {
    std::optional<MappedPath> resolved = Resolve(path);
    if (!resolved) return false;
    struct stat info;
    if (::stat(resolved->posix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    resolved->trailingSeparator = false;
    current_ = *resolved;
    return true;
}

std::string DriveMap::Lookup(const std::string& folder, const std::string& name,
                             bool missingAsWritten, bool& listed, bool& found) const {
    listed = false;
    found = true;
    std::string exact = JoinPosix(folder, name);
    if (name == "." || name == "..") return exact;
    if (!missingAsWritten && PathExists(exact)) return exact;
    std::string entry;
    const FolderNames::Answer answer = names_->Find(folder, name, entry);
    listed = answer != FolderNames::Answer::NotAFolder;
    found = answer == FolderNames::Answer::Found;
    return found ? JoinPosix(folder, entry) : exact;
}

std::optional<MappedPath> DriveMap::Resolve(const Text& path) const {
    std::string_view text = path.view();
    if (text.empty()) return std::nullopt;
    MappedPath result;
    size_t index = 0;
    bool fromRoot = false;
    std::string_view shareRoot;
    if (SplitShare(text, isLead_, shareRoot, index)) {
        const std::string root = ShareRoot(shareRoot);
        size_t share = 0;
        while (share < shares_.size() &&
               !SameNameIgnoringCase(shares_[share].root, root, isLead_)) {
            ++share;
        }
        if (share == shares_.size()) return std::nullopt;
        result.drive = static_cast<char>(share + 1);
        result.root = shares_[share].root;
        fromRoot = true;
    } else if (text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1])) {
        return std::nullopt;
    } else if (text.size() >= 2 && text[1] == ':') {
        if (!std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
        result.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        result.root = std::string(1, result.drive) + ":";
        index = 2;
        fromRoot = text.size() > 2 && IsSeparator(text[2]);
        if (!fromRoot && current_.drive == result.drive) result.parts = current_.parts;
    } else {
        result.drive = current_.drive;
        result.root = current_.root;
        fromRoot = IsSeparator(text[0]);
        if (!fromRoot) result.parts = current_.parts;
    }

    // Split into parts one character at a time: a trail byte 0x5C is no separator.
    std::vector<std::string> pieces(1);
    for (size_t i = index; i < text.size();) {
        size_t length = AnsiCharLength(text, i, isLead_);
        if (length == 1 && IsSeparator(text[i])) {
            pieces.emplace_back();
        } else {
            pieces.back().append(text.substr(i, length));
        }
        i += length;
    }
    result.trailingSeparator = pieces.size() > 1 && pieces.back().empty();
    for (const std::string& piece : pieces) {
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            if (!result.parts.empty()) result.parts.pop_back();
            continue;
        }
        result.parts.push_back(piece);
    }

    std::string posix = DriveFolder(result.drive);
    std::string windows = result.root;
    // Most paths exist as written, or all but their last part does (a file about to be
    // created): one look at the whole path, or a listing of its folder, then settles every
    // part that the part-by-part lookup would find as written anyway.
    std::string exact = posix;
    for (const std::string& part : result.parts) exact = JoinPosix(exact, part);
    size_t settled = 0;
    struct stat info;
    const auto lastPartAt = exact.size() - (result.parts.empty() ? 0 : result.parts.back().size());
    const bool folderKept = result.parts.size() > 1 && !HasWildcard(result.parts.back()) &&
                            names_->IsKept(exact.substr(0, lastPartAt - 1));
    // A folder whose names are kept answers for the last part at once, whether present as
    // written, in another case, or missing.
    if (folderKept) {
        // Settled by the listing below.
    } else if (!result.parts.empty() && ::lstat(exact.c_str(), &info) == 0) {
        settled = result.parts.size();
        posix = exact;
        // What stat would say too, unless the last part is a link.
        if (!S_ISLNK(info.st_mode)) result.knownMode = info.st_mode;
    }
    if (settled == 0 && result.parts.size() > 1 && !HasWildcard(result.parts.back())) {
        // A folder that can be listed exists as written, with every part before it.
        const std::string folder = exact.substr(0, lastPartAt - 1);
        bool listed = false, found = false;
        std::string last = Lookup(folder, result.parts.back(), true, listed, found);
        if (listed) {
            settled = result.parts.size();
            posix = std::move(last);
            result.parts.back() = posix.substr(posix.find_last_of('/') + 1);
            result.knownMissing = !found;
            result.parentIsFolder = true;
        }
    }
    for (size_t i = 0; i < result.parts.size(); ++i) {
        std::string& part = result.parts[i];
        if (i >= settled) {
            bool listed = false, found = false;
            posix = HasWildcard(part) ? JoinPosix(posix, part)
                                      : Lookup(posix, part, false, listed, found);
            part = posix.substr(posix.find_last_of('/') + 1);
        }
        windows += "\\" + part;
    }
    if (result.parts.empty()) windows += "\\";
    result.posix = posix;
    result.windows = Text(windows);
    return result;
}

bool HasWildcard(std::string_view part) { return part.find_first_of("*?") != part.npos; }

namespace {

std::vector<std::string_view> Characters(std::string_view text, LeadByteTest isLead) {
    std::vector<std::string_view> characters;
    for (size_t i = 0; i < text.size();) {
        size_t length = AnsiCharLength(text, i, isLead);
        characters.push_back(text.substr(i, length));
        i += length;
    }
    return characters;
}

}  // namespace

bool MatchesWildcard(std::string_view patternText, std::string_view nameText, LeadByteTest isLead) {
    if (patternText == "*.*") patternText = "*";
    std::vector<std::string_view> pattern = Characters(patternText, isLead);
    std::vector<std::string_view> name = Characters(nameText, isLead);
    // Greedy matching with one back-track point, the last "*".
    const size_t none = static_cast<size_t>(-1);
    size_t p = 0, n = 0, starP = none, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == "*") {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == "?" || SameNameIgnoringCase(pattern[p], name[n], isLead))) {
            ++p;
            ++n;
        } else if (starP != none) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == "*") ++p;
    return p == pattern.size();
}

bool IsRefusedName(std::string_view part, LeadByteTest isLead) {
    if (part.empty()) return true;
    for (std::string_view c : Characters(part, isLead)) {
        if (c.size() != 1) continue;
        if (static_cast<unsigned char>(c[0]) < 0x20) return true;
        if (std::string_view("<>:\"|?*").find(c[0]) != std::string_view::npos) return true;
    }
    return IsDeviceName(part) || EndsInDotOrBlank(part);
}

}  // namespace setup
