#include "host/sim/sim_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "host/sim/image_file.h"
#include "host/sim/write_behind.h"

namespace setup {
namespace {

constexpr int kIdOk = 1;
constexpr int kTaskModal = 0x2000;
constexpr int kSystemModal = 0x1000;
// How long a held executable is retried, and how often, as on Windows.
constexpr int64_t kHeldRetryMs = 2000;
constexpr int64_t kHeldRetryStepMs = 100;
// Windows error codes the file calls give.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorWriteFault = 29;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorInvalidName = 123;
constexpr uint32_t kErrorAlreadyExists = 183;
// FILETIME of the POSIX epoch, and FILETIME ticks per second.
constexpr int64_t kPosixEpochAsFileTime = 116444736000000000LL;
constexpr int64_t kFileTimeTicksPerSecond = 10000000LL;

bool GbkLeadByte(uint8_t byte) { return byte >= 0x81 && byte <= 0xFE; }
bool NoLeadByte(uint8_t) { return false; }

bool StatPath(const std::string& posix, struct stat& info) {
    return ::stat(posix.c_str(), &info) == 0;
}

bool IsFolder(const std::string& posix) {
    struct stat info;
    return StatPath(posix, info) && S_ISDIR(info.st_mode);
}

bool IsRegularFile(const std::string& posix) {
    struct stat info;
    return StatPath(posix, info) && S_ISREG(info.st_mode);
}

// The Windows error code for a POSIX one.
uint32_t ErrorCodeOf(int posixError) {
    switch (posixError) {
        case ENOENT:
        case ENOTDIR:
            return kErrorPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
            return kErrorAccessDenied;
        case EEXIST:
            return kErrorAlreadyExists;
        case ENOSPC:
            return kErrorDiskFull;
        default:
            return kErrorWriteFault;
    }
}

FailureKind KindOf(uint32_t errorCode) {
    switch (errorCode) {
        case kErrorSharingViolation:
            return FailureKind::Held;
        case kErrorAccessDenied:
            return FailureKind::Denied;
        case kErrorFileNotFound:
        case kErrorPathNotFound:
            return FailureKind::NotFound;
        default:
            return FailureKind::Other;
    }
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
class SimFile final : public HostFile {
  public:
    SimFile(int fd, std::string posix, bool writing, std::shared_ptr<SimHost::FileState> state)
        : fd_(fd), posix_(std::move(posix)), writing_(writing), state_(std::move(state)) {
        if (writing_) state_->openForWriting.insert(posix_);
    }
    ~SimFile() override {
        WriteOut();
        if (writing_) state_->openForWriting.erase(posix_);
        ::close(fd_);
        if (held_.capacity() > 0) Writer().Give(std::move(held_));
    }
    SimFile(const SimFile&) = delete;
    SimFile& operator=(const SimFile&) = delete;

    int64_t Read(void* buffer, int64_t count) override {
        if (count < 0 || !WriteOut()) return -1;
        int64_t done = 0;
        while (done < count) {
            ssize_t got = ::read(fd_, static_cast<char*>(buffer) + done,
                                 static_cast<size_t>(std::min<int64_t>(count - done, INT_MAX)));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return -1;
            if (got == 0) break;
            done += got;
        }
        return done;
    }

    int64_t Write(const void* buffer, int64_t count) override {
        if (count < 0 || !writing_) return -1;
        const auto* bytes = static_cast<const char*>(buffer);
        auto size = static_cast<size_t>(count);
        if (size >= WriteBehind::kBlockBytes) {
            // As large as a block: written from where it is, in order after the rest.
            return WriteOut() && WriteAllTo(fd_, bytes, size) ? count : -1;
        }
        if (failed_ || (queued_ && Writer().Failed(queued_))) return -1;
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

    int64_t Seek(int64_t offset, Origin origin) override {
        if (!WriteOut()) return -1;
        int whence = origin == Origin::Begin     ? SEEK_SET
                     : origin == Origin::Current ? SEEK_CUR
                                                 : SEEK_END;
        off_t result = ::lseek(fd_, static_cast<off_t>(offset), whence);
        return result < 0 ? -1 : static_cast<int64_t>(result);
    }

    int64_t Tell() override { return Seek(0, Origin::Current); }

    bool SetTimes(FileTime creation, FileTime access, FileTime modification) override {
        // A time of 0 leaves that time as it is.
        timespec times[2] = {ToTimespec(access), ToTimespec(modification)};
        if (access == 0) times[0].tv_nsec = UTIME_OMIT;
        if (modification == 0) times[1].tv_nsec = UTIME_OMIT;
        // Written out first: a later write would set the last-write time again.
        if (!WriteOut() || ::futimens(fd_, times) != 0) return false;
        SimFileTimes& recorded = state_->times[posix_];
        if (creation != 0) recorded.creation = creation;
        if (access != 0) recorded.access = access;
        if (modification != 0) recorded.modification = modification;
        return true;
    }

  private:
    WriteBehind& Writer() {
        if (!state_->writer) state_->writer = std::make_shared<WriteBehind>();
        return *state_->writer;
    }
    // Writes out everything written so far; false when any of it failed, then or before.
    bool WriteOut() {
        if (!writing_) return true;
        bool written = !failed_ && (!queued_ || Writer().Wait(queued_));
        if (!held_.empty()) {
            written = written && WriteAllTo(fd_, held_.data(), held_.size());
            held_.clear();
        }
        failed_ = !written;
        return written;
    }

    int fd_;
    std::string posix_;
    bool writing_;
    std::shared_ptr<SimHost::FileState> state_;
    std::vector<char> held_;                     // written by the caller, not yet given on
    std::shared_ptr<WriteBehind::File> queued_;  // made with the first full block
    bool failed_ = false;                        // bytes were lost: the file fails from then on
};

}  // namespace

SimHost::SimHost(std::string root) : SimHost(root, false) {
    ::mkdir(root.c_str(), 0755);
    ::mkdir(paths_.DriveFolder('C').c_str(), 0755);
    // The desktops and the user's local application data exist, as on any Windows
    // installation.
    std::string desktop = paths_.DriveFolder('C');
    for (const char* level : {"/Users", "/Users/Public", "/Users/Public/Desktop", "/Users/User",
                              "/Users/User/Desktop", "/Users/User/AppData",
                              "/Users/User/AppData/Local"}) {
        ::mkdir((desktop + level).c_str(), 0755);
    }
}

SimHost::SimHost(std::string root, bool)
    : paths_(std::move(root), GbkLeadByte),
      files_(std::make_shared<FileState>()),
      ownRegistry_(std::make_unique<SimRegistry>()) {
    executablePath_ = Text("C:\\setup.exe");
    desktopFolder_ = Text("C:\\Users\\Public\\Desktop\\");
    userDesktopFolder_ = Text("C:\\Users\\User\\Desktop\\");
    userProgramsFolder_ = Text("C:\\Users\\User\\AppData\\Local\\Programs");
}

SimHost::~SimHost() = default;

std::unique_ptr<SimHost> SimHost::OverPosixFileSystem() {
    // Nothing is created for the other drives; every path given goes through drive Z:.
    std::unique_ptr<SimHost> host(new SimHost("/nonexistent", false));
    host->MapDrive('Z', "/");
    host->SetAnsiCodePage(65001);
    host->SetCurrentFolder("Z:\\");
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) != nullptr) host->SetCurrentFolder(Text(buffer));
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length > 0) host->SetExecutablePath(Text(std::string_view(buffer, length)));
    host->SetDesktopFolder(Text(), DesktopOf::AllUsers);
    host->SetDesktopFolder(Text(), DesktopOf::CurrentUser);
    host->SetUserProgramsFolder(Text());
    return host;
}

