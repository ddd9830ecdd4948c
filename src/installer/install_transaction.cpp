#include "installer/install_transaction.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

#include "archive/folder_levels.h"
#include "archive/held_files.h"
#include "host/double_byte_path.h"
#include "installer/folder_proposal.h"
#include "installer/launch_command.h"
#include "installer/registry_view.h"
#include "installer/uninstall_entry.h"
#include "text/user_texts.h"

namespace setup {
namespace {

constexpr uint32_t kNormalAttributes = 0x80;
constexpr char kJournalHead[] = "setup-journal";
constexpr char kJournalVersion[] = "1";
// A journal is a few lines per file: one larger than this is no journal of ours.
constexpr int64_t kLargestJournal = 64 << 20;

// "~setup-<tag>-<n>.new" / ".old" in path's folder.
Text SideName(Host& host, const Text& path, const std::string& tag, size_t n, const char* ending) {
    const Text folder = FolderOfFile(host, path);
    const std::string name = "~setup-" + tag + "-" + std::to_string(n) + ending;
    if (EndsWithBackslash(folder.view(), HostLeadBytes(host))) return JoinTexts(folder, Text(name));
    return JoinTexts(folder, "\\", Text(name));
}

bool RenameRetrying(Host& host, const Text& from, const Text& to, bool replace) {
    return RetryWhileHeld(host, [&] { return host.RenameFile(from, to, replace); });
}

// Removes a file whatever its attributes (a backup keeps the earlier file's read-only bit).
bool RemoveAnyFile(Host& host, const Text& path) {
    SetFileAttributesRetrying(host, path, kNormalAttributes);
    return RemoveFileRetrying(host, path);
}

std::optional<ByteBlock> ReadWholeFile(Host& host, const Text& path, int64_t largest) {
    std::unique_ptr<HostFile> file = host.OpenFileForReading(path);
    if (file == nullptr) return std::nullopt;
    const int64_t size = file->Seek(0, HostFile::Origin::End);
    if (size < 0 || size > largest || file->Seek(0, HostFile::Origin::Begin) != 0) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (size > 0 && file->Read(bytes.data(), size) != size) return std::nullopt;
    return ByteBlock(std::move(bytes));
}

// The earlier desktop link's name while the run is under way: beside it on the desktop,
// which only its owner (the user, or for every user the administrators) may write.
Text LinkBackupOf(Host& host, const Text& linkPath, const std::string& tag) {
    const Text folder = FolderOfFile(host, linkPath);
    const Text name("~setup-" + tag + "-link.old");
    if (EndsWithBackslash(folder.view(), HostLeadBytes(host))) return JoinTexts(folder, name);
    return JoinTexts(folder, "\\", name);
}

std::string HexOf(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

std::optional<std::string> BytesOfHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]);
        const int low = digit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

uint32_t NumberOfBytes(std::string_view bytes) {
    uint32_t number = 0;
    for (size_t i = 0; i < std::min<size_t>(bytes.size(), 4); ++i) {
        number |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    return number;
}

// Eight lower-case hex digits. Written out by hand: a printf here would link the C library's
// whole formatting engine into the stub for this one number.
std::string Hex32(uint32_t value) {
    std::string digits(8, '0');
    for (int i = 7; i >= 0; --i, value >>= 4) digits[i] = "0123456789abcdef"[value & 0xF];
    return digits;
}

bool IsTag(std::string_view tag) {
    return !tag.empty() && tag.size() <= 16 && std::all_of(tag.begin(), tag.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return fields;
        line.remove_prefix(tab + 1);
    }
}

std::optional<size_t> NumberOf(std::string_view digits) {
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    size_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<size_t>(c - '0');
    }
    return value;
}

}  // namespace

