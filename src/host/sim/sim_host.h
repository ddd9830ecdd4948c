// A simulated Windows on POSIX, behind the Host interface: for native tests and for
// mksetup on Linux.
//
// Files: real files under the drive folders of SimPaths (sim_paths.h): by default drive X
// is <root>/X. Windows rules the installer depends on are kept: FileExists as
// FindFirstFileA (folders count, wildcards match, a drive root or a trailing "\\" is
// false), no folder created by a write, names Windows refuses are refused, a read-only
// file can be neither replaced nor removed, a hidden or system file is not replaced by a
// file created without those attributes, and a file open for writing (no sharing) or held
// by the test cannot be opened again. Every file call leaves its cause for LastFailure,
// with the error code Windows would give.
//
// Everything else is scripted and recorded: the process table, message boxes and the
// folder picker (answered by a queued answer or a callback), shell opens, started
// programs and shortcuts. The clock is virtual: DelayWithEvents returns at once after
// moving the clock and running the events the test scheduled inside the wait.
//
// ExitProgram records the exit code, runs the shut-down routine the first time and
// returns; afterwards DelayWithEvents returns at once without running events.
//
// For mksetup: OverPosixFileSystem() maps Z: to "/" (as Wine does), starts in the POSIX
// current folder and uses no double-byte code page (texts stay UTF-8), so "out/x",
// "/tmp/a.exe" and "Z:\\tmp\\a.exe" all name the host's own files.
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
#include "host/registry_api.h"
#include "host/sim/sim_paths.h"
#include "host/sim/sim_registry.h"

namespace setup {

class WriteBehind;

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

struct SimFileTimes {
    FileTime creation = 0, access = 0, modification = 0;
};

// Windows file attribute values the simulation acts on.
inline constexpr uint32_t kSimAttributeReadOnly = 0x1;
inline constexpr uint32_t kSimAttributeHidden = 0x2;
inline constexpr uint32_t kSimAttributeSystem = 0x4;
inline constexpr uint32_t kSimAttributeDirectory = 0x10;
inline constexpr uint32_t kSimAttributeNormal = 0x80;
inline constexpr uint32_t kSimNoAttributes = 0xFFFFFFFFu;

class SimHost final : public Host {
  public:
    // Drive folders below root (created on demand: C: and the desktop folder at once).
    explicit SimHost(std::string root);
    ~SimHost() override;
    SimHost(const SimHost&) = delete;
    SimHost& operator=(const SimHost&) = delete;

    // The host's own file system as drive Z:, see the file comment.
    static std::unique_ptr<SimHost> OverPosixFileSystem();

    // ---- Set-up by the test ----
    void MapDrive(char letter, std::string posixFolder) {
        justResolved_.reset();
        paths_.MapDrive(letter, posixFolder);
    }
    bool SetCurrentFolder(const Text& path) {
        justResolved_.reset();
        return paths_.SetCurrentFolder(path);
    }
    // Stored in canonical form; the file is what OpenExecutableImage gives.
    void SetExecutablePath(const Text& path);
    // Empty makes GetDesktopFolder fail for that desktop; otherwise a "\\" is added when
    // missing. By default C:\Users\Public\Desktop\ for all users and
    // C:\Users\User\Desktop\ for the current user, both present.
    void SetDesktopFolder(const Text& path, DesktopOf whose = DesktopOf::AllUsers);
    // What GetUserProgramsFolder gives; by default C:\Users\User\AppData\Local\Programs,
    // which does not exist until something is installed there (as on a fresh profile).
    void SetUserProgramsFolder(const Text& path) { userProgramsFolder_ = path; }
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
    void SetArguments(std::vector<Text> arguments) { arguments_ = std::move(arguments); }

    // Process table, in snapshot order. Ids are given from 1000 up when not chosen.
    uint32_t AddProcess(const Text& exeName);
    void AddProcess(uint32_t processId, const Text& exeName);
    // A process that EndProcess cannot end (access denied).
    void ProtectProcess(uint32_t processId) { protected_.insert(processId); }
    void SetOwnProcessId(uint32_t processId) { ownProcessId_ = processId; }
    uint32_t OwnProcessId() const { return ownProcessId_; }