std::optional<SimPath> SimHost::Resolve(const Text& path) const {
    std::optional<std::pair<Text, SimPath>> memo;
    memo.swap(justResolved_);
    if (memo && memo->first == path) return std::move(memo->second);
    return paths_.Resolve(path);
}

void SimHost::SetAnsiCodePage(int codePage) {
    justResolved_.reset();
    codePage_ = codePage;
    paths_.SetLeadByteTest(LeadTest());
}

LeadByteTest SimHost::LeadTest() const { return codePage_ == 936 ? GbkLeadByte : NoLeadByte; }

void SimHost::SetExecutablePath(const Text& path) {
    Text full = FullPath(path);
    executablePath_ = full.empty() ? path : full;
}

void SimHost::SetDesktopFolder(const Text& path, DesktopOf whose) {
    Text& desktopFolder = whose == DesktopOf::AllUsers ? desktopFolder_ : userDesktopFolder_;
    desktopFolder = path;
    if (!path.empty() && !EndsWithBackslash(path.view(), LeadTest())) {
        desktopFolder = JoinTexts(path, "\\");
    }
}

uint32_t SimHost::AddProcess(const Text& exeName) {
    while (std::any_of(processes_.begin(), processes_.end(),
                       [&](const ProcessEntry& p) { return p.processId == nextProcessId_; }) ||
           nextProcessId_ == ownProcessId_) {
        nextProcessId_ += 4;
    }
    uint32_t id = nextProcessId_;
    nextProcessId_ += 4;
    AddProcess(id, exeName);
    return id;
}