bool EntryNamesUninstaller(Host& host, InstallScope scope, const Text& softwareName,
                           const Text& path) {
    const Text command =
        ReadRegistryText(host.Registry(), UninstallRootOf(scope),
                         JoinTexts(UninstallKeyOf(softwareName), "UninstallString"));
    const std::string_view view = command.view();
    if (view.size() < 2 || view[0] != '"') return false;
    const size_t close = view.find('"', 1);
    return close != std::string_view::npos &&
           SameNameIgnoringCase(view.substr(1, close - 1), path.view(), HostLeadBytes(host));
}

InstallTransaction::InstallTransaction(WriteRecorder& files, Host& journalHost,
                                       std::optional<OwnInstallation> own, InstallScope scope,
                                       const Text& softwareName)
    : files_(files),
      journalHost_(journalHost),
      own_(std::move(own)),
      scope_(scope),
      softwareName_(softwareName),
      tag_(Hex32(journalHost.GetOwnProcessId())) {
    files_.OnFolderCreated([this](const Text& folder) {
        folders_.push_back(folder);
        madeFolders_.insert(folder.str());
        Journal("folder\t" + folder.str(), false);
    });
}

InstallTransaction::~InstallTransaction() { files_.OnFolderCreated(nullptr); }

void InstallTransaction::Journal(const std::string& line, bool flush) {
    if (journal_ == nullptr) return;
    const std::string text = line + "\n";
    if (journal_->Write(text.data(), static_cast<int64_t>(text.size())) !=
        static_cast<int64_t>(text.size())) {
        journalFailed_ = true;
    }
    if (flush && !journal_->Flush()) journalFailed_ = true;
}

bool InstallTransaction::Begin(std::string& problem) {
    begun_ = true;
    if (!own_) return true;
    const Text folder = own_->Folder();
    if (!files_.FileExists(folder) && !CreateFolderLevels(files_, folder)) {
        problem = "the folder " + journalHost_.PathForMessages(folder).str() +
                  " can't be created: " + DescribeFailure(files_.LastFailure());
        return false;
    }
    journalPath_ = JoinTexts(folder, "\\", kJournalName);
    journal_ = journalHost_.CreateFileForWriting(journalPath_, kNormalAttributes);
    if (journal_ == nullptr) {
        problem = "the installation's journal " + journalHost_.PathForMessages(journalPath_).str() +
                  " can't be written: " + DescribeFailure(journalHost_.LastFailure());
        return false;
    }
    Journal(std::string(kJournalHead) + "\t" + kJournalVersion + "\t" + tag_, false);
    // The folders made before the journal could be (the target's, the software folder).
    for (const Text& made : folders_) Journal("folder\t" + made.str(), false);
    Journal("begin", true);
    if (journalFailed_) {
        problem = "the installation's journal " + journalHost_.PathForMessages(journalPath_).str() +
                  " can't be written";
        return false;
    }
    return true;
}

// Whether the run knows, without looking, that nothing stands at the destination nor at any
// name the transaction gives beside it: the destination's folder was made by this run, and
// nothing has been put in place yet (a folder the run made holds only what the run put
// there, and staged files are put in place only at the commit). Every file of a new
// installation is known so; one of a folder that was there is looked up.
bool InstallTransaction::KnownEmptyBeside(const Text& destination) const {
    if (committed_ != 0 || madeFolders_.empty()) return false;
    const size_t separator = LastSeparator(destination.view(), HostLeadBytes(files_));
    return separator != std::string::npos &&
           madeFolders_.contains(destination.str().substr(0, separator));
}

