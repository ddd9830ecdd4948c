#include "support/sim/sim_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "host/double_byte_path.h"
#include "host/forwarding_host.h"
#include "text/wide_text.h"

namespace setup {
namespace {

constexpr int kIdOk = 1;
constexpr int kTaskModal = 0x2000;
constexpr int kSystemModal = 0x1000;
// How long a held executable is retried, and how often, as on Windows.
constexpr int64_t kHeldRetryMs = 2000;
constexpr int64_t kHeldRetryStepMs = 100;
bool NoLeadByte(uint8_t) { return false; }

// Why a write the test's full disk refused failed: FormatMessage's words for
// ERROR_DISK_FULL, the code's own words for any other.
HostFailure DiskRefusal(uint32_t code) {
    return FailureOfCode(code, code == kErrorDiskFull ? "There is not enough space on the disk."
                                                      : DescribeWindowsError(code));
}

// A file opened for writing through the host: its writes draw on the disk's room the test
// set, and its flushes are counted.
class SimFile final : public ForwardingFile {
  public:
    SimFile(std::unique_ptr<HostFile> inner, std::shared_ptr<SimHost::WriteBudget> budget)
        : ForwardingFile(std::move(inner)), budget_(std::move(budget)) {}

    int64_t Write(const void* buffer, int64_t count) override {
        if (budget_->bytesLeft < 0 || count <= budget_->bytesLeft) {
            const int64_t put = Inner().Write(buffer, count);
            if (put > 0 && budget_->bytesLeft >= 0) budget_->bytesLeft -= put;
            return put;
        }
        // What still fits lands, as on a disk that fills up in the middle of a write.
        const int64_t fits = budget_->bytesLeft;
        if (fits > 0 && Inner().Write(buffer, fits) == fits) budget_->bytesLeft = 0;
        refused_ = true;
        return -1;
    }
    bool Flush() override {
        ++budget_->flushes;
        return Inner().Flush();
    }
    HostFailure Failure() const override {
        return refused_ ? DiskRefusal(budget_->code) : Inner().Failure();
    }