void SimHost::AddProcess(uint32_t processId, const Text& exeName) {
    processes_.push_back(ProcessEntry{processId, exeName});
}

void SimHost::At(int64_t timeMs, std::function<void()> event) {
    events_.push_back(Event{timeMs, nextEventOrder_++, std::move(event)});
}

bool SimHost::TakeQuit() {
    bool was = quitQueued_;
    quitQueued_ = false;
    return was;
}

void SimHost::HoldFile(const Text& path, int64_t releaseAtMs) {
    std::string posix = PosixPath(path);
    if (!posix.empty()) held_[posix] = releaseAtMs;
}

void SimHost::ReleaseFile(const Text& path) { held_.erase(PosixPath(path)); }

bool SimHost::Fail(uint32_t errorCode) {
    lastFailure_ = HostFailure{KindOf(errorCode), errorCode};
    return false;
}

bool SimHost::IsHeld(const std::string& posix) const {
    auto found = held_.find(posix);
    if (found == held_.end()) return false;
    return found->second < 0 || nowMs_ < found->second;
}

uint32_t SimHost::AttributesOf(const Text& path) {
    std::optional<SimPath> resolved = Resolve(path);
    struct stat info;
    if (!resolved || !StatPath(resolved->posix, info)) return kSimNoAttributes;
    auto stored = files_->attributes.find(resolved->posix);
    if (stored != files_->attributes.end()) return stored->second;
    return S_ISDIR(info.st_mode) ? kSimAttributeDirectory : kSimAttributeNormal;
}

SimFileTimes SimHost::TimesOf(const Text& path) {
    std::string posix = PosixPath(path);
    auto found = files_->times.find(posix);
    return found == files_->times.end() ? SimFileTimes{} : found->second;
}

std::string SimHost::PosixPath(const Text& path) const {
    std::optional<SimPath> resolved = Resolve(path);
    return resolved ? resolved->posix : std::string();
}

Text SimHost::FullPath(const Text& path) const {
    std::optional<SimPath> resolved = Resolve(path);
    if (!resolved) return Text();
    if (resolved->trailingSeparator && !resolved->IsDriveRoot()) {
        return JoinTexts(resolved->windows, "\\");
    }
    return resolved->windows;
}

// ---- Shut-down ----

void SimHost::SetShutdownRoutine(std::function<void()> routine) {
    shutdownRoutine_ = std::move(routine);
}

void SimHost::RunShutdownRoutine() {
    if (shutdownDone_) return;
    shutdownDone_ = true;
    ++shutdownRuns_;
    if (shutdownRoutine_) shutdownRoutine_();
}

void SimHost::ExitProgram(int exitCode) {
    exitCodes_.push_back(exitCode);
    RunShutdownRoutine();
}

// ---- Dialogs and shell ----

int SimHost::ShowMessageBox(const Text& text, int flags, const Text& title) {
    SimMessageBox box;
    box.text = text;
    box.requestedFlags = flags;
    box.flags = (flags & kSystemModal) != 0 ? flags : flags | kTaskModal;
    box.title = title;
    if (!messageBoxAnswers_.empty()) {
        box.answer = messageBoxAnswers_.front();
        messageBoxAnswers_.pop_front();
    } else if (messageBoxCallback_) {
        box.answer = messageBoxCallback_(box);
    } else {
        box.answer = kIdOk;
    }
    messageBoxes_.push_back(box);
    return box.answer;
}

Text SimHost::BrowseForFolder(const Text& prompt) {
    folderPrompts_.push_back(prompt);
    if (!folderAnswers_.empty()) {
        Text answer = folderAnswers_.front();
        folderAnswers_.pop_front();
        return answer;
    }
    return folderCallback_ ? folderCallback_(prompt) : Text();
}

Text SimHost::GetDesktopFolder(DesktopOf whose) {
    return whose == DesktopOf::AllUsers ? desktopFolder_ : userDesktopFolder_;
}

Text SimHost::GetUserProgramsFolder() { return userProgramsFolder_; }