Text InstallTransaction::StagingPathFor(const Text& destination, std::string& problem) {
    const bool known = KnownEmptyBeside(destination);
    const bool existed = !known && files_.FileExists(destination);
    if (existed) {
        // What stands there must be a file to be replaced by one: a folder (or anything the
        // system won't open as a file) refuses the member before anything is written. One
        // another program holds is tried again when it is put in place.
        if (files_.OpenFileForReading(destination) == nullptr &&
            files_.LastFailure().kind != FailureKind::Held) {
            problem = "file " + files_.PathForMessages(destination).str() +
                      " can't be replaced: " + DescribeFailure(files_.LastFailure());
            return {};
        }
    }
    const size_t n = entries_.size();
    Entry entry;
    entry.destination = destination;
    entry.staging = SideName(files_, destination, tag_, n, ".new");
    entry.backup = SideName(files_, destination, tag_, n, ".old");
    entry.existed = existed;
    // A file of that name (left by a run whose journal is lost) is never overwritten; one at
    // the backup's name refuses the rename aside, so it is never overwritten either.
    if (!known && files_.FileExists(entry.staging)) {
        problem = "file " + files_.PathForMessages(entry.staging).str() + " is in the way";
        return {};
    }
    Journal("file\t" + std::to_string(n) + "\t" + (existed ? "1" : "0") + "\t" + destination.str(),
            false);
    entries_.push_back(entry);
    return entries_.back().staging;
}

bool InstallTransaction::CommitEntry(Entry& entry, std::string& problem, Text& heldFile) {
    const std::string shown = files_.PathForMessages(entry.destination).str();
    if (entry.existed) {
        if (!RenameRetrying(files_, entry.destination, entry.backup, false)) {
            const HostFailure failure = files_.LastFailure();
            if (failure.kind == FailureKind::NotFound) {
                entry.existed = false;  // gone since it was looked at: nothing to keep
            } else if (failure.kind == FailureKind::Held) {
                heldFile = entry.destination;
                problem = "file " + shown + " is held by another program";
                return false;
            } else {
                problem = "file " + shown + " can't be replaced: " + DescribeFailure(failure);
                return false;
            }
        } else {
            entry.step = Step::MovedAside;
        }
    }
    if (!RenameRetrying(files_, entry.staging, entry.destination, false)) {
        problem = "file " + shown + " can't be put in place: " + DescribeFailure(files_.LastFailure());
        return false;
    }
    entry.step = Step::Placed;
    if (!entry.existed) files_.NoteCreatedFile(entry.destination);
    return true;
}

bool InstallTransaction::Commit(std::string& problem, Text& heldFile) {
    if (committed_ == entries_.size()) return true;
    // Everything staged is whole on the disk; from here on earlier files are touched, so the
    // journal must be there first.
    Journal("commit", true);
    if (journalFailed_) {
        problem = "the installation's journal " + journalHost_.PathForMessages(journalPath_).str() +
                  " can't be written";
        return false;
    }
    while (committed_ < entries_.size()) {
        Entry& entry = entries_[committed_];
        if (!CommitEntry(entry, problem, heldFile)) return false;
        ++committed_;
        // A wait for a held file lets the window's messages run: the user may have closed
        // the window, and the shut-down has taken the run back.
        if (rolledBack_) {
            problem = "the installation was cancelled";
            return false;
        }
    }
    return true;
}

bool InstallTransaction::PlaceFile(const Text& destination, const ByteBlock& bytes,
                                   std::string& problem, Text& heldFile) {
    const Text staging = StagingPathFor(destination, problem);
    if (staging.empty()) return false;
    {
        std::unique_ptr<HostFile> file = files_.CreateFileForWriting(staging, kNormalAttributes);
        if (file == nullptr) {
            problem = "file " + files_.PathForMessages(staging).str() +
                      " can't be created: " + DescribeFailure(files_.LastFailure());
            return false;
        }
        if (file->Write(bytes.data(), bytes.size()) != bytes.size() || !file->Finish() ||
            !file->Flush()) {
            problem = "file " + files_.PathForMessages(staging).str() +
                      " can't be written: " + DescribeFailure(file->Failure());
            return false;
        }
    }
    return Commit(problem, heldFile);
}

