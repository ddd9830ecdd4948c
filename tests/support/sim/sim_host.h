// The tests' simulated Windows, behind the Host interface.
//
// Files: real files through the POSIX file layer (host/posix/posix_files.h, which keeps the
// Windows rules), each drive letter a folder: by default drive X is <root>/X. On top of it
// the test holds files as another program would.
//
// Everything else is scripted and recorded: the process table, message boxes and the
// folder picker (answered by a queued answer or a callback), shell opens, started
// programs and shortcuts, rights. The clock is virtual: DelayWithEvents returns at once
// after moving the clock and running the events the test scheduled inside the wait.
//
// ExitProgram records the exit code, runs the shut-down routine the first time and
// returns; afterwards DelayWithEvents returns at once without running events.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/posix/posix_files.h"
#include "host/registry_api.h"
#include "support/sim/sim_registry.h"

namespace setup {

// Who runs the installer, for a test that has the host keep Windows' rules of who may write
// where (SimHost::SetAccount). Each starts unelevated in its own profile, C:\Users\User.
enum class SimAccount {
    // A standard user: the consent prompt asks for another account's credentials, which this
    // user does not have (the prompt is cancelled).
    StandardUser,
    // An administrator in Admin Approval Mode: a filtered token until the consent prompt's
    // Yes; the elevated copy keeps the same profile.
    FilteredAdministrator,
    // A standard user who types in another administrator's password ("over the shoulder"):
    // the elevated copy runs as that administrator, whose HKCU, desktop, %LOCALAPPDATA% and
    // %TEMP% are in the profile C:\Users\Admin.
    StandardUserWithAdministratorPassword,
};

struct SimMessageBox {
    Text text;
    int requestedFlags = 0;  // as the caller gave them
    int flags = 0;           // as MessageBoxA would get them (task-modal added)
    Text title;
    int answer = 0;
};

struct SimShortcut {
    Text linkPath;  // as saved, ".lnk" appended where it applies
    Text target;
    Text description;
    Text workingFolder;  // the link's "Start in"; empty: none
};

struct SimStartedProgram {
    Text commandLine;
    bool wait = false;
    Text currentFolder;  // the folder it starts in: the one asked for, else the host's own
    bool started = false;
};

struct SimEndProcessCall {
    uint32_t processId = 0;
    bool result = false;
};

struct SimProcessWait {
    uint32_t processId = 0;
    int milliseconds = 0;
    bool ended = false;  // the answer given
};

// The reads of the executable's file, over every image of it (SimHost::FailExecutableReadsFrom).
struct SimImageReads {
    int64_t seen = 0;
    int64_t failFrom = 0;  // 0: none fails
    uint32_t error = 0;
};

class SimHost final : public Host {
  public:
    // Drive folders below root (created on demand: C: and the desktop folder at once).
    explicit SimHost(std::string root);
    ~SimHost() override;
    SimHost(const SimHost&) = delete;
    SimHost& operator=(const SimHost&) = delete;