bool SimHost::CreateShortcut(const Text& linkPath, const Text& target, const Text& description,
                             const Text& workingFolder) {
    LeadByteTest isLead = LeadTest();
    Text savedPath = linkPath;
    if (FileNamePart(linkPath.view(), isLead).find('.') == std::string_view::npos) {
        savedPath = JoinTexts(linkPath, ".lnk");
    }
    shortcuts_.push_back(SimShortcut{savedPath, target, description, workingFolder});
    // A small stand-in file, so the link can be found where the shell would save it.
    Text contents =
        JoinTexts("[SimShortcut]\r\nTarget=", target, "\r\nDescription=", description, "\r\n");
    return WriteBytesToFile(savedPath, TextToBytes(contents));
}

bool SimHost::ShellOpen(const Text& address) {
    shellOpens_.push_back(address);
    return shellOpenResult_;
}

// ---- Processes and time ----

Text SimHost::GetExecutableName() { return Text(FileNamePart(executablePath_.view(), LeadTest())); }

Text SimHost::GetExecutablePath() { return executablePath_; }

std::vector<ProcessEntry> SimHost::ListProcesses() {
    ++listProcessesCount_;
    return processes_;
}

bool SimHost::EndProcess(uint32_t processId) {
    auto found = std::find_if(processes_.begin(), processes_.end(),
                              [&](const ProcessEntry& p) { return p.processId == processId; });
    bool ended = processId != 0 && found != processes_.end() && protected_.count(processId) == 0;
    if (ended) processes_.erase(found);
    endProcessCalls_.push_back(SimEndProcessCall{processId, ended});
    return ended;
}

bool SimHost::ProgramExists(const Text& commandLine, Text& exeName) const {
    LeadByteTest isLead = LeadTest();
    std::string_view line = commandLine.view();
    std::vector<std::string_view> candidates;
    if (!line.empty() && line[0] == '"') {
        size_t close = line.find('"', 1);
        candidates.push_back(line.substr(1, close == line.npos ? line.npos : close - 1));
    } else {
        // As CreateProcessA: each blank may end the program name, shortest first.
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == ' ' || line[i] == '\t') candidates.push_back(line.substr(0, i));
        }
        candidates.push_back(line);
    }
    for (std::string_view candidate : candidates) {
        if (candidate.empty()) continue;
        std::string name(candidate);
        if (FileNamePart(name, isLead).find('.') == std::string_view::npos) name += ".exe";
        std::optional<SimPath> resolved = Resolve(Text(name));
        if (resolved && !resolved->trailingSeparator && IsRegularFile(resolved->posix)) {
            exeName = Text(resolved->LastPart());
            return true;
        }
    }
    return false;
}

bool SimHost::RunProgram(const Text& commandLine, bool wait, const Text& workingFolder) {
    SimStartedProgram program{commandLine, wait,
                              workingFolder.empty() ? paths_.CurrentFolder() : workingFolder, false};
    Text exeName;
    bool exists = ProgramExists(commandLine, exeName);
    program.started = runCallback_ ? runCallback_(program) : exists;
    startedPrograms_.push_back(program);
    // A waited-for program has ended by the time the call returns.
    if (program.started && !wait) AddProcess(exeName.empty() ? commandLine : exeName);
    return program.started;
}

void SimHost::DelayWithEvents(int milliseconds) {
    delays_.push_back(milliseconds);
    if (milliseconds <= 0 || Exited() || quitQueued_) return;
    const int64_t end = nowMs_ + milliseconds;
    for (;;) {
        auto next = events_.end();
        for (auto it = events_.begin(); it != events_.end(); ++it) {
            if (it->timeMs > end) continue;
            if (next == events_.end() || it->timeMs < next->timeMs ||
                (it->timeMs == next->timeMs && it->order < next->order)) {
                next = it;
            }
        }
        if (next == events_.end()) break;
        Event event = std::move(*next);
        events_.erase(next);
        nowMs_ = std::max(nowMs_, event.timeMs);
        event.run();
        if (Exited() || quitQueued_) return;
    }
    nowMs_ = std::max(nowMs_, end);
}

uint32_t SimHost::GetOwnProcessIdFromWindow(WindowHandle window) {
    return window == nullptr ? 0 : ownProcessId_;
}

// ---- Files ----

std::optional<SimPath> SimHost::ResolveNewFile(const Text& path) const {
    std::optional<SimPath> resolved = Resolve(path);
    LeadByteTest isLead = LeadTest();
    if (!resolved || resolved->IsDriveRoot() || resolved->trailingSeparator) return std::nullopt;
    for (const std::string& part : resolved->parts) {
        if (IsRefusedName(part, isLead)) return std::nullopt;
    }
    return resolved;
}