void InstallTransaction::BeforeLink(const Text& linkPath) {
    KeptLink& link = links_.emplace_back();
    link.path = linkPath;
    link.existed = files_.FileExists(linkPath);
    Journal(std::string("link\t") + (link.existed ? "1" : "0") + "\t" + linkPath.str(), true);
    if (!link.existed) return;
    link.before = ReadWholeFile(files_, linkPath, kLargestJournal);
    const Text backup = LinkBackupOf(files_, linkPath, tag_);
    if (!files_.FileExists(backup) && RenameRetrying(files_, linkPath, backup, false)) {
        link.backup = backup;
    }
}

void InstallTransaction::LinkMade(bool made) {
    if (links_.empty()) return;
    KeptLink& link = links_.back();
    if (made || link.backup.empty()) return;
    if (RenameRetrying(files_, link.backup, link.path, false)) link.backup = Text();
}

void InstallTransaction::BeforeLinkFolder(const Text& folder) {
    Journal("linkfolder\t" + folder.str(), true);
    linkFolders_.push_back(folder);
}

void InstallTransaction::BeforeEntry(const std::vector<const char*>& textNames,
                                     const std::vector<const char*>& numberNames) {
    RegistryApi& registry = files_.Registry();
    const RegKey root = UninstallRootOf(scope_);
    const Text key = UninstallKeyOf(softwareName_);
    entryTouched_ = true;
    keyExisted_ = RegistryItemExists(registry, root, key);
    values_.clear();
    const auto keep = [&](const char* name, bool number) {
        KeptValue kept;
        kept.name = Text(name);
        kept.number = number;
        const Text path = JoinTexts(key, name);
        kept.present = keyExisted_ && RegistryItemExists(registry, root, path);
        if (kept.present) kept.bytes = ReadRegistryBytes(registry, root, path);
        values_.push_back(std::move(kept));
    };
    for (const char* name : textNames) keep(name, false);
    for (const char* name : numberNames) keep(name, true);
    // The earlier values go into the journal too: a run cut off after this can then give
    // them back.
    for (const KeptValue& kept : values_) {
        Journal("value\t" + kept.name.str() + "\t" + (kept.number ? "n" : "t") + "\t" +
                    (kept.present ? "1" : "0") + "\t" + HexOf(kept.bytes.view()),
                false);
    }
    Journal(std::string("entry\t") + (keyExisted_ ? "1" : "0"), true);
}

void InstallTransaction::RestoreLink(RollbackOutcome& outcome) {
    for (auto link = links_.rbegin(); link != links_.rend(); ++link) {
        if (!link->backup.empty()) {
            if (!RenameRetrying(files_, link->backup, link->path, true)) {
                outcome.complete = false;
                outcome.unrestored.push_back({link->path, link->backup});
            }
        } else if (!link->existed) {
            if (files_.FileExists(link->path) && !RemoveAnyFile(files_, link->path)) {
                outcome.complete = false;
                outcome.unrestored.push_back({link->path, Text()});
            }
        } else if (link->before && !files_.WriteBytesToFile(link->path, *link->before)) {
            outcome.complete = false;
            outcome.unrestored.push_back({link->path, Text()});
        }
    }
    for (auto folder = linkFolders_.rbegin(); folder != linkFolders_.rend(); ++folder) {
        files_.RemoveFolder(*folder);  // an empty one only
    }
}

void InstallTransaction::RestoreEntry() {
    if (!entryTouched_) return;
    RegistryApi& registry = files_.Registry();
    const RegKey root = UninstallRootOf(scope_);
    const Text key = UninstallKeyOf(softwareName_);
    if (!keyExisted_) {
        DeleteRegistryKey(registry, root, key);
        return;
    }
    for (const KeptValue& kept : values_) {
        const Text path = JoinTexts(key, kept.name);
        if (!kept.present) {
            DeleteRegistryValue(registry, root, path);
        } else if (kept.number) {
            WriteRegistryNumber(registry, root, path, NumberOfBytes(kept.bytes.view()));
        } else {
            WriteRegistryText(registry, root, path, BytesToText(kept.bytes));
        }
    }
}

