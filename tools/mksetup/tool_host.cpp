#include "tool_host.h"

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "code_page.h"
#include "host/registry_api.h"
#include "text/wide_text.h"

namespace setup::mksetup {

namespace {

constexpr int kIdOk = 1;
constexpr int32_t kErrorFileNotFound = 2;
constexpr int32_t kErrorInvalidHandle = 6;

bool IsAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<uint8_t>(c) >= 0x80) return false;
    }
    return true;
}

// U+FFFD in UTF-8: what the converter gives for bytes that are no character (code page 936
// has no such character of its own).
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string PercentEscape(uint8_t byte) {
    char escape[4];
    std::snprintf(escape, sizeof escape, "%%%02X", byte);
    return escape;
}

bool NoLeadByte(uint8_t) { return false; }

// A registry with no keys, of a Windows whose record says nothing.
class EmptyRegistry final : public RegistryApi {
  public:
    int32_t OpenKey(RegKey, const Text&, uint32_t, uint32_t, RegKey& key) override {
        key = 0;
        return kErrorFileNotFound;
    }
    int32_t QueryValue(RegKey, const Text&, uint8_t*, uint32_t& size) override {
        size = 0;
        return kErrorInvalidHandle;
    }
    int32_t CloseKey(RegKey) override { return kErrorInvalidHandle; }
    void GetNativeSystemInfo(uint8_t* buffer, int32_t size) override {
        if (buffer != nullptr && size > 0) std::memset(buffer, 0, static_cast<size_t>(size));
    }
    uintptr_t LookUpEntryPoint(const Text&, const Text&) override { return 0; }
    int32_t CallEntryPoint(uintptr_t, uintptr_t) override { return 0; }
};

}  // namespace

// The file layer takes UTF-8 paths (no double-byte code page): every path given to it
// passes through ToUtf8 first.
ToolHost::ToolHost()
    : files_("/nonexistent", NoLeadByte), registry_(std::make_unique<EmptyRegistry>()) {
    files_.MapDrive('Z', "/");
    files_.SetCurrentFolder("Z:\\");
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) != nullptr) files_.SetCurrentFolder(Text(buffer));
}

ToolHost::~ToolHost() = default;

std::optional<Text> ToolHost::FromUtf8(const std::string& utf8, std::string& error) {
    if (IsAscii(utf8)) return Text(utf8);
    std::optional<Text> text = TextFromUtf8(utf8);
    if (!text) error = "not valid UTF-8 at character " + std::to_string(InvalidUtf8Position(utf8));
    return text;
}

std::optional<Text> ToolHost::OnDriveZ(const std::string& posixPath, std::string& error) {
    std::string path = "Z:" + std::filesystem::absolute(posixPath).lexically_normal().string();
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return FromUtf8(path, error);
}

std::string ToolHost::ToUtf8(const Text& path) {
    const std::string_view bytes = path.view();
    if (IsAscii(bytes)) return path.str();
    std::string utf8;
    for (size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<uint8_t>(bytes[i]);
        if (byte < 0x80) {
            utf8 += bytes[i++];
            continue;
        }
        // A character code page 936 lacks, as an escape. ASCII characters never travel so:
        // an escape of one (no reader makes it) is no character, lest it become a separator.
        size_t length = IsCodePage936LeadByte(byte) && i + 1 < bytes.size() ? 2 : 1;
        if (EscapeLengthAt(bytes, i) != 0 && DecodeEscape(bytes, i) >= 0x80) length = 4;
        const std::string_view character = bytes.substr(i, length);
        const std::string converted = TextToUtf8(Text(character));
        if (length == 4 || converted.find(kReplacement) == std::string::npos) {
            utf8 += converted;
        } else {
            for (char c : character) utf8 += PercentEscape(static_cast<uint8_t>(c));
        }
        i += length;
    }
    return utf8;
}

