#include "e2e_support.h"

#include <objbase.h>
#include <shlobj.h>

#include <algorithm>

#include "host/win32/com_ptr.h"
#include "host/win32/wide.h"
#include "support/win_files.h"

namespace setup::e2e {
namespace {

// The harness keeps texts as the installer does: code page 936 bytes (escapes for other
// characters), whatever the system's code page is; Windows gets and gives UTF-16.
std::wstring W(const std::string& text) { return Wide(setup::Text(text)); }
std::string N(std::wstring_view wide) { return FromWide(wide).str(); }

std::string WithBackslashes(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

void CollectFiles(const std::string& folder, const std::string& prefix,
                  std::vector<std::string>& files) {
    WIN32_FIND_DATAW found = {};
    HANDLE search = FindFirstFileW(W(folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::string name = N(found.cFileName);
        if (name == "." || name == "..") continue;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            CollectFiles(folder + "\\" + name, prefix + name + "\\", files);
        } else {
            files.push_back(prefix + name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace

std::string FromHostPath(const std::string& hostPath) { return "Z:" + WithBackslashes(hostPath); }

std::string PackagesFolder() { return FromHostPath(E2E_PACKAGES_DIR); }
std::string PackagePath(const std::string& name) {
    return PackagesFolder() + "\\e2e-" + name + "-setup.exe";
}
std::string HelperProgram() { return FromHostPath(E2E_HELPER); }
std::string StubProgram() { return FromHostPath(E2E_STUB); }
std::string ExampleFolder() { return FromHostPath(E2E_EXAMPLE_DIR); }

bool IsWindows64Bit() {
    if (sizeof(void*) == 8) return true;
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

std::string ProgramFolder() {
    return IsWindows64Bit() ? "C:\\Program Files (x86)" : "C:\\Program Files";
}
// The runs on a 32-bit Windows (i686 build) go beside the others, never over them.
std::string ScreenshotFolder() {
    return FromHostPath(E2E_SCREENSHOT_DIR) + (IsWindows64Bit() ? "" : "\\32-bit-windows");
}

std::string Utf8ToAnsi(const std::string& utf8) {
    return TextFromUtf8(utf8).value_or(setup::Text()).str();
}
std::string AnsiToUtf8(const std::string& ansi) { return TextToUtf8(setup::Text(ansi)); }

bool Exists(const std::string& path) {
    return GetFileAttributesW(W(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(W(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    HANDLE file = CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
        bytes.append(buffer, got);
    }
    CloseHandle(file);
    return bytes;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
    HANDLE file =
        CreateFileW(W(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size();
    CloseHandle(file);
    return ok;
}

bool RemoveTree(const std::string& path) { return testing::RemoveTree(W(path)); }

bool MakeFolders(const std::string& path) {
    // Plain folder creation: the shell's would announce each folder to an open folder
    // picker, which then rebuilds its tree and loses the selection the driver made.
    for (size_t slash = path.find('\\', 3);; slash = path.find('\\', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!IsFolder(part) && !CreateDirectoryW(W(part).c_str(), nullptr)) return false;
        if (slash == std::string::npos) return true;
    }
}

bool FreshFolder(const std::string& path) { return RemoveTree(path) && MakeFolders(path); }

std::vector<std::string> FilesBelow(const std::string& folder) {
    std::vector<std::string> files;
    CollectFiles(folder, "", files);
    std::sort(files.begin(), files.end());
    return files;
}

std::optional<uint64_t> ModifiedSecond(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(W(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    const uint64_t time = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                          data.ftLastWriteTime.dwLowDateTime;
    return time - time % 10000000;
}

std::optional<uint64_t> FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(W(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

HeldFile::HeldFile(const std::string& path)
    : handle_(CreateFileW(W(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {}

void HeldFile::Release() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
}

namespace {

std::string KnownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::string folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path))) {
        folder = N(path);
    }
    CoTaskMemFree(path);
    return folder;
}

std::string WithBackslash(std::string folder) {
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    return folder;
}

}  // namespace

std::string DesktopFolder() { return WithBackslash(KnownFolder(FOLDERID_PublicDesktop)); }

std::string UserDesktopFolder() { return WithBackslash(KnownFolder(FOLDERID_Desktop)); }

std::string CommonStartMenuFolder() {
    return WithBackslash(KnownFolder(FOLDERID_CommonPrograms));
}

std::string UserProgramsFolder() { return KnownFolder(FOLDERID_LocalAppData) + "\\Programs"; }

std::optional<ShortcutInfo> ReadShortcut(const std::string& linkPath) {
    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> file;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(link.out()))) ||
        FAILED(link->QueryInterface(IID_PPV_ARGS(file.out())))) {
        return std::nullopt;
    }
    if (FAILED(file->Load(W(linkPath).c_str(), STGM_READ))) return std::nullopt;
    ShortcutInfo info;
    wchar_t text[1024] = {};
    // The target as stored, not resolved against what exists now: from the item id list,
    // which keeps every character (Wine keeps the link's path block in the system's code
    // page only), else the stored path.
    PIDLIST_ABSOLUTE items = nullptr;
    if (SUCCEEDED(link->GetIDList(&items)) && items != nullptr &&
        SHGetPathFromIDListW(items, text)) {
        info.target = N(text);
    } else if (SUCCEEDED(link->GetPath(text, 1024, nullptr, SLGP_RAWPATH))) {
        info.target = N(text);
    }
    CoTaskMemFree(items);
    text[0] = L'\0';
    if (SUCCEEDED(link->GetDescription(text, 1024))) info.description = N(text);
    text[0] = L'\0';
    if (SUCCEEDED(link->GetArguments(text, 1024))) info.arguments = N(text);
    text[0] = L'\0';
    if (SUCCEEDED(link->GetWorkingDirectory(text, 1024))) info.workingFolder = N(text);
    return info;
}

const std::string& WorkFolder() {
    static const std::string folder = kWorkRoot + "\\run-" + std::to_string(GetCurrentProcessId());
    return folder;
}

std::string BrowserLog() { return kWorkRoot + "\\browser.log"; }

int TimesOpened(const std::string& address) {
    const std::string log = ReadWholeFile(BrowserLog()).value_or("");
    int times = 0;
    size_t start = 0;
    for (size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
        if (log.compare(start, end - start, address) == 0) ++times;
    }
    return times;
}

std::vector<std::string> StatusLines(const std::string& display) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = display.find("\r\n\r\n", start)) != std::string::npos;
         start = end + 4) {
        lines.push_back(display.substr(start, end - start));
    }
    if (start < display.size()) lines.push_back(display.substr(start) + "<unfinished>");
    return lines;
}

std::optional<DWORD> RunningInstaller::ExitCodeWithin(DWORD milliseconds) const {
    program.WaitForExit(milliseconds);
    return program.ExitCode();
}

std::optional<RunningInstaller> StartInstaller(const std::string& path) {
    std::optional<StartedProgram> program = StartProgram("\"" + path + "\"");
    if (!program) {
        ADD_FAILURE() << "cannot start " << path << " (error " << GetLastError() << ")";
        return std::nullopt;
    }
    const DWORD id = program->Id();
    return RunningInstaller{std::move(*program), InstallerUi(id), path};
}

std::optional<RunningInstaller> StartInstallerWithWindow(const std::string& path) {
    std::optional<RunningInstaller> installer = StartInstaller(path);
    if (!installer) return std::nullopt;
    if (installer->ui.WaitForWindow(20000) == nullptr) {
        ADD_FAILURE() << "no installer window from " << path;
        return std::nullopt;
    }
    return installer;
}

std::string CapturedProgram::StandardError() const {
    return ReadWholeFile(errorsPath).value_or("");
}

std::optional<CapturedProgram> StartCapturingErrors(const std::string& commandLine) {
    // A file of its own each run: Wine hands the standard handles on to the processes a
    // program starts, and the uninstaller's clean-up copy may still hold the last one.
    static int runs = 0;
    const std::string errors = WorkFolder() + "\\stderr-" + std::to_string(++runs) + ".txt";
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE file = CreateFileW(W(errors).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot write " << AnsiToUtf8(errors);
        return std::nullopt;
    }
    std::optional<StartedProgram> program = StartProgram(commandLine, "", file);
    CloseHandle(file);
    if (!program) {
        ADD_FAILURE() << "cannot start " << AnsiToUtf8(commandLine);
        return std::nullopt;
    }
    return CapturedProgram{std::move(*program), errors};
}

Finished RunToEnd(const std::string& commandLine) {
    Finished finished;
    std::optional<CapturedProgram> run = StartCapturingErrors(commandLine);
    if (!run) return finished;
    const DWORD start = GetTickCount();
    while (!run->program.WaitForExit(20) && GetTickCount() - start < 60000) {
        if (!TopLevelWindows(run->program.Id(), true).empty()) finished.windowSeen = true;
    }
    finished.exitCode = run->program.ExitCode().value_or(0xFFFFFFFF);
    finished.standardError = run->StandardError();
    return finished;
}

std::string FailureLogPath(const std::string& softwareName) {
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) return {};
    return N(std::wstring_view(folder, length)) + softwareName + "-setup.log";
}

void SaveWindowScreenshot(const InstallerUi& ui, const std::string& name) {
    // Painting follows the last change a moment later.
    Sleep(300);
    RECT area = {};
    ASSERT_TRUE(GetWindowRect(ui.Window(), &area));
    MakeFolders(ScreenshotFolder());
    std::string error;
    const std::string path = ScreenshotFolder() + "\\" + name + ".png";
    EXPECT_TRUE(SaveScreenshot(area, path, error)) << path << ": " << error;
}

}  // namespace setup::e2e