    // ---- Set-up by the test ----
    void MapDrive(char letter, std::string posixFolder) {
        files_.MapDrive(letter, std::move(posixFolder));
    }
    bool SetCurrentFolder(const Text& path) { return files_.SetCurrentFolder(path); }
    // The file layer underneath.
    PosixFiles& Files() { return files_; }
    // Stored in canonical form; the file is what OpenExecutableImage gives.
    void SetExecutablePath(const Text& path);
    // Empty makes GetDesktopFolder fail for that desktop; otherwise a "\\" is added when
    // missing. By default C:\Users\Public\Desktop\ for all users and
    // C:\Users\User\Desktop\ for the current user, both present.
    void SetDesktopFolder(const Text& path, DesktopOf whose = DesktopOf::AllUsers);
    // What GetStartMenuFolder gives, as SetDesktopFolder does for the desktops. By default
    // C:\ProgramData\Microsoft\Windows\Start Menu\Programs\ for all users and
    // C:\Users\User\AppData\Roaming\Microsoft\Windows\Start Menu\Programs\ for the
    // current user, both present.
    void SetStartMenuFolder(const Text& path, DesktopOf whose = DesktopOf::AllUsers);
    // What GetUserProgramsFolder gives; by default C:\Users\User\AppData\Local\Programs,
    // which does not exist until something is installed there (as on a fresh profile).
    void SetUserProgramsFolder(const Text& path) { userProgramsFolder_ = path; }
    // What GetProgramFilesFolder gives; by default those of a 64-bit Windows on C:,
    // C:\Program Files (x86) and C:\Program Files (neither made here).
    void SetProgramFilesFolders(const Text& x86, const Text& native) {
        programFilesX86_ = x86;
        programFilesNative_ = native;
    }
    // The user maps the drive letter to the network share unc ("\\\\server\\share"), whose
    // files live in a folder of their own below the root (made here). The share is reached
    // by its UNC name from every process; the letter only from a process without
    // administrator rights: a mapping belongs to the logon session that made it, and the
    // elevated token of a split-token administrator is another logon session, which sees
    // none of the user's mappings. UniversalPathOf gives the UNC form of a path on the letter
    // to the process that sees it. False for a text that is no share name.
    bool MapNetworkDrive(char letter, const Text& unc);
    // 936 (lead bytes 0x81..0xFE, the default) or 65001 (UTF-8: no lead bytes).
    void SetAnsiCodePage(int codePage);
    // The registry Registry() answers with: by default the host's own SimRegistry, which
    // starts empty; another one may be set (non-owning, null goes back to the own one).
    SimRegistry& OwnRegistry() { return *ownRegistry_; }
    void SetRegistry(RegistryApi* registry) { registry_ = registry; }

    // Message boxes: a queued answer first, else the callback, else IDOK (1).
    void QueueMessageBoxAnswer(int answer) { messageBoxAnswers_.push_back(answer); }
    void OnMessageBox(std::function<int(const SimMessageBox&)> answer) {
        messageBoxCallback_ = std::move(answer);
    }
    // Folder picker: a queued answer first, else the callback, else cancelled (empty).
    void QueueFolderAnswer(const Text& folder) { folderAnswers_.push_back(folder); }
    void OnBrowseForFolder(std::function<Text(const Text& prompt)> answer) {
        folderCallback_ = std::move(answer);
    }
    // Started programs: the callback decides whether it starts; without one a program
    // starts when the file it names exists (".exe" tried where it has no extension). A
    // started program is added to the process table.
    void OnRunProgram(std::function<bool(const SimStartedProgram&)> decide) {
        runCallback_ = std::move(decide);
    }
    void SetShellOpenResult(bool result) { shellOpenResult_ = result; }
    // Reads of the executable's file fail from the `nth` view on (1: the first), counted over
    // every image OpenExecutableImage gives from this call on: the share it lies on has gone,
    // the drive was pulled out, and it stays so. Each failed view is empty, and the image's
    // ReadFailure is `error` with its words, as ReadFile would give them on Windows.
    void FailExecutableReadsFrom(int64_t nth, uint32_t error = kErrorNetNameDeleted) {
        imageReads_->failFrom = nth;
        imageReads_->seen = 0;
        imageReads_->error = error;
    }
    // Views of the executable's file given since the last FailExecutableReadsFrom (or ever),
    // failed ones too.
    int64_t ExecutableViewsRead() const { return imageReads_->seen; }
    // What OpenExecutableImage gives passes through `wrap` first (a test counting views).
    void OnOpenExecutableImage(
        std::function<std::shared_ptr<FileImage>(std::shared_ptr<FileImage>)> wrap) {
        imageWrap_ = std::move(wrap);
    }