bool SimHost::MayReplace(const SimPath& path, uint32_t newAttributes) const {
    struct stat info;
    if (path.knownMissing || !StatPath(path.posix, info)) return true;
    if (S_ISDIR(info.st_mode)) return false;
    auto stored = files_->attributes.find(path.posix);
    uint32_t old = stored == files_->attributes.end() ? kSimAttributeNormal : stored->second;
    if ((old & kSimAttributeReadOnly) != 0) return false;
    uint32_t guarded = old & (kSimAttributeHidden | kSimAttributeSystem);
    return (newAttributes & guarded) == guarded;
}

bool SimHost::FileExists(const Text& path) {
    std::optional<SimPath> resolved = Resolve(path);
    if (!resolved || resolved->IsDriveRoot() || resolved->trailingSeparator) return false;
    for (size_t i = 0; i + 1 < resolved->parts.size(); ++i) {
        if (HasWildcard(resolved->parts[i])) return false;
    }
    if (!HasWildcard(resolved->LastPart())) {
        struct stat info;
        return ::lstat(resolved->posix.c_str(), &info) == 0;
    }
    std::string folder = resolved->ParentPosix();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return false;
    LeadByteTest isLead = LeadTest();
    // Below a drive root, Windows lists "." and ".." too, so a pattern matching them
    // finds an entry even in an empty folder.
    bool listDots = resolved->parts.size() > 1;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (!listDots && (name == "." || name == "..")) continue;
        if (MatchesWildcard(resolved->LastPart(), name, isLead)) return true;
    }
    return false;
}

bool SimHost::WriteBytesToFile(const Text& path, const ByteBlock& bytes) {
    std::unique_ptr<HostFile> file = CreateFileForWriting(path, kSimAttributeNormal);
    if (!file) return false;
    if (file->Write(bytes.data(), bytes.size()) != bytes.size() || !file->Finish()) {
        return Fail(kErrorWriteFault);
    }
    return true;
}

bool SimHost::RemoveFile(const Text& path) {
    std::optional<SimPath> resolved = Resolve(path);
    if (!resolved || resolved->trailingSeparator) return Fail(kErrorInvalidName);
    if (!IsRegularFile(resolved->posix)) {
        return Fail(IsFolder(resolved->posix) ? kErrorAccessDenied : kErrorFileNotFound);
    }
    if (IsHeld(resolved->posix) || files_->openForWriting.count(resolved->posix) != 0) {
        return Fail(kErrorSharingViolation);
    }
    if ((AttributesOf(path) & kSimAttributeReadOnly) != 0) return Fail(kErrorAccessDenied);
    if (::unlink(resolved->posix.c_str()) != 0) return Fail(ErrorCodeOf(errno));
    files_->attributes.erase(resolved->posix);
    files_->times.erase(resolved->posix);
    Succeed();
    return true;
}

bool SimHost::RemoveFileAtRestart(const Text& path) {
    const Text full = FullPath(path);
    if (full.empty()) return Fail(kErrorInvalidName);
    if (!removalAtRestartAllowed_) return Fail(kErrorAccessDenied);
    removalsAtRestart_.push_back(full);
    Succeed();
    return true;
}

bool SimHost::CreateFolder(const Text& path) {
    // CreateDirectoryA accepts a trailing backslash.
    std::optional<SimPath> resolved = Resolve(path);
    LeadByteTest isLead = LeadTest();
    if (!resolved || resolved->IsDriveRoot()) return Fail(kErrorInvalidName);
    for (const std::string& part : resolved->parts) {
        if (IsRefusedName(part, isLead)) return Fail(kErrorInvalidName);
    }
    if (::mkdir(resolved->posix.c_str(), 0755) != 0) return Fail(ErrorCodeOf(errno));
    Succeed();
    return true;
}

bool SimHost::SetFileAttributesOf(const Text& path, uint32_t attributes) {
    std::optional<SimPath> resolved = Resolve(path);
    struct stat info;
    if (!resolved || resolved->IsDriveRoot()) return Fail(kErrorInvalidName);
    if (resolved->knownMissing) {
        justResolved_.emplace(path, std::move(*resolved));
        return Fail(kErrorFileNotFound);
    }
    if (resolved->knownMode) {
        info.st_mode = *resolved->knownMode;
    } else if (!StatPath(resolved->posix, info)) {
        return Fail(kErrorFileNotFound);
    }
    if (S_ISDIR(info.st_mode)) attributes |= kSimAttributeDirectory;
    files_->attributes[resolved->posix] = attributes;
    Succeed();
    return true;
}