  private:
    std::shared_ptr<SimHost::WriteBudget> budget_;
    bool refused_ = false;
};

}  // namespace

SimHost::SimHost(std::string root)
    : files_(root, IsCodePage936LeadByte),
      writes_(std::make_shared<WriteBudget>()),
      ownRegistry_(std::make_unique<SimRegistry>()) {
    files_.SetHeldTest([this](const std::string& posix) { return IsHeld(posix); });
    executablePath_ = Text("C:\\setup.exe");
    desktopFolder_ = Text("C:\\Users\\Public\\Desktop\\");
    userDesktopFolder_ = Text("C:\\Users\\User\\Desktop\\");
    userProgramsFolder_ = Text("C:\\Users\\User\\AppData\\Local\\Programs");
    startMenuFolder_ = Text("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\");
    userStartMenuFolder_ =
        Text("C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\");
    temporaryFolder_ = Text("C:\\Users\\User\\AppData\\Local\\Temp\\");
    ::mkdir(root.c_str(), 0755);
    networkRoot_ = root + "/network";
    ::mkdir(files_.DriveFolder('C').c_str(), 0755);
    // The desktops, the Start menus, the user's local application data and temporary folder
    // exist, as on any Windows installation.
    std::string desktop = files_.DriveFolder('C');
    for (const char* level :
         {"/Users", "/Users/Public", "/Users/Public/Desktop", "/Users/User", "/Users/User/Desktop",
          "/Users/User/AppData", "/Users/User/AppData/Local", "/Users/User/AppData/Local/Temp",
          "/Users/User/AppData/Roaming", "/Users/User/AppData/Roaming/Microsoft",
          "/Users/User/AppData/Roaming/Microsoft/Windows",
          "/Users/User/AppData/Roaming/Microsoft/Windows/Start Menu",
          "/Users/User/AppData/Roaming/Microsoft/Windows/Start Menu/Programs", "/ProgramData",
          "/ProgramData/Microsoft", "/ProgramData/Microsoft/Windows",
          "/ProgramData/Microsoft/Windows/Start Menu",
          "/ProgramData/Microsoft/Windows/Start Menu/Programs"}) {
        ::mkdir((desktop + level).c_str(), 0755);
    }
}

SimHost::~SimHost() = default;

void SimHost::SetAnsiCodePage(int codePage) {
    codePage_ = codePage;
    files_.SetLeadByteTest(LeadTest());
}

LeadByteTest SimHost::LeadTest() const {
    return codePage_ == 936 ? IsCodePage936LeadByte : NoLeadByte;
}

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

void SimHost::SetStartMenuFolder(const Text& path, DesktopOf whose) {
    Text& folder = whose == DesktopOf::AllUsers ? startMenuFolder_ : userStartMenuFolder_;
    folder = path;
    if (!path.empty() && !EndsWithBackslash(path.view(), LeadTest())) {
        folder = JoinTexts(path, "\\");
    }
}

uint32_t SimHost::AddProcess(const Text& exeName, const Text& imagePath) {
    while (std::any_of(processes_.begin(), processes_.end(),
                       [&](const ProcessEntry& p) { return p.processId == nextProcessId_; }) ||
           nextProcessId_ == ownProcessId_) {
        nextProcessId_ += 4;
    }
    uint32_t id = nextProcessId_;
    nextProcessId_ += 4;
    AddProcess(id, exeName, imagePath);
    return id;
}

void SimHost::AddProcess(uint32_t processId, const Text& exeName, const Text& imagePath) {
    processes_.push_back(ProcessEntry{processId, exeName, imagePath});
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

void SimHost::FailWritesAfter(int64_t bytes, uint32_t code) {
    writes_->bytesLeft = bytes < 0 ? -1 : bytes;
    writes_->code = code;
}

void SimHost::FailRenamesAfter(int count, uint32_t code, int failures) {
    renamesBeforeFailure_ = count;
    renameFailures_ = failures;
    renameFailureCode_ = code;
}

void SimHost::SetTemporaryFolder(const Text& path) {
    temporaryFolder_ = path;
    if (!path.empty() && !EndsWithBackslash(path.view(), LeadTest())) {
        temporaryFolder_ = JoinTexts(path, "\\");
    }
}

bool SimHost::PlantJunction(const Text& path, const std::string& posixTarget) {
    const std::string posix = PosixPath(path);
    return !posix.empty() && ::symlink(posixTarget.c_str(), posix.c_str()) == 0;
}

bool SimHost::IsHeld(const std::string& posix) const {
    auto found = held_.find(posix);
    if (found == held_.end()) return false;
    return found->second < 0 || nowMs_ < found->second;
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
    if (whose == DesktopOf::AllUsers) return desktopFolder_;
    return adminProfile_ ? JoinTexts(kOtherAdministratorProfile, "\\Desktop\\")
                         : userDesktopFolder_;
}

Text SimHost::GetUserProgramsFolder() {
    return adminProfile_ ? JoinTexts(kOtherAdministratorProfile, "\\AppData\\Local\\Programs")
                         : userProgramsFolder_;
}

Text SimHost::GetTemporaryFolder() {
    return adminProfile_ ? JoinTexts(kOtherAdministratorProfile, "\\AppData\\Local\\Temp\\")
                         : temporaryFolder_;
}

Text SimHost::GetStartMenuFolder(DesktopOf whose) {
    return whose == DesktopOf::AllUsers ? startMenuFolder_ : userStartMenuFolder_;
}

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

// The target the last link recorded at that path was made with, while its file is there.
Text SimHost::ShortcutTarget(const Text& linkPath) {
    if (!FileExists(linkPath)) return {};
    for (auto link = shortcuts_.rbegin(); link != shortcuts_.rend(); ++link) {
        if (SameNameIgnoringCase(link->linkPath.view(), linkPath.view(), LeadTest())) {
            return link->target;
        }
    }
    return {};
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
    const auto linger = lingering_.find(processId);
    if (ended && linger != lingering_.end()) {
        const int64_t lingerMs = linger->second;
        lingering_.erase(linger);
        After(lingerMs, [this, processId] {
            processes_.erase(std::remove_if(processes_.begin(), processes_.end(),
                                            [&](const ProcessEntry& p) {
                                                return p.processId == processId;
                                            }),
                             processes_.end());
        });
    } else if (ended) {
        processes_.erase(found);
    }
    endProcessCalls_.push_back(SimEndProcessCall{processId, ended});
    return ended;
}

bool SimHost::EndProcessOfImage(uint32_t processId, const Text& imagePath) {
    auto found = std::find_if(processes_.begin(), processes_.end(),
                              [&](const ProcessEntry& p) { return p.processId == processId; });
    if (found == processes_.end() || found->imagePath.empty() || imagePath.empty() ||
        !SameNameIgnoringCase(found->imagePath.view(), imagePath.view(), LeadTest())) {
        endProcessCalls_.push_back(SimEndProcessCall{processId, false});
        return false;
    }
    return EndProcess(processId);
}

bool SimHost::ProgramExists(const Text& commandLine, Text& exeName, Text& imagePath) const {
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
        std::optional<MappedPath> resolved = files_.Resolve(Text(name));
        if (resolved && !resolved->trailingSeparator &&
            PosixFiles::IsRegularFile(resolved->posix)) {
            exeName = Text(resolved->LastPart());
            imagePath = files_.FullPath(Text(name));
            return true;
        }
    }
    return false;
}

bool SimHost::RunProgram(const Text& commandLine, bool wait, const Text& workingFolder) {
    SimStartedProgram program{commandLine, wait,
                              workingFolder.empty() ? files_.GetCurrentFolder() : workingFolder,
                              false};
    Text exeName;
    Text imagePath;
    bool exists = ProgramExists(commandLine, exeName, imagePath);
    program.started = runCallback_ ? runCallback_(program) : exists;
    startedPrograms_.push_back(program);
    // A waited-for program has ended by the time the call returns.
    if (program.started && !wait) AddProcess(exeName.empty() ? commandLine : exeName, imagePath);
    return program.started;
}

void SimHost::DelayWithEvents(int milliseconds) {
    delays_.push_back(milliseconds);
    if (milliseconds <= 0) return;
    RunEvents(nowMs_ + milliseconds, [] { return false; });
}

void SimHost::RunEvents(int64_t endMs, const std::function<bool()>& done) {
    if (Exited() || quitQueued_ || done()) return;
    for (;;) {
        auto next = events_.end();
        for (auto it = events_.begin(); it != events_.end(); ++it) {
            if (endMs >= 0 && it->timeMs > endMs) continue;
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
        if (Exited() || quitQueued_ || done()) return;
    }
    if (endMs >= 0) nowMs_ = std::max(nowMs_, endMs);
}

bool SimHost::HasProcess(uint32_t processId) const {
    return std::any_of(processes_.begin(), processes_.end(),
                       [&](const ProcessEntry& entry) { return entry.processId == processId; });
}

uint32_t SimHost::GetOwnProcessIdFromWindow(WindowHandle window) {
    return window == nullptr ? 0 : ownProcessId_;
}

bool SimHost::WaitForProcessEnd(uint32_t processId, int milliseconds) {
    bool ended = true;
    if (processEndCallback_) {
        ended = processEndCallback_(processId, milliseconds);
    } else {
        RunEvents(milliseconds < 0 ? -1 : nowMs_ + milliseconds,
                  [&] { return !HasProcess(processId); });
        ended = !HasProcess(processId);
    }
    processWaits_.push_back({processId, milliseconds, ended});
    return ended;
}

// ---- Files ----

std::unique_ptr<HostFile> SimHost::CreateFileForWriting(const Text& path, uint32_t attributes) {
    if (!Allowed(path, false)) return nullptr;
    std::unique_ptr<HostFile> file = files_.CreateFileForWriting(path, attributes);
    if (!file) return nullptr;
    return std::make_unique<SimFile>(std::move(file), writes_);
}

bool SimHost::WriteBytesToFile(const Text& path, const ByteBlock& bytes) {
    std::unique_ptr<HostFile> file = CreateFileForWriting(path, kFileAttributeNormal);
    if (!file) return false;
    if (file->Write(bytes.data(), bytes.size()) != bytes.size() || !file->Finish()) {
        const HostFailure failure = file->Failure();
        if (failure.kind == FailureKind::None) return files_.Fail(kErrorWriteFault);
        return files_.FailWith(failure);
    }
    return true;
}

bool SimHost::RenameFile(const Text& from, const Text& to, bool replace) {
    if (renamesBeforeFailure_ >= 0) {
        if (renamesBeforeFailure_ > 0) {
            --renamesBeforeFailure_;
        } else if (renameFailures_ != 0) {
            if (renameFailures_ > 0 && --renameFailures_ == 0) renamesBeforeFailure_ = -1;
            return files_.Fail(renameFailureCode_);
        }
    }
    if (!Allowed(from, false) || !Allowed(to, false)) return false;
    return files_.RenameFile(from, to, replace);
}

bool SimHost::RemoveFileAtRestart(const Text& path) {
    const Text full = FullPath(path);
    if (full.empty()) return files_.Fail(kErrorInvalidName);
    if (!removalAtRestartAllowed_) return files_.Fail(kErrorAccessDenied);
    // As on Windows, the file is reached through its folders' handles before it is moved
    // aside for the removal: one behind a junction below a held folder is refused.
    if (!files_.FileExists(full)) {
        return files_.LastFailure().kind == FailureKind::None ? files_.Fail(kErrorFileNotFound)
                                                              : false;
    }
    removalsAtRestart_.push_back(full);
    files_.Succeed();
    return true;
}

// As MoveFileEx with MOVEFILE_DELAY_UNTIL_REBOOT on a folder: listed by path, whether empty
// now or not (Windows removes it at the restart only when it is empty by then).
bool SimHost::RemoveFolderAtRestart(const Text& path) {
    const Text full = FullPath(path);
    if (full.empty()) return files_.Fail(kErrorInvalidName);
    if (!removalAtRestartAllowed_) return files_.Fail(kErrorAccessDenied);
    const uint32_t attributes = files_.AttributesOf(full);
    if (attributes == kNoFileAttributes) return files_.Fail(kErrorFileNotFound);
    if ((attributes & kFileAttributeDirectory) == 0) return files_.Fail(kErrorDirectory);
    removalsAtRestart_.push_back(full);
    files_.Succeed();
    return true;
}

namespace {

// The executable's file, whose reads fail from some view on (SimHost::FailExecutableReadsFrom).
class FailingImage final : public FileImage {
  public:
    FailingImage(std::shared_ptr<FileImage> inner, std::shared_ptr<SimImageReads> reads)
        : inner_(std::move(inner)), reads_(std::move(reads)) {}
    int64_t Size() const override { return inner_->Size(); }
    ByteBlock View(int64_t offset, int32_t count) override {
        // A range outside the file is refused before the file is read.
        if (offset < 0 || count <= 0 || count > kMaxView || offset > Size() - count) return {};
        const int64_t nth = ++reads_->seen;
        if (reads_->failFrom <= 0 || nth < reads_->failFrom) return inner_->View(offset, count);
        const uint32_t error = reads_->error;
        NoteReadFailure(FailureOfCode(error, DescribeWindowsError(error)));
        return {};
    }
    HostFailure ReadFailure() const override {
        const HostFailure own = FileImage::ReadFailure();
        return own.kind != FailureKind::None ? own : inner_->ReadFailure();
    }

  private:
    std::shared_ptr<FileImage> inner_;
    std::shared_ptr<SimImageReads> reads_;
};

}  // namespace

std::shared_ptr<FileImage> SimHost::OpenExecutableImage() {
    const std::string posix = PosixPath(executablePath_);
    if (posix.empty()) return nullptr;
    // Another program holding the file (a virus scanner) usually lets go within moments.
    for (int64_t waited = 0; IsHeld(posix) && waited < kHeldRetryMs; waited += kHeldRetryStepMs) {
        nowMs_ += kHeldRetryStepMs;
    }
    std::shared_ptr<FileImage> image = files_.OpenImage(executablePath_);
    if (image == nullptr) return nullptr;
    image = std::make_shared<FailingImage>(std::move(image), imageReads_);
    return imageWrap_ ? imageWrap_(image) : image;
}

bool SimHost::IsLeadByte(uint8_t byte) { return LeadTest()(byte); }

// The registry as the account sees it: the machine's part refuses a process without an
// elevated token any key opened for writing, and HKCU is the hive of the profile the process
// runs in (the other administrator's below HKEY_USERS\Admin).
class SimHost::AccountRegistry final : public RegistryApi {
  public:
    explicit AccountRegistry(SimHost& host) : host_(host) {}

    int32_t OpenKey(RegKey root, const Text& subKey, uint32_t options, uint32_t access,
                    RegKey& key) override {
        if (Refused(root, access)) return kErrorAccessDenied;
        Text mapped = subKey;
        return Inner().OpenKey(Root(root, mapped), mapped, options, access, key);
    }
    int32_t QueryValue(RegKey key, const Text& valueName, uint8_t* data, uint32_t& size) override {
        return Inner().QueryValue(key, valueName, data, size);
    }
    int32_t CloseKey(RegKey key) override { return Inner().CloseKey(key); }
    int32_t CreateKey(RegKey root, const Text& subKey, uint32_t access, RegKey& key) override {
        if (Refused(root, access | kKeyCreateSubKey)) return kErrorAccessDenied;
        Text mapped = subKey;
        return Inner().CreateKey(Root(root, mapped), mapped, access, key);
    }
    int32_t SetTextValue(RegKey key, const Text& valueName, const Text& text) override {
        return Inner().SetTextValue(key, valueName, text);
    }
    int32_t SetNumberValue(RegKey key, const Text& valueName, uint32_t number) override {
        return Inner().SetNumberValue(key, valueName, number);
    }
    int32_t DeleteValue(RegKey key, const Text& valueName) override {
        return Inner().DeleteValue(key, valueName);
    }
    int32_t DeleteKey(RegKey root, const Text& subKey, uint32_t access) override {
        if (Refused(root, kDelete)) return kErrorAccessDenied;
        Text mapped = subKey;
        return Inner().DeleteKey(Root(root, mapped), mapped, access);
    }
    void GetNativeSystemInfo(uint8_t* buffer, int32_t size) override {
        Inner().GetNativeSystemInfo(buffer, size);
    }
    uintptr_t LookUpEntryPoint(const Text& module, const Text& name) override {
        return Inner().LookUpEntryPoint(module, name);
    }
    int32_t CallEntryPoint(uintptr_t entry, uintptr_t argument) override {
        return Inner().CallEntryPoint(entry, argument);
    }

  private:
    // KEY_SET_VALUE, KEY_CREATE_SUB_KEY, KEY_CREATE_LINK, DELETE, WRITE_DAC, WRITE_OWNER.
    static constexpr uint32_t kKeyCreateSubKey = 0x0004;
    static constexpr uint32_t kDelete = 0x00010000;
    static constexpr uint32_t kWriteAccess =
        0x0002 | 0x0004 | 0x0020 | 0x00010000 | 0x00040000 | 0x00080000;

    RegistryApi& Inner() { return host_.InnerRegistry(); }
    bool Refused(RegKey root, uint32_t access) const {
        return root == kRootLocalMachine && (access & kWriteAccess) != 0 && !host_.elevated_;
    }
    RegKey Root(RegKey root, Text& subKey) const {
        if (root != kRootCurrentUser || !host_.adminProfile_) return root;
        subKey = subKey.empty() ? Text(kOtherAdministratorHive)
                                : JoinTexts(kOtherAdministratorHive, "\\", subKey);
        return kRootUsers;
    }

    SimHost& host_;
};

RegistryApi& SimHost::Registry() {
    if (accountRegistry_ != nullptr) return *accountRegistry_;
    return InnerRegistry();
}

void SimHost::SetAccount(SimAccount account) {
    account_ = account;
    elevated_ = false;
    adminProfile_ = false;
    if (accountRegistry_ == nullptr) accountRegistry_ = std::make_unique<AccountRegistry>(*this);
    std::string profile = files_.DriveFolder('C') + "/Users/Admin";
    for (const char* level :
         {"", "/Desktop", "/AppData", "/AppData/Local", "/AppData/Local/Temp"}) {
        ::mkdir((profile + level).c_str(), 0755);
    }
}

namespace {

// The folder levels of a full path below its root ("C:\a\b" gives "a", "b").
std::vector<std::string_view> LevelsBelowRoot(std::string_view path) {
    std::vector<std::string_view> levels;
    size_t start = path.size() >= 3 && path[1] == ':' ? 3 : path.size();
    while (start < path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) levels.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return levels;
}

}  // namespace

bool SimHost::MayWrite(const Text& path, bool folder) const {
    if (!account_ || elevated_) return true;
    const Text full = FullPath(path);
    if (full.empty()) return true;  // the file layer will refuse it
    const LeadByteTest isLead = LeadTest();
    const auto same = [&](std::string_view a, std::string_view b) {
        return SameNameIgnoringCase(a, b, isLead);
    };
    const auto below = [&](const Text& folderPath) {
        const Text root = FullPath(folderPath);
        const std::string_view p = full.view();
        if (root.empty() || p.size() < root.view().size()) return false;
        return same(p.substr(0, root.view().size()), root.view()) &&
               (p.size() == root.view().size() || p[root.view().size()] == '\\' ||
                root.view().back() == '\\');
    };
    for (const Text& denied : rightsFolders_) {
        if (below(denied)) return false;
    }
    const std::string_view p = full.view();
    if (p.size() < 3 || p[1] != ':' || (p[0] != 'C' && p[0] != 'c')) return true;
    const std::vector<std::string_view> levels = LevelsBelowRoot(p);
    if (levels.empty()) return false;  // the root itself
    // C:\ lets everyone create folders but only administrators files.
    if (levels.size() == 1) {
        for (const char* system : {"Program Files", "Program Files (x86)", "Windows", "Users"}) {
            if (same(levels[0], system)) return false;
        }
        return folder;
    }
    for (const char* system : {"Program Files", "Program Files (x86)", "Windows"}) {
        if (same(levels[0], system)) return false;
    }
    // The Start menu every user sees is the administrators' to change, like the public
    // desktop.
    if (levels.size() >= 4 && same(levels[0], "ProgramData") && same(levels[1], "Microsoft") &&
        same(levels[2], "Windows") && same(levels[3], "Start Menu")) {
        return false;
    }
    if (same(levels[0], "Users")) {
        if (same(levels[1], "Public")) {
            return !(levels.size() >= 3 && same(levels[2], "Desktop"));
        }
        return same(levels[1], adminProfile_ ? "Admin" : "User");
    }
    return true;
}

bool SimHost::Allowed(const Text& path, bool folder) {
    if (MayWrite(path, folder)) return true;
    return files_.Fail(kErrorAccessDenied);
}

// ---- Rights ----

bool SimHost::CanWriteInFolder(const Text& folder) {
    if (elevated_) return true;
    Text full = FullPath(folder);
    if (account_ && !full.empty()) {
        // What the run will create: the missing folder's first level, then a file in it; or a
        // file in the folder when it is there.
        std::string path = full.str();
        while (path.size() > 3 && path.back() == '\\') path.pop_back();
        std::string firstMissing;
        while (path.size() > 3 && !files_.FileExists(Text(path))) {
            firstMissing = path;
            path.resize(path.find_last_of('\\'));
            if (path.size() == 2) path += '\\';
        }
        if (!firstMissing.empty()) {
            return MayWrite(Text(firstMissing), true) &&
                   MayWrite(Text(firstMissing + "\\~probe.tmp"), false);
        }
        return MayWrite(Text(path + (path.back() == '\\' ? "" : "\\") + "~probe.tmp"), false);
    }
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

bool SimHost::CanWriteRegistryRoot(uintptr_t root) {
    return root != kRootLocalMachine || elevated_;
}

bool SimHost::MapNetworkDrive(char letter, const Text& unc) {
    const std::string folder = networkRoot_ + "/" + std::to_string(networkDrives_.size());
    if (!files_.MapShare(unc, folder)) return false;
    ::mkdir(networkRoot_.c_str(), 0755);
    ::mkdir(folder.c_str(), 0755);
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    files_.MapDriveWhile(upper, folder, [this] { return !elevated_; });
    std::string_view share = unc.view();
    while (EndsWithBackslash(share, LeadTest())) share.remove_suffix(1);
    networkDrives_[upper] = Text(share);
    return true;
}

// WNetGetUniversalName's UNIVERSAL_NAME_INFO: the share's name in place of "X:".
Text SimHost::UniversalPathOf(const Text& path) {
    const std::string_view text = path.view();
    if (elevated_ || text.size() < 2 || text[1] != ':') return path;
    const auto found =
        networkDrives_.find(static_cast<char>(std::toupper(static_cast<unsigned char>(text[0]))));
    if (found == networkDrives_.end()) return path;
    if (text.size() == 2) return found->second;
    if (text[2] != '\\' && text[2] != '/') return path;  // "Z:a": relative, left as it is
    return Text(found->second.str() + std::string(text.substr(2)));
}

Host::ElevatedStart SimHost::StartElevatedCopy(const std::vector<Text>& arguments) {
    elevatedStarts_.push_back(arguments);
    ElevatedStart answer = ElevatedStart::Failed;
    if (elevatedAnswer_) {
        answer = *elevatedAnswer_;
    } else if (account_) {
        // A standard user's prompt asks for an administrator's credentials.
        answer = *account_ == SimAccount::StandardUser ? ElevatedStart::Declined
                                                       : ElevatedStart::Started;
    }
    copyRunning_ = answer == ElevatedStart::Started;
    if (copyRunning_ && elevatedCopy_) {
        // The copy: a new process on this machine, elevated, in the account's elevated profile.
        auto exitCodes = std::move(exitCodes_);
        auto routine = std::move(shutdownRoutine_);
        const bool shutdownDone = shutdownDone_;
        const bool quit = quitQueued_;
        auto ownArguments = std::move(arguments_);
        auto ownArgumentsText = std::move(argumentsText_);
        const bool elevated = elevated_;
        const bool adminProfile = adminProfile_;
        exitCodes_.clear();
        shutdownRoutine_ = nullptr;
        shutdownDone_ = false;
        quitQueued_ = false;
        arguments_ = arguments;
        argumentsText_.reset();
        elevated_ = true;
        adminProfile_ = account_ == SimAccount::StandardUserWithAdministratorPassword;
        const int answered = elevatedCopy_();
        copyExitCode_ = exitCodes_.empty() ? answered : exitCodes_.front();
        exitCodes_ = std::move(exitCodes);
        shutdownRoutine_ = std::move(routine);
        shutdownDone_ = shutdownDone;
        quitQueued_ = quit;
        arguments_ = std::move(ownArguments);
        argumentsText_ = std::move(ownArgumentsText);
        elevated_ = elevated;
        adminProfile_ = adminProfile;
    }
    return answer;
}

Text SimHost::GetArgumentsText() {
    if (argumentsText_) return *argumentsText_;
    std::string joined;
    for (const Text& argument : arguments_) {
        if (!joined.empty()) joined += ' ';
        joined += argument.str();
    }
    return Text(joined);
}

int SimHost::WaitForElevatedCopy() {
    if (!copyRunning_) return 1;
    copyRunning_ = false;
    return copyExitCode_;
}

}  // namespace setup