    // Rights: whether this process has administrator rights; folders (and what lies below
    // them) that refuse writes to a process without them; what the consent prompt answers
    // (Started: the copy runs and ends with copyExitCode at once) and the arguments given.
    void SetElevated(bool elevated) { elevated_ = elevated; }
    void DenyWritesWithoutRights(const Text& folder) { rightsFolders_.push_back(folder); }
    void SetElevatedStartAnswer(ElevatedStart answer, int copyExitCode = 0) {
        elevatedAnswer_ = answer;
        copyExitCode_ = copyExitCode;
    }
    // From now on the host keeps Windows' rules for who may write where, on the probes
    // (CanWriteInFolder, CanWriteRegistryRoot) and on the writes themselves (files, folders,
    // registry keys: a refused one fails with access denied), and runs as the account:
    //   - C:\Program Files, C:\Program Files (x86), C:\Windows, the public desktop
    //     C:\Users\Public\Desktop, other users' profiles and the folders of
    //     DenyWritesWithoutRights: elevated only;
    //   - C:\ itself: everyone may create folders, only an elevated process files; below a
    //     folder other than those above, everyone may write (Authenticated Users: Modify);
    //   - the own profile C:\Users\<profile>: its owner; other drives (a data drive D:):
    //     everyone (Authenticated Users: Modify on a newly formatted volume);
    //   - HKLM: elevated only; HKCU: the hive of the profile the process runs in.
    // Elevated, every place may be written. Without an account (the default) none of this
    // holds: every write succeeds and only DenyWritesWithoutRights counts for the probe.
    void SetAccount(SimAccount account);
    // The elevated copy StartElevatedCopy starts: without one, it only ends with the exit
    // code SetElevatedStartAnswer gave. With one, the consent prompt answers as the account
    // would (unless SetElevatedStartAnswer said otherwise): a standard user has no
    // credentials to give (Declined), the others start the copy. run is then called as that
    // copy, a new process on this machine (as StartAgain): elevated, with the arguments,
    // in the account's elevated profile; its answer (or the exit code it ended with through
    // ExitProgram) is the copy's exit code. Afterwards this process is as it was.
    void OnElevatedCopy(std::function<int()> run) { elevatedCopy_ = std::move(run); }
    // The profile of the administrator whose password a standard user typed in, and the key
    // below HKEY_USERS that holds that administrator's HKCU.
    static constexpr const char* kOtherAdministratorProfile = "C:\\Users\\Admin";
    static constexpr const char* kOtherAdministratorHive = "Admin";
    // Whether this process runs in that administrator's profile (an elevated copy of a
    // standard user with the password).
    bool InOtherAdministratorsProfile() const { return adminProfile_; }
    void SetArguments(std::vector<Text> arguments) { arguments_ = std::move(arguments); }
    // What GetArgumentsText gives; by default the arguments of SetArguments joined with
    // single blanks.
    void SetArgumentsText(const Text& text) { argumentsText_ = text; }
    // What StartCopyFromTemporaryFolder answers (by default true: the copy started).
    void SetCopyStartAnswer(bool started) { copyStartAnswer_ = started; }

    // Process table, in snapshot order. Ids are given from 1000 up when not chosen.
    // imagePath: the executable's full path, as ListProcesses tells it; empty for one the
    // system won't tell of.
    uint32_t AddProcess(const Text& exeName, const Text& imagePath = {});
    void AddProcess(uint32_t processId, const Text& exeName, const Text& imagePath = {});
    // A process that EndProcess cannot end (access denied).
    void ProtectProcess(uint32_t processId) { protected_.insert(processId); }
    // A process that is still there for lingerMs after EndProcess ended it (as a program
    // that takes its time to close its files and go); by default one goes at once.
    void LingerAfterEnd(uint32_t processId, int64_t lingerMs) { lingering_[processId] = lingerMs; }
    // This process's id, for GetOwnProcessId and GetOwnProcessIdFromWindow (4242 unless set).
    void SetOwnProcessId(uint32_t processId) { ownProcessId_ = processId; }
    uint32_t OwnProcessId() const { return ownProcessId_; }
    // WaitForProcessEnd asks the callback (process id, milliseconds) whether the process has
    // ended; without one, it waits on the virtual clock as DelayWithEvents does (without
    // limit for a negative time), until an event has taken the process out of the process
    // table (EndProcess) or the time is up. A wait without limit that no scheduled event
    // ends gives false at once instead of hanging, the clock where the last event left it.
    void OnWaitForProcessEnd(std::function<bool(uint32_t, int)> ended) {
        processEndCallback_ = std::move(ended);
    }