    // Virtual clock, in milliseconds from 0. Events run inside DelayWithEvents, in time
    // order (same time: in order of scheduling), once the wait reaches their time.
    int64_t NowMs() const { return nowMs_; }
    void At(int64_t timeMs, std::function<void()> event);
    void After(int64_t delayMs, std::function<void()> event) { At(nowMs_ + delayMs, event); }
    // A quit message: ends the current wait and stays queued until taken.
    void PostQuit() { quitQueued_ = true; }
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
    const std::vector<int>& Delays() const { return delays_; }
    // Full paths RemoveFileAtRestart arranged the removal of, in order.
    const std::vector<Text>& RemovalsAtRestart() const { return removalsAtRestart_; }
    const std::vector<int>& ExitCodes() const { return exitCodes_; }
    bool Exited() const { return !exitCodes_.empty(); }
    int ShutdownRoutineRuns() const { return shutdownRuns_; }
    // Attributes as Windows would report them; kSimNoAttributes when nothing is there.
    uint32_t AttributesOf(const Text& path);
    // Times set through HostFile::SetTimes; empty record when never set.
    SimFileTimes TimesOf(const Text& path);
    // Where a Windows path lives on the POSIX side; empty when it cannot be mapped.
    std::string PosixPath(const Text& path) const;
    // GetFullPathNameA: the canonical Windows form; empty when it cannot be mapped.
    Text FullPath(const Text& path) const;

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
    bool ShellOpen(const Text& address) override;
    Text GetExecutableName() override;
    Text GetExecutablePath() override;
    std::vector<ProcessEntry> ListProcesses() override;
    bool EndProcess(uint32_t processId) override;
    bool RunProgram(const Text& commandLine, bool wait, const Text& workingFolder) override;
    void DelayWithEvents(int milliseconds) override;
    uint32_t GetOwnProcessIdFromWindow(WindowHandle window) override;
    bool FileExists(const Text& path) override;
    bool WriteBytesToFile(const Text& path, const ByteBlock& bytes) override;
    bool RemoveFile(const Text& path) override;
    bool CreateFolder(const Text& path) override;
    bool SetFileAttributesOf(const Text& path, uint32_t attributes) override;
    Text GetCurrentFolder() override;
    std::unique_ptr<HostFile> OpenFileForReading(const Text& path) override;
    std::unique_ptr<HostFile> CreateFileForWriting(const Text& path, uint32_t attributes) override;
    std::shared_ptr<FileImage> OpenExecutableImage() override;
    HostFailure LastFailure() const override { return lastFailure_; }
    bool RemoveFileAtRestart(const Text& path) override;
    bool IsLeadByte(uint8_t byte) override;
    RegistryApi& Registry() override;
    bool IsElevated() override { return elevated_; }
    bool CanWriteInFolder(const Text& folder) override;
    ElevatedStart StartElevatedCopy(const std::vector<Text>& arguments) override;
    int WaitForElevatedCopy() override;
    std::vector<Text> GetArguments() override { return arguments_; }

    // Shared with the open files, which may outlive nothing but need the bookkeeping.
    struct FileState {
        std::map<std::string, uint32_t> attributes;  // posix path -> attributes
        std::map<std::string, SimFileTimes> times;   // posix path -> times set
        std::set<std::string> openForWriting;        // posix paths open without sharing
        std::shared_ptr<WriteBehind> writer;         // made with the first file written
    };

  private:
    struct Event {
        int64_t timeMs;
        uint64_t order;
        std::function<void()> run;
    };

    // Creates nothing on disk.
    SimHost(std::string root, bool);
    std::optional<SimPath> Resolve(const Text& path) const;
    LeadByteTest LeadTest() const;
    // A path that names a new file: mappable, not a root, no trailing "\\", a valid name.
    std::optional<SimPath> ResolveNewFile(const Text& path) const;
    bool IsHeld(const std::string& posix) const;
    // Whether a file may be created at the path (replacing what is there) with attributes.
    bool MayReplace(const SimPath& path, uint32_t newAttributes) const;
    bool ProgramExists(const Text& commandLine, Text& exeName) const;
    // Records the failure of a file call with the Windows error code it gives; false.
    bool Fail(uint32_t errorCode);
    void Succeed() { lastFailure_ = {}; }

    SimPaths paths_;
    // What the last call learnt of a path, for the next call only: making a file is
    // commonly preceded by clearing the attributes of what may be there (found missing),
    // and followed by setting those of the file made.
    mutable std::optional<std::pair<Text, SimPath>> justResolved_;
    int codePage_ = 936;
    std::shared_ptr<FileState> files_;
    std::map<std::string, int64_t> held_;  // posix path -> release time (-1: never)
    HostFailure lastFailure_;
    bool removalAtRestartAllowed_ = true;
    std::vector<Text> removalsAtRestart_;

    Text executablePath_;
    std::function<std::shared_ptr<FileImage>(std::shared_ptr<FileImage>)> imageWrap_;
    Text desktopFolder_;
    Text userDesktopFolder_;
    Text userProgramsFolder_;
    RegistryApi* registry_ = nullptr;
    std::unique_ptr<SimRegistry> ownRegistry_;

    std::function<void()> shutdownRoutine_;
    bool shutdownDone_ = false;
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
    uint32_t nextProcessId_ = 1000;
    uint32_t ownProcessId_ = 4242;
    int listProcessesCount_ = 0;
    std::vector<SimEndProcessCall> endProcessCalls_;

    bool elevated_ = false;
    std::vector<Text> rightsFolders_;
    ElevatedStart elevatedAnswer_ = ElevatedStart::Failed;
    int copyExitCode_ = 0;
    bool copyRunning_ = false;
    std::vector<std::vector<Text>> elevatedStarts_;
    std::vector<Text> arguments_;

    int64_t nowMs_ = 0;
    uint64_t nextEventOrder_ = 0;
    std::vector<Event> events_;
    bool quitQueued_ = false;
    std::vector<int> delays_;
};

}  // namespace setup