RollbackOutcome InstallTransaction::RollBack() {
    RollbackOutcome outcome;
    if (!begun_ || finished_ || rolledBack_) return outcome;
    rolledBack_ = true;
    RestoreEntry();
    RestoreLink(outcome);
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
        switch (entry->step) {
            case Step::Staged:
                if (files_.FileExists(entry->staging)) RemoveAnyFile(files_, entry->staging);
                break;
            case Step::MovedAside:
                if (!RenameRetrying(files_, entry->backup, entry->destination, false)) {
                    outcome.complete = false;
                    outcome.unrestored.push_back({entry->destination, entry->backup});
                }
                break;
            case Step::Placed:
                if (entry->existed) {
                    if (!RenameRetrying(files_, entry->backup, entry->destination, true)) {
                        outcome.complete = false;
                        outcome.unrestored.push_back({entry->destination, entry->backup});
                    }
                } else if (!RemoveAnyFile(files_, entry->destination)) {
                    outcome.complete = false;
                    outcome.unrestored.push_back({entry->destination, Text()});
                }
                break;
        }
    }
    // What could not be put back stays in the journal for the next run.
    if (outcome.complete && journal_ != nullptr) {
        journal_.reset();
        RemoveFileRetrying(journalHost_, journalPath_);
    }
    for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) {
        files_.RemoveFolder(*folder);  // an empty one only: anything put there meanwhile stays
    }
    return outcome;
}

void InstallTransaction::Finish() {
    if (!begun_ || finished_ || rolledBack_) return;
    // From here a crash must not take the run back: the journal says so first. Until then a
    // crash takes the run back to the earlier files, which have long been on the disk; after
    // it the new ones stay, so they must be on the disk before it is: one flush of the
    // volume for all of them (writing each through would cost a disk round trip per file).
    if (!entries_.empty()) files_.FlushVolumeOf(entries_.front().destination);
    Journal("done", true);
    finished_ = true;
    // A backup another program still holds (the earlier version of a program that runs) is
    // left for the next start of Windows where the rights allow; else the journal stays, so
    // that the next run of the software's installer or uninstaller removes it.
    bool left = false;
    const auto removeBackup = [&](const Text& backup) {
        if (!RemoveAnyFile(files_, backup) && !files_.RemoveFileAtRestart(backup)) left = true;
    };
    for (const Entry& entry : entries_) {
        if (entry.step == Step::Placed && entry.existed) removeBackup(entry.backup);
    }
    for (const KeptLink& link : links_) {
        if (!link.backup.empty()) removeBackup(link.backup);
    }
    if (journal_ != nullptr) {
        journal_.reset();
        if (!left) RemoveFileRetrying(journalHost_, journalPath_);
    }
    // A software folder made only to hold the journal (a payload that keeps its files
    // elsewhere, no uninstaller) goes with it: an empty one only.
    if (!left && own_ && std::any_of(folders_.begin(), folders_.end(), [&](const Text& folder) {
            return own_->IsFolder(folder);
        })) {
        files_.RemoveFolder(own_->Folder());
    }
}

// ---- Recovery ----

