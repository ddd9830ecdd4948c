// A stand-in program for the end-to-end tests, without a window:
//
//   e2e_helper idle SECONDS           runs that long and ends with exit code 7: a process
//                                     that the installer may end (it would end with 0)
//   e2e_helper browser LOG ADDRESS    appends ADDRESS and a line end to LOG: the web
//                                     browser the tests register, which records what the
//                                     installer asked it to open
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

constexpr UINT kIdleExitCode = 7;

// The arguments as the C runtime splits them (quotes honoured).
int Run(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "idle" && argc == 3) {
        Sleep(static_cast<DWORD>(std::atoi(argv[2])) * 1000);
        return kIdleExitCode;
    }
    if (mode == "browser" && argc == 4) {
        const std::string line = std::string(argv[3]) + "\r\n";
        // Two installers may open pages at once: wait for the other's write to finish.
        for (int attempt = 0; attempt < 100; ++attempt) {
            HANDLE log = CreateFileA(argv[2], FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (log == INVALID_HANDLE_VALUE) {
                Sleep(50);
                continue;
            }
            DWORD written = 0;
            WriteFile(log, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
            CloseHandle(log);
            return 0;
        }
        return 2;
    }
    return 1;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return Run(__argc, __argv); }
