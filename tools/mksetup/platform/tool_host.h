// The host mksetup runs the installer's own code on (`extract`, `install`, `inspect`): a
// Windows with code page 936, as the installer meets on a Chinese system, over the files of
// this machine. On Linux (tool_host_posix.cpp) that is host/posix/posix_files.h, with drive
// Z: as "/" as under Wine; on Windows (tool_host_win32.cpp) the file calls are the real
// Windows host's (host/win32/win32_host.h), on the paths as they are.
//
// Paths: the installer's code sees and hands over code page 936 paths, walks them
// double-byte aware and checks member names under that code page's rules; on disk every
// name is UTF-8, so an extracted tree reads normally here. Characters code page 936 lacks
// travel in the paths as escapes (text/wide_text.h), as on Windows, and are themselves on
// disk. Bytes that are no code page 936 character are written as "%XX". Messages name the
// Linux path (PathForMessages); on Windows the path is the one Windows uses.
//
// The desktop (message boxes, the folder picker, shortcuts, programs, the shell, the
// process table, the registry) is not this machine's: by default its calls do nothing and
// say so, and a command that reports them overrides them. Waits return at once; the
// registry is empty; every folder is writable as far as rights go. Nothing is recorded.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/host.h"
#include "host/registry_api.h"
#ifndef _WIN32
#include "host/posix/posix_files.h"
#endif

namespace setup {
class Win32Host;
}

namespace setup::mksetup {

// The registry of the machine the installer would run on, as mksetup knows it: empty to
// every look-up. mksetup never writes a registry: writes are refused, and a key to delete is
// not there. A command that reports the installer's writes overrides them.
class NoKeys : public RegistryApi {
  public:
    int32_t OpenKey(RegKey, const Text&, uint32_t, uint32_t, RegKey& key) override {
        key = 0;
        return kNotFound;
    }
    int32_t QueryValue(RegKey, const Text&, uint8_t*, uint32_t& size) override {
        size = 0;
        return kInvalidHandle;
    }
    int32_t CloseKey(RegKey) override { return kInvalidHandle; }
    int32_t CreateKey(RegKey, const Text&, uint32_t, RegKey& key) override {
        key = 0;
        return kRefused;
    }
    int32_t SetTextValue(RegKey, const Text&, const Text&) override { return kRefused; }
    int32_t SetNumberValue(RegKey, const Text&, uint32_t) override { return kRefused; }
    int32_t DeleteKey(RegKey, const Text&, uint32_t) override { return kNotFound; }
    int32_t DeleteValue(RegKey, const Text&) override { return kNotFound; }
    void GetNativeSystemInfo(uint8_t* buffer, int32_t size) override {
        if (buffer != nullptr && size > 0) std::memset(buffer, 0, static_cast<size_t>(size));
    }
    uintptr_t LookUpEntryPoint(const Text&, const Text&) override { return 0; }
    int32_t CallEntryPoint(uintptr_t, uintptr_t) override { return 0; }

  protected:
    static constexpr int32_t kNotFound = 2;       // ERROR_FILE_NOT_FOUND
    static constexpr int32_t kInvalidHandle = 6;  // ERROR_INVALID_HANDLE
    static constexpr auto kRefused = static_cast<int32_t>(kErrorAccessDenied);
};

class ToolHost : public Host {
  public:
    ToolHost();
    ~ToolHost() override;
    ToolHost(const ToolHost&) = delete;
    ToolHost& operator=(const ToolHost&) = delete;

