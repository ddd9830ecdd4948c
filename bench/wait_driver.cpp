// bench_wait: brackets the three-second wait of a real installation run, so that bench/run
// can read the installer's processor time from outside during it.
//
//   bench_wait INSTALLER.exe
//
// Starts the installer on a virtual desktop, accepts the licence and presses the install
// button. Once the first status line shows, the run is in its wait (after a 10 ms pause and
// one process snapshot); from 100 ms after that line, for 2500 ms, this program leaves the
// installer alone: no message is sent to it, so whatever processor time it spends is its
// own. Lines on stdout, each flushed at once:
//
//   pid: N               the installer's Windows process id
//   wait: begin          the window starts now
//   wait: end            2500 ms later
//   cpu ms: N            the installer's processor time over the window (GetProcessTimes)
//   inside wait: yes|no  whether the run had not passed its wait when the window ended
//   exit code: N         once the installation has ended
//
// Exit code 0 when the window lay inside the wait and the installer ended with 0.
#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "installer/installer_controls.h"
#include "installer_ui.h"

namespace {

using namespace setup::e2e;

const std::string kAccept = setup::controls::kAcceptButton;
const std::string kDisplay = "编辑框显示内容";
const std::string kFirstStatus = "正在准备安装。。。\r\n\r\n";
constexpr DWORD kSettleMs = 100;
constexpr DWORD kWindowMs = 2500;

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool Fail(const std::string& why) {
    Say("failed: " + why);
    return false;
}

ULONGLONG CpuMs(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    auto ticks = [](FILETIME t) {
        return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return (ticks(kernel) + ticks(user)) / 10000;
}

bool Measure(const std::string& installerPath) {
    std::optional<StartedProgram> installer = StartProgram("\"" + installerPath + "\"");
    if (!installer) return Fail("cannot start " + installerPath);
    Say("pid: " + std::to_string(installer->Id()));
    InstallerUi ui(installer->Id());
    if (ui.WaitForWindow(30000) == nullptr) return Fail("no installer window");
    ui.Click(kAccept);
    if (!WaitUntil([&] { return ui.Text(kAccept) == "安 装"; }, 10000)) {
        return Fail("the install page did not appear");
    }
    ui.Click(kAccept);
    if (!WaitUntil([&] { return ui.Text(kDisplay) == kFirstStatus; }, 10000, 5)) {
        return Fail("the run did not start");
    }

    Sleep(kSettleMs);
    const ULONGLONG before = CpuMs(installer->Handle());
    Say("wait: begin");
    Sleep(kWindowMs);
    const ULONGLONG after = CpuMs(installer->Handle());
    Say("wait: end");
    Say("cpu ms: " + std::to_string(after - before));
    const bool inside = ui.Text(kDisplay) == kFirstStatus;
    Say(std::string("inside wait: ") + (inside ? "yes" : "no"));

    if (!installer->WaitForExit(60000)) return Fail("the installer did not end");
    const DWORD code = installer->ExitCode().value_or(1);
    Say("exit code: " + std::to_string(code));
    return inside && code == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_wait INSTALLER.exe\n");
        return 2;
    }
    std::string error;
    if (!JoinVirtualDesktop("setup-bench", 1024, 768, error)) {
        std::fprintf(stderr, "bench_wait: %s\n", error.c_str());
        return 1;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const bool ok = Measure(argv[1]);
    CoUninitialize();
    return ok ? 0 : 1;
}