    // Virtual clock, in milliseconds from 0. Events run inside DelayWithEvents, in time
    // order (same time: in order of scheduling), once the wait reaches their time.
    int64_t NowMs() const { return nowMs_; }
    void At(int64_t timeMs, std::function<void()> event);
    void After(int64_t delayMs, std::function<void()> event) { At(nowMs_ + delayMs, event); }
    // A quit message: ends the current wait and stays queued until taken.
    void PostQuit() { quitQueued_ = true; }
    // The next program run on this machine, as a new process: the exit of the last one, its
    // shut-down routine and its quit message are gone (the clock, the files, the registry
    // and what was recorded stay).
    void StartAgain() {
        exitCodes_.clear();
        shutdownDone_ = false;
        shutdownRoutine_ = nullptr;
        quitQueued_ = false;
    }
    bool QuitQueued() const { return quitQueued_; }
    bool TakeQuit();
    // Opening or removing the file fails with a sharing violation until the clock reaches
    // releaseAtMs (forever when negative). HoldFileFor: for durationMs from now.
    void HoldFile(const Text& path, int64_t releaseAtMs = -1);
    void HoldFileFor(const Text& path, int64_t durationMs) { HoldFile(path, nowMs_ + durationMs); }
    void ReleaseFile(const Text& path);
    // Whether RemoveFileAtRestart may arrange anything (on Windows: administrator rights);
    // when not, it fails with access denied.
    void SetRemovalAtRestartAllowed(bool allowed) { removalAtRestartAllowed_ = allowed; }
    // A junction at path (its folder must exist, nothing may be there): a symbolic link in
    // the backing folder to posixTarget, a folder of this machine (another drive's folder,
    // or one outside every drive). False when it can't be made.
    bool PlantJunction(const Text& path, const std::string& posixTarget);
    // Runs hook(call, path) in every file call once the path's names are looked up, before
    // anything is opened (PosixFiles::OnFileCall): a test swaps a folder for a junction, or
    // changes a file, between a check and its use, or before the Nth call. Empty: none.
    void OnFileCall(std::function<void(const char* call, const Text& path)> hook) {
        files_.OnFileCall(std::move(hook));
    }

    // The disk fills up: once `bytes` more bytes have been written through the files of
    // CreateFileForWriting and WriteBytesToFile, whatever would go beyond them fails
    // (HostFile::Write gives -1 after writing what still fits; its Failure() and LastFailure
    // after WriteBytesToFile tell `code`, kind Other, in the system's words for a full
    // disk). Negative: never (the default).
    void FailWritesAfter(int64_t bytes, uint32_t code = kErrorDiskFull);
    // What FreeBytesAt answers for every path; nullopt (the default): the file layer's
    // answer, the free space of the disk under the root.
    void SetFreeBytes(std::optional<uint64_t> bytes) { freeBytes_ = bytes; }
    // The (count+1)-th RenameFile from now on and the `failures` - 1 after it fail with
    // `code` (kind as the code tells, a sharing violation Held) before anything is looked
    // at: nothing moves, the file-call hook does not run. failures -1: every one from then
    // on. count -1: none (the default).
    void FailRenamesAfter(int count, uint32_t code, int failures = 1);
    // What GetTemporaryFolder gives, a "\\" added when missing; empty: none. By default
    // C:\Users\User\AppData\Local\Temp\, present from the start. The folder is not
    // created here.
    void SetTemporaryFolder(const Text& path);

