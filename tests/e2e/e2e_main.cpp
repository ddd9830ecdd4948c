// The end-to-end tests' entry: before any test, the thread moves to a virtual desktop of its
// own (the installers start there, drawn with frames, away from other tests' windows), COM
// starts for links and pictures, and a recording program becomes the web browser.
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "e2e_support.h"

namespace setup::e2e {
namespace {

bool SetDefaultValue(HKEY root, const std::string& key, const std::string& value,
                     const char* name = nullptr) {
    HKEY opened = nullptr;
    if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened,
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const LONG result =
        RegSetValueExA(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    RegCloseKey(opened);
    return result == ERROR_SUCCESS;
}

// The shell opens web addresses with the command registered for their scheme. Wine reads
// that from the machine's classes only (it does not merge in the user's), so the test
// prefix's machine-wide browser is replaced.
bool RegisterRecordingBrowser() {
    const std::string command =
        "\"" + HelperProgram() + "\" browser \"" + BrowserLog() + "\" \"%1\"";
    for (const char* scheme : {"http", "https"}) {
        const std::string key = std::string("Software\\Classes\\") + scheme;
        if (!SetDefaultValue(HKEY_LOCAL_MACHINE, key, std::string("URL:") + scheme) ||
            !SetDefaultValue(HKEY_LOCAL_MACHINE, key, "", "URL Protocol") ||
            !SetDefaultValue(HKEY_LOCAL_MACHINE, key + "\\shell\\open\\command", command)) {
            return false;
        }
    }
    return true;
}

// Wine draws the caption buttons of a frame with its Marlett font, which Debian ships
// beside Wine but does not put where a prefix looks for fonts: without it the buttons show
// as letters in the screenshots.
void ProvideCaptionButtonFont() {
    char windows[MAX_PATH] = {};
    GetWindowsDirectoryA(windows, MAX_PATH);
    const std::string installed = std::string(windows) + "\\Fonts\\marlett.ttf";
    if (!Exists(installed)) {
        CopyFileA(FromHostPath("/usr/share/wine/fonts/marlett.ttf").c_str(), installed.c_str(),
                  TRUE);
    }
}

}  // namespace
}  // namespace setup::e2e

int main(int argc, char** argv) {
    using namespace setup::e2e;
    testing::InitGoogleTest(&argc, argv);
    std::string error;
    const std::string desktop = "setup-e2e-" + std::to_string(GetCurrentProcessId());
    // Room for the window at the display scale of the run (LogPixels; 96 is 100%).
    const char* dpiValue = std::getenv("MKSETUP_EXPECT_DPI");
    const int dpi = dpiValue != nullptr && std::atoi(dpiValue) > 96 ? std::atoi(dpiValue) : 96;
    if (!JoinVirtualDesktop(desktop, MulDiv(1024, dpi, 96), MulDiv(768, dpi, 96), error)) {
        std::fprintf(stderr, "e2e: no virtual desktop: %s\n", error.c_str());
        return 1;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        std::fprintf(stderr, "e2e: COM does not start\n");
        return 1;
    }
    if (!FreshFolder(WorkFolder())) {
        std::fprintf(stderr, "e2e: cannot make %s\n", WorkFolder().c_str());
        return 1;
    }
    ProvideCaptionButtonFont();
    if (!RegisterRecordingBrowser()) {
        std::fprintf(stderr, "e2e: cannot register the recording browser\n");
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    RemoveTree(WorkFolder());
    CoUninitialize();
    return result;
}