namespace {

struct JournalFile {
    size_t n = 0;
    bool existed = false;
    Text destination;
};

struct ParsedJournal {
    std::string tag;
    std::vector<JournalFile> files;
    std::vector<Text> folders;
    bool committed = false;
    bool done = false;
    std::vector<std::pair<bool, Text>> links;  // existed, path
    std::vector<Text> linkFolders;
    std::optional<bool> entryExisted;
    struct Value {
        std::string name;
        bool number = false;
        bool present = false;
        std::string bytes;
    };
    std::vector<Value> values;
};

std::optional<ParsedJournal> ParseJournal(std::string_view text) {
    ParsedJournal journal;
    bool first = true;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        // A last line without its end was cut off by the stop: it was never acted on.
        if (end == std::string_view::npos) break;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        const std::vector<std::string_view> fields = Fields(line);
        if (first) {
            if (fields.size() != 3 || fields[0] != kJournalHead || fields[1] != kJournalVersion ||
                !IsTag(fields[2])) {
                return std::nullopt;
            }
            journal.tag = std::string(fields[2]);
            first = false;
            continue;
        }
        const std::string_view kind = fields[0];
        if (kind == "file" && fields.size() == 4) {
            const std::optional<size_t> n = NumberOf(fields[1]);
            if (!n || (fields[2] != "0" && fields[2] != "1")) continue;
            journal.files.push_back({*n, fields[2] == "1", Text(fields[3])});
        } else if (kind == "folder" && fields.size() == 2) {
            journal.folders.emplace_back(fields[1]);
        } else if (kind == "commit") {
            journal.committed = true;
        } else if (kind == "done") {
            journal.done = true;
        } else if (kind == "link" && fields.size() == 3) {
            journal.links.emplace_back(fields[1] == "1", Text(fields[2]));
        } else if (kind == "linkfolder" && fields.size() == 2) {
            journal.linkFolders.emplace_back(fields[1]);
        } else if (kind == "entry" && fields.size() == 2) {
            journal.entryExisted = fields[1] == "1";
        } else if (kind == "value" && fields.size() == 5) {
            const std::optional<std::string> bytes = BytesOfHex(fields[4]);
            if (!bytes) continue;
            journal.values.push_back(
                {std::string(fields[1]), fields[2] == "n", fields[3] == "1", *bytes});
        }
    }
    if (first) return std::nullopt;
    return journal;
}

// The uninstall entry as it was before the run: removed when the run made it (and it names
// the folder's uninstaller), else given back the values the journal kept. The commands that
// start a program are given back only where they start the folder's uninstaller: anything
// else would let whoever wrote the journal choose what the list of programs runs.
void RecoverEntry(Host& host, const OwnInstallation& own, InstallScope scope,
                  const Text& softwareName, const ParsedJournal& journal) {
    RegistryApi& registry = host.Registry();
    const RegKey root = UninstallRootOf(scope);
    const Text key = UninstallKeyOf(softwareName);
    const Text uninstaller = JoinTexts(own.Folder(), "\\", kUninstallerName);
    if (!*journal.entryExisted) {
        if (EntryNamesUninstaller(host, scope, softwareName, uninstaller)) {
            DeleteRegistryKey(registry, root, key);
        }
        return;
    }
    const auto ours = [](const std::string& name, bool number) {
        for (const char* known : number ? kEntryNumberNames : kEntryTextNames) {
            if (name == known) return true;
        }
        return false;
    };
    for (const ParsedJournal::Value& value : journal.values) {
        if (!ours(value.name, value.number)) continue;  // no value the installer never writes
        const Text path = JoinTexts(key, Text(value.name));
        const bool command =
            value.name == "UninstallString" || value.name == "QuietUninstallString";
        if (command) {
            const std::string quoted = "\"" + uninstaller.str() + "\"";
            const std::string_view kept =
                BytesToText(ByteBlock(std::string_view(value.bytes))).view();
            if (value.present &&
                !SameNameIgnoringCase(kept.substr(0, quoted.size()), quoted, HostLeadBytes(host))) {
                continue;
            }
        }
        if (!value.present) {
            DeleteRegistryValue(registry, root, path);
        } else if (value.number) {
            WriteRegistryNumber(registry, root, path, NumberOfBytes(value.bytes));
        } else {
            WriteRegistryText(registry, root, path,
                              BytesToText(ByteBlock(std::string_view(value.bytes))));
        }
    }
}

}  // namespace