Text SimHost::GetCurrentFolder() { return paths_.CurrentFolder(); }

std::unique_ptr<HostFile> SimHost::OpenFileForReading(const Text& path) {
    std::optional<SimPath> resolved = Resolve(path);
    if (!resolved || resolved->trailingSeparator) {
        Fail(kErrorInvalidName);
        return nullptr;
    }
    if (!IsRegularFile(resolved->posix)) {
        Fail(IsFolder(resolved->posix) ? kErrorAccessDenied : kErrorFileNotFound);
        return nullptr;
    }
    if (IsHeld(resolved->posix) || files_->openForWriting.count(resolved->posix) != 0) {
        Fail(kErrorSharingViolation);
        return nullptr;
    }
    int fd = ::open(resolved->posix.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Fail(ErrorCodeOf(errno));
        return nullptr;
    }
    Succeed();
    return std::make_unique<SimFile>(fd, resolved->posix, false, files_);
}

std::unique_ptr<HostFile> SimHost::CreateFileForWriting(const Text& path, uint32_t attributes) {
    std::optional<SimPath> resolved = ResolveNewFile(path);
    if (!resolved) {
        Fail(kErrorInvalidName);
        return nullptr;
    }
    if (!(resolved->parentIsFolder || IsFolder(resolved->ParentPosix()))) {
        Fail(kErrorPathNotFound);
        return nullptr;
    }
    if (IsHeld(resolved->posix) || files_->openForWriting.count(resolved->posix) != 0) {
        Fail(kErrorSharingViolation);
        return nullptr;
    }
    if (!MayReplace(*resolved, attributes)) {
        Fail(kErrorAccessDenied);
        return nullptr;
    }
    int fd = ::open(resolved->posix.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        Fail(ErrorCodeOf(errno));
        return nullptr;
    }
    Succeed();
    files_->attributes[resolved->posix] = attributes == 0 ? kSimAttributeNormal : attributes;
    files_->times.erase(resolved->posix);
    auto file = std::make_unique<SimFile>(fd, resolved->posix, true, files_);
    // Opened for writing, so no folder.
    resolved->knownMissing = false;
    resolved->knownMode = S_IFREG | 0644;
    justResolved_.emplace(path, std::move(*resolved));
    return file;
}

std::shared_ptr<FileImage> SimHost::OpenExecutableImage() {
    std::optional<SimPath> resolved = Resolve(executablePath_);
    if (!resolved) return nullptr;
    // Another program holding the file (a virus scanner) usually lets go within moments.
    for (int64_t waited = 0; IsHeld(resolved->posix) && waited < kHeldRetryMs;
         waited += kHeldRetryStepMs) {
        nowMs_ += kHeldRetryStepMs;
    }
    if (IsHeld(resolved->posix) || files_->openForWriting.count(resolved->posix) != 0) {
        return nullptr;
    }
    std::shared_ptr<PosixFileImage> image = PosixFileImage::Open(resolved->posix);
    if (image == nullptr || image->Size() == 0) return nullptr;
    return imageWrap_ ? imageWrap_(image) : image;
}

bool SimHost::IsLeadByte(uint8_t byte) { return LeadTest()(byte); }

RegistryApi& SimHost::Registry() { return registry_ != nullptr ? *registry_ : *ownRegistry_; }

// ---- Rights ----

bool SimHost::CanWriteInFolder(const Text& folder) {
    if (elevated_) return true;
    const Text full = FullPath(folder);
    for (const Text& denied : rightsFolders_) {
        const Text root = FullPath(denied);
        if (root.empty()) continue;
        const std::string_view path = full.view();
        // The folder itself or anything below it, letter case ignored as Windows does.
        if (path.size() >= root.view().size() &&
            SameNameIgnoringCase(path.substr(0, root.view().size()), root.view(), LeadTest()) &&
            (path.size() == root.view().size() || path[root.view().size()] == '\\' ||
             root.view().back() == '\\')) {
            return false;
        }
    }
    return true;
}

Host::ElevatedStart SimHost::StartElevatedCopy(const std::vector<Text>& arguments) {
    elevatedStarts_.push_back(arguments);
    copyRunning_ = elevatedAnswer_ == ElevatedStart::Started;
    return elevatedAnswer_;
}

int SimHost::WaitForElevatedCopy() {
    if (!copyRunning_) return 1;
    copyRunning_ = false;
    return copyExitCode_;
}

}  // namespace setup