    // ---- What happened ----
    const std::vector<std::vector<Text>>& ElevatedStarts() const { return elevatedStarts_; }
    const std::vector<SimMessageBox>& MessageBoxes() const { return messageBoxes_; }
    const std::vector<Text>& FolderPrompts() const { return folderPrompts_; }
    const std::vector<Text>& ShellOpens() const { return shellOpens_; }
    const std::vector<SimStartedProgram>& StartedPrograms() const { return startedPrograms_; }
    const std::vector<SimShortcut>& Shortcuts() const { return shortcuts_; }
    const std::vector<ProcessEntry>& Processes() const { return processes_; }
    int ListProcessesCount() const { return listProcessesCount_; }
    const std::vector<SimEndProcessCall>& EndProcessCalls() const { return endProcessCalls_; }
    const std::vector<SimProcessWait>& ProcessWaits() const { return processWaits_; }
    // The arguments of every StartCopyFromTemporaryFolder, in order.
    const std::vector<std::vector<Text>>& CopyStarts() const { return copyStarts_; }
    // The lines WriteErrorLine wrote, in order.
    const std::vector<Text>& ErrorLines() const { return errorLines_; }
    const std::vector<int>& Delays() const { return delays_; }
    // How many times HostFile::Flush was called on files this host opened for writing.
    int FlushCount() const { return writes_->flushes; }
    // Calls of FlushVolumeOf, each answered by the file layer (syncfs).
    int VolumeFlushCount() const { return volumeFlushes_; }
    // Full paths RemoveFileAtRestart and RemoveFolderAtRestart arranged the removal of, in
    // order.
    const std::vector<Text>& RemovalsAtRestart() const { return removalsAtRestart_; }
    const std::vector<int>& ExitCodes() const { return exitCodes_; }
    bool Exited() const { return !exitCodes_.empty(); }
    int ShutdownRoutineRuns() const { return shutdownRuns_; }
    // Attributes as Windows would report them; kNoFileAttributes when nothing is there.
    uint32_t AttributesOf(const Text& path) { return files_.AttributesOf(path); }
    // Times set through HostFile::SetTimes; empty record when never set.
    FileTimes TimesOf(const Text& path) { return files_.TimesOf(path); }
    // Where a Windows path lives on the POSIX side; empty when it cannot be mapped.
    std::string PosixPath(const Text& path) const { return files_.PosixPath(path); }
    // GetFullPathName: the canonical Windows form; empty when it cannot be mapped.
    Text FullPath(const Text& path) const { return files_.FullPath(path); }