Recovery RecoverInterruptedRun(Host& host, const OwnInstallation& own, InstallScope scope,
                               const Text& softwareName) {
    Recovery recovery;
    const Text journalPath = JoinTexts(own.Folder(), "\\", kJournalName);
    if (!host.FileExists(journalPath)) return recovery;
    recovery.found = true;
    recovery.complete = false;
    const std::optional<ByteBlock> bytes = ReadWholeFile(host, journalPath, kLargestJournal);
    if (!bytes) return recovery;
    const std::optional<ParsedJournal> journal = ParseJournal(bytes->view());
    if (!journal) {
        // Not one of ours (or cut off before its first line was whole): nothing was done by
        // it that could be taken back; it goes so that it can't stop every later run.
        recovery.complete = RemoveAnyFile(host, journalPath);
        return recovery;
    }
    recovery.hadSucceeded = journal->done;
    recovery.complete = true;
    bool keepJournal = false;
    for (auto file = journal->files.rbegin(); file != journal->files.rend(); ++file) {
        if (!own.Holds(file->destination)) continue;
        const Text staging = SideName(host, file->destination, journal->tag, file->n, ".new");
        const Text backup = SideName(host, file->destination, journal->tag, file->n, ".old");
        if (host.FileExists(staging)) RemoveAnyFile(host, staging);
        if (!host.FileExists(backup)) {
            // Never moved aside (or already put back): what stands there is the earlier file,
            // or, for one the run added once the renames had begun, the new one.
            if (!journal->done && journal->committed && !file->existed &&
                host.FileExists(file->destination) && !RemoveAnyFile(host, file->destination)) {
                recovery.complete = false;
                recovery.unrestored.push_back({file->destination, Text()});
            }
            continue;
        }
        if (journal->done) {
            // Only the earlier version is left to go; one still held stays for later.
            if (!RemoveAnyFile(host, backup) && !host.RemoveFileAtRestart(backup)) {
                keepJournal = true;
            }
            continue;
        }
        if (!RetryWhileHeld(host,
                            [&] { return host.RenameFile(backup, file->destination, true); })) {
            recovery.complete = false;
            recovery.unrestored.push_back({file->destination, backup});
        }
    }
    // The links only on the desktop of the installation's scope (or, for a per-machine one put
    // there without the rights for the public desktop, the user's own), or in a folder of its
    // Start menu, where the uninstaller would act on them: a link the run added when it leads
    // into the software's folder, an earlier one from its name beside it there (a place only
    // the owner of the desktop or the Start menu may write).
    for (auto entry = journal->links.rbegin(); entry != journal->links.rend(); ++entry) {
        const Text& link = entry->second;
        if (LinkDesktopHolding(host, link, scope).empty() &&
            StartMenuLinkFolder(host, scope, link).empty()) {
            continue;
        }
        const Text backup = LinkBackupOf(host, link, journal->tag);
        if (host.FileExists(backup)) {
            if (journal->done) {
                RemoveAnyFile(host, backup);
            } else if (!RetryWhileHeld(host, [&] { return host.RenameFile(backup, link, true); })) {
                recovery.complete = false;
                recovery.unrestored.push_back({link, backup});
            }
        } else if (!journal->done && !entry->first && host.FileExists(link) &&
                   own.Holds(host.ShortcutTarget(link))) {
            RemoveAnyFile(host, link);
        }
    }
    // A Start menu folder the run made, directly in the scope's programs folder, when empty.
    if (!journal->done) {
        const Text programs = StartMenuOfScope(host, scope);
        for (const Text& folder : journal->linkFolders) {
            if (LiesDirectlyIn(host, folder, programs)) host.RemoveFolder(folder);
        }
    }
    if (!journal->done && journal->entryExisted) {
        RecoverEntry(host, own, scope, softwareName, *journal);
    }
    if (!recovery.complete || keepJournal) return recovery;
    if (!RemoveAnyFile(host, journalPath)) {
        recovery.complete = false;
        return recovery;
    }
    if (!journal->done) {
        for (auto folder = journal->folders.rbegin(); folder != journal->folders.rend(); ++folder) {
            if (own.Holds(*folder) || own.IsFolder(*folder)) host.RemoveFolder(*folder);
        }
    }
    return recovery;
}

}  // namespace setup
