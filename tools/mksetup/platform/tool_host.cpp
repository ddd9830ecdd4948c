#include "platform/tool_host.h"

#include <string_view>

#include "platform/code_page.h"
#include "host/registry_api.h"
#include "text/wide_text.h"

namespace setup::mksetup {

namespace {

constexpr int kIdOk = 1;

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