    // ---- Host ----
    void SetShutdownRoutine(std::function<void()> routine) override;
    void RunShutdownRoutine() override;
    void ExitProgram(int exitCode) override;
    int ShowMessageBox(const Text& text, int flags, const Text& title) override;
    Text BrowseForFolder(const Text& prompt) override;
    Text GetDesktopFolder(DesktopOf whose) override;
    bool CreateShortcut(const Text& linkPath, const Text& target, const Text& description,
                        const Text& workingFolder) override;
    Text GetUserProgramsFolder() override;
    Text GetProgramFilesFolder(ProgramFolder which) override {
        return which == ProgramFolder::X86 ? programFilesX86_ : programFilesNative_;
    }
    Text GetStartMenuFolder(DesktopOf whose) override;
    Text ShortcutTarget(const Text& linkPath) override;
    bool ShellOpen(const Text& address) override;
    Text GetExecutableName() override;
    Text GetExecutablePath() override;
    std::vector<ProcessEntry> ListProcesses() override;
    bool EndProcess(uint32_t processId) override;
    bool EndProcessOfImage(uint32_t processId, const Text& imagePath) override;
    bool RunProgram(const Text& commandLine, bool wait, const Text& workingFolder) override;
    void DelayWithEvents(int milliseconds) override;
    uint32_t GetOwnProcessIdFromWindow(WindowHandle window) override;
    uint32_t GetOwnProcessId() override { return ownProcessId_; }
    bool WaitForProcessEnd(uint32_t processId, int milliseconds) override;
    bool StartCopyFromTemporaryFolder(const std::vector<Text>& arguments) override {
        copyStarts_.push_back(arguments);
        return copyStartAnswer_;
    }
    bool FileExists(const Text& path) override { return files_.FileExists(path); }
    bool WriteBytesToFile(const Text& path, const ByteBlock& bytes) override;
    bool RemoveFile(const Text& path) override {
        return Allowed(path, false) && files_.RemoveFile(path);
    }
    bool CreateFolder(const Text& path) override {
        return Allowed(path, true) && files_.CreateFolder(path);
    }
    bool RemoveFolder(const Text& path) override {
        return Allowed(path, true) && files_.RemoveFolder(path);
    }
    bool SetFileAttributesOf(const Text& path, uint32_t attributes) override {
        return Allowed(path, false) && files_.SetFileAttributesOf(path, attributes);
    }
    Text GetCurrentFolder() override { return files_.GetCurrentFolder(); }
    std::unique_ptr<HostFile> OpenFileForReading(const Text& path) override {
        return files_.OpenFileForReading(path);
    }
    std::unique_ptr<HostFile> CreateFileForWriting(const Text& path, uint32_t attributes) override;
    bool RenameFile(const Text& from, const Text& to, bool replace) override;
    bool FlushVolumeOf(const Text& path) override {
        ++volumeFlushes_;
        return files_.FlushVolumeOf(path);
    }
    std::optional<uint64_t> FreeBytesAt(const Text& path) override {
        return freeBytes_ ? freeBytes_ : files_.FreeBytesAt(path);
    }
    Text GetTemporaryFolder() override;
    std::shared_ptr<FileImage> OpenExecutableImage() override;
    HostFailure LastFailure() const override { return files_.LastFailure(); }
    bool RemoveFileAtRestart(const Text& path) override;
    bool RemoveFolderAtRestart(const Text& path) override;
    bool RefuseLinksBelow(const Text& folder) override { return files_.RefuseLinksBelow(folder); }
    bool IsLeadByte(uint8_t byte) override;
    RegistryApi& Registry() override;
    bool IsElevated() override { return elevated_; }
    bool CanWriteInFolder(const Text& folder) override;
    bool CanWriteRegistryRoot(uintptr_t root) override;
    Text UniversalPathOf(const Text& path) override;
    ElevatedStart StartElevatedCopy(const std::vector<Text>& arguments) override;
    int WaitForElevatedCopy() override;
    std::vector<Text> GetArguments() override { return arguments_; }
    Text GetArgumentsText() override;
    void WriteErrorLine(const Text& line) override { errorLines_.push_back(line); }

    // What the files written through this host share with it: the bytes the disk still
    // takes, and the flushes counted.
    struct WriteBudget {
        int64_t bytesLeft = -1;  // negative: no limit
        uint32_t code = kErrorDiskFull;
        int flushes = 0;
    };

    // Whether the account may write (create, change, remove) the file or folder at path,
    // by the rules of SetAccount; true without an account.
    bool MayWrite(const Text& path, bool folder) const;

  private:
    class AccountRegistry;
    struct Event {
        int64_t timeMs;
        uint64_t order;
        std::function<void()> run;
    };

    LeadByteTest LeadTest() const;
    // MayWrite, failing the call with access denied when not.
    bool Allowed(const Text& path, bool folder);
    RegistryApi& InnerRegistry() { return registry_ != nullptr ? *registry_ : *ownRegistry_; }
    // Runs the events due up to endMs (every one when negative), in order, until `done`
    // answers true; moves the clock to endMs unless done or stopped first.
    void RunEvents(int64_t endMs, const std::function<bool()>& done);
    bool HasProcess(uint32_t processId) const;
    bool IsHeld(const std::string& posix) const;
    bool ProgramExists(const Text& commandLine, Text& exeName, Text& imagePath) const;

