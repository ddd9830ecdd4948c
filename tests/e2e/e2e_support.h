// What the end-to-end tests share: where the installers and helpers lie, the test
// environment (a virtual desktop, COM, a recording web browser), a started installer with
// its driver, and read-back helpers for files and desktop links.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "installer/installer_controls.h"
#include "installer_ui.h"

namespace setup::e2e {

// Code page 936 literals (this file is compiled with the GBK execution character set).
inline const std::string kAccept = controls::kAcceptButton;
inline const std::string kReject = controls::kRejectButton;
inline const std::string kBrowse = controls::kBrowseButton;
inline const std::string kPanel = controls::kFolderPanel;
inline const std::string kDisplay = controls::kDisplayBox;
inline const std::string kPathBox = controls::kPathBox;
inline const std::string kProgress = controls::kProgressBar;
inline const std::string kCover = controls::kCoverCanvas;
inline const std::string kLink = controls::kHyperlinkBox;
inline const std::string kZip = controls::kZipComponent;
inline const std::string kWindow = InstallerUi::kWindow;

// Every folder the tests write lives below this one, in the Wine prefix's drive C:.
inline const std::string kWorkRoot = "C:\\setup-e2e";
// This test program's own folder below it, made afresh at start. Test programs running at
// the same time write beside each other, never into the folders on the way to another's
// (a folder picker reads those once and then misses what changed there).
const std::string& WorkFolder();

// The Windows form of a path of the build machine (Wine's drive Z: is its root).
std::string FromHostPath(const std::string& hostPath);
// The installers made by make-test-installers.sh, by name: "hello" -> .../e2e-hello-setup.exe.
std::string PackagePath(const std::string& name);
// The folders and files make-test-installers.sh staged (payloads) and the build's own outputs.
std::string PackagesFolder();
std::string HelperProgram();
std::string StubProgram();
std::string ExampleFolder();
std::string ScreenshotFolder();

// ---- the system ----
// Whether Windows itself is 64-bit (a 32-bit test program asks whether it runs under WOW64).
bool IsWindows64Bit();
// The folder the installer proposes when no earlier installation is known: the 32-bit
// program folder of a 64-bit Windows, the program folder of a 32-bit one.
std::string ProgramFolder();

// UTF-8 (files of the source tree) to code page 936, and back (for output to a terminal).
std::string Utf8ToAnsi(const std::string& utf8);
std::string AnsiToUtf8(const std::string& ansi);

// ---- files ----
bool Exists(const std::string& path);
bool IsFolder(const std::string& path);
std::optional<std::string> ReadWholeFile(const std::string& path);
bool WriteWholeFile(const std::string& path, const std::string& bytes);
// Removes the folder and everything below it; true when nothing is left.
bool RemoveTree(const std::string& path);
// The folder and any missing parents.
bool MakeFolders(const std::string& path);
// An empty folder (its parents created).
bool FreshFolder(const std::string& path);
// Files below folder, as paths relative to it, in sorted order.
std::vector<std::string> FilesBelow(const std::string& folder);
// Last-write time in 100-ns units, truncated to whole seconds; nothing when unreadable.
std::optional<uint64_t> ModifiedSecond(const std::string& path);

// The size in bytes; nothing when unreadable.
std::optional<uint64_t> FileSize(const std::string& path);
// A file held open with no sharing at all, as a program holds a file it works on: nobody
// else may open, rename or delete it until it is let go (at the end of the scope). (CreateFile
// with a share mode of 0: the file "cannot be opened again until the handle ... is closed".)
class HeldFile {
  public:
    explicit HeldFile(const std::string& path);
    ~HeldFile() { Release(); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    bool Held() const { return handle_ != INVALID_HANDLE_VALUE; }
    void Release();

  private:
    HANDLE handle_;
};

// ---- the desktop ----
// The desktop every user sees, where a per-machine installation puts its link, and the
// user's own, for a per-user one; each ends with a backslash.
std::string DesktopFolder();
std::string UserDesktopFolder();
// The Start menu's programs folder every user sees, with a trailing backslash.
std::string CommonStartMenuFolder();
// The user's own programs folder (%LOCALAPPDATA%\Programs), without a trailing backslash.
std::string UserProgramsFolder();
struct ShortcutInfo {
    std::string target;
    std::string description;
    std::string arguments;
    std::string workingFolder;  // "Start in"
};
std::optional<ShortcutInfo> ReadShortcut(const std::string& linkPath);

// ---- the recording web browser ----
// The log the browser appends every address it was asked to open to.
std::string BrowserLog();
// How often address was opened so far.
int TimesOpened(const std::string& address);

// The lines the installer wrote to its display box, each "line\r\n\r\n" of the display.
std::vector<std::string> StatusLines(const std::string& display);

// An installer started on the virtual desktop, with its driver.
struct RunningInstaller {
    StartedProgram program;
    InstallerUi ui;
    std::string path;
    // Exit code after waiting for the end at most `milliseconds`; nothing while it runs.
    std::optional<DWORD> ExitCodeWithin(DWORD milliseconds) const;
};
// Starts the installer at path; fails the test when it can't start.
std::optional<RunningInstaller> StartInstaller(const std::string& path);
// Starts it and waits for its window; fails the test when no window appears.
std::optional<RunningInstaller> StartInstallerWithWindow(const std::string& path);

// ---- runs without a person at the screen ----
// A program started with its standard error going to a file of its own in the work folder.
struct CapturedProgram {
    StartedProgram program;
    std::string errorsPath;
    // What it wrote to standard error so far (the installer writes UTF-8).
    std::string StandardError() const;
};
std::optional<CapturedProgram> StartCapturingErrors(const std::string& commandLine);
// How a program run to its end went.
struct Finished {
    DWORD exitCode = 0xFFFFFFFF;
    bool windowSeen = false;  // any visible top-level window of the process
    std::string standardError;
};
// Runs commandLine to its end (at most a minute), watching for windows.
Finished RunToEnd(const std::string& commandLine);
// Where a failed run of the software says why: the log in the temporary folder.
std::string FailureLogPath(const std::string& softwareName);

// Saves the installer window as screenshot `name`.png in the screenshot folder.
void SaveWindowScreenshot(const InstallerUi& ui, const std::string& name);

}  // namespace setup::e2e
