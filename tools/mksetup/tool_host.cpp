#include "tool_host.h"

#include <cstring>
#include <string_view>

#include "code_page.h"
#include "host/registry_api.h"
#include "text/wide_text.h"

namespace setup::mksetup {

namespace {

constexpr int kIdOk = 1;
constexpr int32_t kErrorFileNotFound = 2;
constexpr int32_t kErrorInvalidHandle = 6;
constexpr auto kErrorRefused = static_cast<int32_t>(kErrorAccessDenied);

class NoKeys final : public RegistryApi {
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
    // mksetup never writes a registry: writes are refused, and a key to delete is not there.
    int32_t CreateKey(RegKey, const Text&, uint32_t, RegKey& key) override {
        key = 0;
        return kErrorRefused;
    }
    int32_t SetTextValue(RegKey, const Text&, const Text&) override { return kErrorRefused; }
    int32_t SetNumberValue(RegKey, const Text&, uint32_t) override { return kErrorRefused; }
    int32_t DeleteKey(RegKey, const Text&, uint32_t) override { return kErrorFileNotFound; }
    void GetNativeSystemInfo(uint8_t* buffer, int32_t size) override {
        if (buffer != nullptr && size > 0) std::memset(buffer, 0, static_cast<size_t>(size));
    }
    uintptr_t LookUpEntryPoint(const Text&, const Text&) override { return 0; }
    int32_t CallEntryPoint(uintptr_t, uintptr_t) override { return 0; }
};

bool IsAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<uint8_t>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<RegistryApi> ToolHost::EmptyRegistry() { return std::make_unique<NoKeys>(); }

std::optional<Text> ToolHost::FromUtf8(const std::string& utf8, std::string& error) {
    if (IsAscii(utf8)) return Text(utf8);
    std::optional<Text> text = TextFromUtf8(utf8);
    if (!text) error = "not valid UTF-8 at character " + std::to_string(InvalidUtf8Position(utf8));
    return text;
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

bool ToolHost::IsLeadByte(uint8_t byte) { return IsCodePage936LeadByte(byte); }

}  // namespace setup::mksetup
