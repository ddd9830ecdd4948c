#include "support/test_process.h"

#include <utility>

namespace setup::testing {

std::optional<TestProcess> TestProcess::Start(const std::wstring& commandLine,
                                              const Options& options) {
    std::wstring line = commandLine;  // CreateProcessW may write into it
    std::wstring desktop = options.desktop;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    if (!desktop.empty()) startup.lpDesktop = desktop.data();
    if (options.standardError != nullptr) {
        startup.dwFlags |= STARTF_USESTDHANDLES;
        startup.hStdError = options.standardError;
    }
    PROCESS_INFORMATION started = {};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, options.standardError != nullptr,
                          0, nullptr, options.folder.empty() ? nullptr : options.folder.c_str(),
                          &startup, &started)) {
        return std::nullopt;
    }
    ::CloseHandle(started.hThread);
    return TestProcess(started.hProcess, started.dwProcessId);
}

TestProcess::TestProcess(TestProcess&& other) noexcept
    : process_(std::exchange(other.process_, nullptr)), id_(other.id_) {}

TestProcess& TestProcess::operator=(TestProcess&& other) noexcept {
    // The program this one held goes with `other`, whose destructor ends it.
    std::swap(process_, other.process_);
    std::swap(id_, other.id_);
    return *this;
}

TestProcess::~TestProcess() {
    if (process_ == nullptr) return;
    if (Running()) {
        ::TerminateProcess(process_, 99);
        ::WaitForSingleObject(process_, 10000);
    }
    ::CloseHandle(process_);
}

bool TestProcess::Running() const { return !WaitForExit(0); }

bool TestProcess::WaitForExit(DWORD milliseconds) const {
    return ::WaitForSingleObject(process_, milliseconds) == WAIT_OBJECT_0;
}

std::optional<DWORD> TestProcess::ExitCode() const {
    if (Running()) return std::nullopt;
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_, &code)) return std::nullopt;
    return code;
}

}  // namespace setup::testing
