// The UI driver as a program: walks an installer through its pages like a user who
// accepts everything, and reports what it saw, one line at a time, in UTF-8.
//
//   ui_driver walk INSTALLER.exe SCREENSHOT_FOLDER
//
// Starts the installer on a virtual desktop, photographs the licence page, accepts,
// photographs the install page, installs into the proposed folder, photographs the run
// while it waits, and waits for the installer to end. Lines on stdout:
//
//   licence page: CAPTION          install page: CAPTION        folder: PATH
//   status: LINE (each, in order)  progress: N                  screenshot: FILE
//   installed into: FOLDER\        exit code: N
//
// Exit code 0 when the installation ran to its end with exit code 0, 1 otherwise.
#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "installer/installer_controls.h"
#include "installer_ui.h"

namespace {

using namespace setup::e2e;

const std::string kAccept = setup::controls::kAcceptButton;
const std::string kDisplay = setup::controls::kDisplayBox;
const std::string kPathBox = setup::controls::kPathBox;

std::string Utf8(const std::string& ansi) {
    if (ansi.empty()) return {};
    const int length = MultiByteToWideChar(CP_ACP, 0, ansi.data(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), -1, wide.data(), length);
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, utf8.data(), size, nullptr, nullptr);
    utf8.resize(utf8.size() - 1);
    return utf8;
}

void Say(const std::string& what, const std::string& ansi) {
    std::printf("%s: %s\n", what.c_str(), Utf8(ansi).c_str());
    std::fflush(stdout);
}

bool Fail(const std::string& why) {
    std::printf("failed: %s\n", why.c_str());
    std::fflush(stdout);
    return false;
}

void Photograph(const InstallerUi& ui, const std::string& folder, const std::string& name) {
    Sleep(300);  // the last change painted
    RECT area = {};
    GetWindowRect(ui.Window(), &area);
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string path = folder + "\\" + name + ".png";
    std::string error;
    if (SaveScreenshot(area, path, error)) {
        Say("screenshot", path);
    } else {
        Say("screenshot failed", path + ": " + error);
    }
}

bool Walk(const std::string& installerPath, const std::string& shots) {
    std::optional<StartedProgram> installer = StartProgram("\"" + installerPath + "\"");
    if (!installer) return Fail("cannot start " + installerPath);
    InstallerUi ui(installer->Id());
    if (ui.WaitForWindow(30000) == nullptr) return Fail("no installer window");
    Say("licence page", ui.Text(InstallerUi::kWindow));
    Photograph(ui, shots, "licence-page");

    ui.Click(kAccept);
    if (!WaitUntil([&] { return ui.Text(kAccept) == "安 装"; }, 10000)) {
        return Fail("the install page did not appear");
    }
    Say("install page", ui.Text(InstallerUi::kWindow));
    const std::string folder = ui.Text(kPathBox);
    Say("folder", folder);
    Photograph(ui, shots, "install-page");

    ui.Click(kAccept);
    // Report each status line once, as it appears, until the window goes away.
    size_t reported = 0;
    int progress = 0;
    bool photographed = false;
    while (installer->Running()) {
        const std::string display = ui.Text(kDisplay);
        size_t end;
        while ((end = display.find("\r\n\r\n", reported)) != std::string::npos) {
            Say("status", display.substr(reported, end - reported));
            reported = end + 4;
        }
        const int position = ui.Progress();
        if (position >= 0) progress = position;
        // The run waits three seconds after its first line: time for a picture.
        if (!photographed && reported > 0 && IsWindowVisible(ui.Window())) {
            Photograph(ui, shots, "installing");
            photographed = true;
        }
        if (!IsWindow(ui.Window())) break;
        Sleep(20);
    }
    Say("progress", std::to_string(progress));
    if (!installer->WaitForExit(30000)) return Fail("the installer did not end");
    const DWORD code = installer->ExitCode().value_or(1);
    Say("exit code", std::to_string(code));
    const std::string target = folder.empty() || folder.back() == '\\' ? folder : folder + "\\";
    Say("installed into", target);
    return code == 0 && progress == 100;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || std::string(argv[1]) != "walk") {
        std::fprintf(stderr, "usage: ui_driver walk INSTALLER.exe SCREENSHOT_FOLDER\n");
        return 2;
    }
    std::string error;
    if (!JoinVirtualDesktop("setup-demo", 1024, 768, error)) {
        std::fprintf(stderr, "ui_driver: %s\n", error.c_str());
        return 1;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const bool ok = Walk(argv[2], argv[3]);
    CoUninitialize();
    return ok ? 0 : 1;
}