    // A UTF-8 path of this machine as the installer's code should be given it, characters
    // code page 936 lacks as escapes; nullopt when it is no UTF-8 (error says where).
    std::optional<Text> FromUtf8(const std::string& utf8, std::string& error);
    // A path of this machine as Windows shows it under Wine, on drive Z: (the host's "/"),
    // absolute, so that the installer's code sees every level of it; nullopt as for
    // FromUtf8. On Windows: the absolute path itself.
    std::optional<Text> OnDriveZ(const std::string& posixPath, std::string& error);
    // A code page 936 path, escapes and all, as a UTF-8 path of this machine.
    std::string ToUtf8(const Text& path);
    // The running executable: the installer being looked at (a path of this machine).
    void SetExecutable(const std::string& posixPath);
    // Nothing is written through a symbolic link below this folder of this machine (a link
    // planted there is refused, not followed). On Windows: through no reparse point
    // (symbolic link, junction) there. The folder is created when it is missing (the
    // commands fill it anyway), so that it can be held open from the start; false when it
    // can't be created or opened.
    bool RefuseLinksBelowLocal(const std::string& posixFolder);
    // Whether ExitProgram was called (the installer's code ended the program).
    bool Exited() const { return exited_; }

    // ---- Shut-down: ExitProgram runs the routine once and returns ----
    void SetShutdownRoutine(std::function<void()> routine) override;
    void RunShutdownRoutine() override;
    void ExitProgram(int exitCode) override;

    // ---- The desktop: not this machine's ----
    int ShowMessageBox(const Text& text, int flags, const Text& title) override;
    Text BrowseForFolder(const Text& prompt) override;
    Text GetDesktopFolder(DesktopOf whose) override;
    bool CreateShortcut(const Text& linkPath, const Text& target, const Text& description,
                        const Text& workingFolder) override;
    Text GetUserProgramsFolder() override;
    bool ShellOpen(const Text& address) override;
    Text GetExecutableName() override;
    Text GetExecutablePath() override;
    std::vector<ProcessEntry> ListProcesses() override;
    bool EndProcess(uint32_t processId) override;
    bool RunProgram(const Text& commandLine, bool wait, const Text& workingFolder) override;
    void DelayWithEvents(int milliseconds) override;
    uint32_t GetOwnProcessIdFromWindow(WindowHandle window) override;
    RegistryApi& Registry() override;

    // ---- Files: this machine's, paths converted ----
    bool FileExists(const Text& path) override;
    bool WriteBytesToFile(const Text& path, const ByteBlock& bytes) override;
    bool RemoveFile(const Text& path) override;
    bool CreateFolder(const Text& path) override;
    bool RemoveFolder(const Text& path) override;
    bool SetFileAttributesOf(const Text& path, uint32_t attributes) override;
    Text GetCurrentFolder() override;
    std::unique_ptr<HostFile> OpenFileForReading(const Text& path) override;
    std::unique_ptr<HostFile> CreateFileForWriting(const Text& path, uint32_t attributes) override;
    bool RenameFile(const Text& from, const Text& to, bool replace) override;
    std::optional<uint64_t> FreeBytesAt(const Text& path) override;
    bool FlushVolumeOf(const Text& path) override;
    std::shared_ptr<FileImage> OpenExecutableImage() override;
    HostFailure LastFailure() const override;
    bool RefuseLinksBelow(const Text& folder) override;
    Text PathForMessages(const Text& path) override;
    bool IsLeadByte(uint8_t byte) override;
#ifdef _WIN32
    // Windows' own (GetTempPath); on Linux none is named (the default).
    Text GetTemporaryFolder() override;
#endif

  private:
    // A registry with no keys, of a Windows whose record says nothing.
    static std::unique_ptr<RegistryApi> EmptyRegistry();

#ifdef _WIN32
    std::unique_ptr<Win32Host> files_;
#else
    // The UTF-8 form the file layer takes (it runs without a double-byte code page).
    Text Inner(const Text& path) { return Text(ToUtf8(path)); }

    PosixFiles files_;
#endif
    std::unique_ptr<RegistryApi> registry_;
    Text executablePath_;  // UTF-8, the path of this machine (on Linux as the layer takes it)
    std::function<void()> shutdownRoutine_;
    bool shutdownDone_ = false;
    bool exited_ = false;
};

}  // namespace setup::mksetup