    PosixFiles files_;
    int codePage_ = 936;
    std::map<std::string, int64_t> held_;  // posix path -> release time (-1: never)
    bool removalAtRestartAllowed_ = true;
    std::shared_ptr<WriteBudget> writes_;
    std::optional<uint64_t> freeBytes_;
    int renamesBeforeFailure_ = -1;  // negative: none fails
    int renameFailures_ = 0;         // how many fail in a row then; negative: all
    uint32_t renameFailureCode_ = 0;
    Text temporaryFolder_;
    std::vector<Text> removalsAtRestart_;

    Text executablePath_;
    std::function<std::shared_ptr<FileImage>(std::shared_ptr<FileImage>)> imageWrap_;
    std::shared_ptr<SimImageReads> imageReads_ = std::make_shared<SimImageReads>();
    Text desktopFolder_;
    Text userDesktopFolder_;
    Text userProgramsFolder_;
    Text programFilesX86_ = "C:\\Program Files (x86)";
    Text programFilesNative_ = "C:\\Program Files";
    std::string networkRoot_;             // where the mapped shares' files live
    std::map<char, Text> networkDrives_;  // letter (upper case) -> "\\\\server\\share"
    Text startMenuFolder_;
    Text userStartMenuFolder_;
    RegistryApi* registry_ = nullptr;
    std::unique_ptr<SimRegistry> ownRegistry_;

    std::function<void()> shutdownRoutine_;
    bool shutdownDone_ = false;
    int volumeFlushes_ = 0;
    int shutdownRuns_ = 0;
    std::vector<int> exitCodes_;

    std::deque<int> messageBoxAnswers_;
    std::function<int(const SimMessageBox&)> messageBoxCallback_;
    std::vector<SimMessageBox> messageBoxes_;
    std::deque<Text> folderAnswers_;
    std::function<Text(const Text&)> folderCallback_;
    std::vector<Text> folderPrompts_;
    std::function<bool(const SimStartedProgram&)> runCallback_;
    std::vector<SimStartedProgram> startedPrograms_;
    bool shellOpenResult_ = true;
    std::vector<Text> shellOpens_;
    std::vector<SimShortcut> shortcuts_;

    std::vector<ProcessEntry> processes_;
    std::set<uint32_t> protected_;
    std::map<uint32_t, int64_t> lingering_;
    uint32_t nextProcessId_ = 1000;
    uint32_t ownProcessId_ = 4242;
    int listProcessesCount_ = 0;
    std::vector<SimEndProcessCall> endProcessCalls_;
    std::function<bool(uint32_t, int)> processEndCallback_;
    std::vector<SimProcessWait> processWaits_;
    bool copyStartAnswer_ = true;
    std::vector<std::vector<Text>> copyStarts_;

    bool elevated_ = false;
    std::vector<Text> rightsFolders_;
    std::optional<ElevatedStart> elevatedAnswer_;  // none: as the account answers
    std::optional<SimAccount> account_;
    bool adminProfile_ = false;
    std::function<int()> elevatedCopy_;
    std::unique_ptr<AccountRegistry> accountRegistry_;
    int copyExitCode_ = 0;
    bool copyRunning_ = false;
    std::vector<std::vector<Text>> elevatedStarts_;
    std::vector<Text> arguments_;
    std::optional<Text> argumentsText_;
    std::vector<Text> errorLines_;

    int64_t nowMs_ = 0;
    uint64_t nextEventOrder_ = 0;
    std::vector<Event> events_;
    bool quitQueued_ = false;
    std::vector<int> delays_;
};

}  // namespace setup