void ToolHost::SetExecutable(const std::string& posixPath) {
    executablePath_ = Text(std::filesystem::absolute(posixPath).lexically_normal().string());
    const Text full = files_.FullPath(executablePath_);
    if (!full.empty()) executablePath_ = full;
}

void ToolHost::RefuseLinksBelow(const std::string& posixFolder) {
    files_.RefuseLinksBelow(std::filesystem::absolute(posixFolder).lexically_normal().string());
}

// ---- Shut-down ----

void ToolHost::SetShutdownRoutine(std::function<void()> routine) {
    shutdownRoutine_ = std::move(routine);
}

void ToolHost::RunShutdownRoutine() {
    if (shutdownDone_) return;
    shutdownDone_ = true;
    if (shutdownRoutine_) shutdownRoutine_();
}

void ToolHost::ExitProgram(int) {
    exited_ = true;
    RunShutdownRoutine();
}

// ---- The desktop ----

int ToolHost::ShowMessageBox(const Text&, int, const Text&) { return kIdOk; }
Text ToolHost::BrowseForFolder(const Text&) { return Text(); }
Text ToolHost::GetDesktopFolder(DesktopOf) { return Text(); }
bool ToolHost::CreateShortcut(const Text&, const Text&, const Text&, const Text&) { return false; }
Text ToolHost::GetUserProgramsFolder() { return Text(); }
bool ToolHost::ShellOpen(const Text&) { return false; }
std::vector<ProcessEntry> ToolHost::ListProcesses() { return {}; }
bool ToolHost::EndProcess(uint32_t) { return false; }
bool ToolHost::RunProgram(const Text&, bool, const Text&) { return false; }
void ToolHost::DelayWithEvents(int) {}
uint32_t ToolHost::GetOwnProcessIdFromWindow(WindowHandle window) {
    return window == nullptr ? 0 : static_cast<uint32_t>(::getpid());
}
RegistryApi& ToolHost::Registry() { return *registry_; }

Text ToolHost::GetExecutableName() {
    const std::string_view path = executablePath_.view();
    const size_t slash = path.find_last_of('\\');
    std::string ignored;
    return FromUtf8(std::string(slash == path.npos ? path : path.substr(slash + 1)), ignored)
        .value_or(Text());
}

Text ToolHost::GetExecutablePath() {
    std::string ignored;
    return FromUtf8(executablePath_.str(), ignored).value_or(Text());
}

// ---- Files ----

bool ToolHost::FileExists(const Text& path) { return files_.FileExists(Inner(path)); }

bool ToolHost::WriteBytesToFile(const Text& path, const ByteBlock& bytes) {
    return files_.WriteBytesToFile(Inner(path), bytes);
}

bool ToolHost::RemoveFile(const Text& path) { return files_.RemoveFile(Inner(path)); }

bool ToolHost::CreateFolder(const Text& path) { return files_.CreateFolder(Inner(path)); }

bool ToolHost::SetFileAttributesOf(const Text& path, uint32_t attributes) {
    return files_.SetFileAttributesOf(Inner(path), attributes);
}

Text ToolHost::GetCurrentFolder() {
    std::string ignored;
    return FromUtf8(files_.GetCurrentFolder().str(), ignored).value_or(Text("."));
}

std::unique_ptr<HostFile> ToolHost::OpenFileForReading(const Text& path) {
    return files_.OpenFileForReading(Inner(path));
}

std::unique_ptr<HostFile> ToolHost::CreateFileForWriting(const Text& path, uint32_t attributes) {
    return files_.CreateFileForWriting(Inner(path), attributes);
}

std::shared_ptr<FileImage> ToolHost::OpenExecutableImage() {
    return files_.OpenImage(executablePath_);
}

Text ToolHost::PathForMessages(const Text& path) {
    const std::string posix = files_.PosixPath(Inner(path));
    if (posix.empty()) return path;
    std::string ignored;
    return FromUtf8(posix, ignored).value_or(path);
}

bool ToolHost::IsLeadByte(uint8_t byte) { return IsCodePage936LeadByte(byte); }

}  // namespace setup::mksetup
