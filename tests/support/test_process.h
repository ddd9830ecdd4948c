// A program a Windows test starts: its handle and id, its end and exit code; a program still
// running when the test is done with it is ended (exit code 99).
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <utility>

namespace setup::testing {

class TestProcess {
  public:
    struct Options {
        std::wstring folder;            // its current folder; empty: this process's
        std::wstring desktop;           // "station\\desktop" to start it on; empty: this one's
        HANDLE standardError = nullptr;  // an inheritable handle its standard error goes to
    };
    // commandLine as CreateProcess takes it; nothing when the program could not be started.
    static std::optional<TestProcess> Start(const std::wstring& commandLine,
                                            const Options& options);
    static std::optional<TestProcess> Start(const std::wstring& commandLine) {
        return Start(commandLine, Options{});
    }

    TestProcess(TestProcess&& other) noexcept;
    TestProcess& operator=(TestProcess&& other) noexcept;
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;
    ~TestProcess();

    DWORD Id() const { return id_; }
    HANDLE Handle() const { return process_; }
    bool Running() const;
    // True once the program has ended, waiting at most `milliseconds`.
    bool WaitForExit(DWORD milliseconds) const;
    // The exit code once ended; nothing while it runs.
    std::optional<DWORD> ExitCode() const;
    // The process handle, now the caller's to close; the program is no longer ended here.
    HANDLE Release() { return std::exchange(process_, nullptr); }

  private:
    TestProcess(HANDLE process, DWORD id) : process_(process), id_(id) {}
    HANDLE process_ = nullptr;
    DWORD id_ = 0;
};

}  // namespace setup::testing
