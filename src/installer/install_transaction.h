// An installation as one change: it happens whole or not at all.
//
// Every file goes whole to a new name beside its destination first ("~setup-<run>-<n>.new",
// written through to the disk). Only when all are whole are they put in place, each by a
// rename; a file that was there is first renamed aside to "~setup-<run>-<n>.old" in its own
// folder, never deleted. The desktop link and the uninstall entry are read before they are
// written. Until the run has succeeded all of it can be taken back: the backups renamed over
// the new files, the files the run added and the folders it made removed, the link and the
// entry as they were. On success the backups go.
//
// A run that is killed, or a machine that stops, can't take anything back itself, so a
// journal in the software's own folder ("~setup-journal.txt") lists every step before it is
// taken: the file names with their numbers, whether each destination was there, the folders
// made, the start of the renames, the link and the entry. The next installer of the same
// software into the same folder, or its uninstaller, finishes the rollback from it before
// doing anything else (RecoverInterruptedRun).
//
// The journal is outside input: whoever may write the software's folder may write it. It is
// obeyed only inside that folder (what OwnInstallation holds), for the names of the form
// above in the folder of the file they stand for, and for a link or an entry only where the
// uninstaller would act on them; such a writer can change the folder's files anyway.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/file_placement.h"
#include "host/host.h"
#include "installer/own_installation.h"
#include "installer/write_recorder.h"
#include "package/package_fields.h"
#include "text/text.h"

namespace setup {

inline constexpr char kJournalName[] = "~setup-journal.txt";

// A file the rollback could not put back: where it belongs and where its earlier version
// is kept (empty when the run had added it and it could not be removed).
struct UnrestoredFile {
    Text path;
    Text backup;
};

struct RollbackOutcome {
    bool complete = true;
    std::vector<UnrestoredFile> unrestored;
};

class InstallTransaction final : public FilePlacement {
  public:
    // files: the host the installation writes through (its recorder, which is told of every
    // folder made and every file added); journalHost: the host the journal is written
    // through (not counted as the installation's). own: the software's folder when its name
    // is plain, where the journal lies; without it nothing is journalled and only this
    // process can take the run back.
    InstallTransaction(WriteRecorder& files, Host& journalHost,
                       std::optional<OwnInstallation> own, InstallScope scope,
                       const Text& softwareName);
    ~InstallTransaction() override;
    InstallTransaction(const InstallTransaction&) = delete;
    InstallTransaction& operator=(const InstallTransaction&) = delete;

    // Starts the journal (making the software's folder for it when missing). False with the
    // problem when it can't be written: nothing else may be written then.
    bool Begin(std::string& problem);

    // FilePlacement: the member's staging name, after checking that what stands at the
    // destination is a file that can be replaced (a folder there refuses the member).
    Text StagingPathFor(const Text& destination, std::string& problem) override;
    // Puts every staged file in place: the earlier file aside, the new one in. A held file
    // is tried again for a while (held_files.h).
    bool Commit(std::string& problem, Text& heldFile) override;

    // One file of the run's own making (the uninstaller): staged, written through and put
    // in place at once, as a member is.
    bool PlaceFile(const Text& destination, const ByteBlock& bytes, std::string& problem,
                   Text& heldFile);

    // Before a link (the desktop's, the Start menu's) at linkPath is written: a link that is
    // there is renamed aside in its own folder ("~setup-<run>-link.old"). LinkMade after the
    // attempt: a link that could not be made leaves the earlier one where it was.
    void BeforeLink(const Text& linkPath);
    void LinkMade(bool made);
    // Before the folder of the Start menu link is made (it was not there): a rollback
    // removes it again, when empty.
    void BeforeLinkFolder(const Text& folder);
    // Before the uninstall entry is written: keeps its values (of the names given, texts and
    // numbers) and whether the key was there.
    void BeforeEntry(const std::vector<const char*>& textNames,
                     const std::vector<const char*>& numberNames);

    // The run succeeded: the backups and the journal go. A backup another program still
    // holds (the earlier version of a running program) is removed at the next restart where
    // that may be arranged, else left under its name.
    void Finish();
    // Takes the run back; a second call does nothing. The journal stays when something could
    // not be put back, so that the next run tries again.
    RollbackOutcome RollBack();

    bool Active() const { return begun_ && !finished_ && !rolledBack_; }

  private:
    enum class Step { Staged, MovedAside, Placed };
    struct Entry {
        Text destination;
        Text staging;
        Text backup;
        bool existed = false;
        Step step = Step::Staged;
    };
    struct KeptValue {
        Text name;
        bool number = false;
        bool present = false;
        ByteBlock bytes;
    };

    void Journal(const std::string& line, bool flush);
    bool CommitEntry(Entry& entry, std::string& problem, Text& heldFile);
    void RestoreLink(RollbackOutcome& outcome);
    void RestoreEntry();
    bool KnownEmptyBeside(const Text& destination) const;

    WriteRecorder& files_;
    Host& journalHost_;
    std::optional<OwnInstallation> own_;
    InstallScope scope_;
    Text softwareName_;
    std::string tag_;
    Text journalPath_;
    std::unique_ptr<HostFile> journal_;
    bool journalFailed_ = false;
    std::vector<Entry> entries_;
    size_t committed_ = 0;  // entries_ before this one are placed or failed
    std::vector<Text> folders_;  // made by the run, in order
    std::unordered_set<std::string> madeFolders_;  // the same, to look up
    bool begun_ = false;
    bool finished_ = false;
    bool rolledBack_ = false;

    struct KeptLink {
        Text path;
        bool existed = false;
        Text backup;  // the earlier link, renamed aside; empty when none is kept there
        std::optional<ByteBlock> before;  // its bytes, should the rename back fail
    };
    std::vector<KeptLink> links_;    // in the order written
    std::vector<Text> linkFolders_;  // made by the run for a link

    bool entryTouched_ = false;
    bool keyExisted_ = false;
    std::vector<KeptValue> values_;
};

// What RecoverInterruptedRun found and did.
struct Recovery {
    bool found = false;     // a journal was there
    bool complete = true;   // everything it named was put back (the journal is gone)
    // The run had succeeded and was only clearing its backups: nothing was taken back.
    bool hadSucceeded = false;
    std::vector<UnrestoredFile> unrestored;
};

// Looks for the journal of an interrupted run in the software folder of `own` and, when
// there is one, takes that run back: its staged files removed, its backups renamed over what
// it put in their place, the files it added and the folders it made removed, a link it added
// (one that leads into the folder) removed and an earlier link it had set aside put back, a
// Start menu folder it made removed when empty, an
// entry it added (one that names the folder's uninstaller) removed and an entry it changed
// given back its earlier values (the uninstall commands only where they name the folder's
// uninstaller). Call Host::RefuseLinksBelow on the folder (or one above) first.
Recovery RecoverInterruptedRun(Host& host, const OwnInstallation& own, InstallScope scope,
                               const Text& softwareName);

// The entry of softwareName in the scope's list names the uninstaller at path (its
// UninstallString, quoted as the installer writes it).
bool EntryNamesUninstaller(Host& host, InstallScope scope, const Text& softwareName,
                           const Text& path);

}  // namespace setup
