// The host operations on Windows.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>

#include "host/host.h"
#include "host/registry_api.h"
#include "host/win32/confined_files.h"
#include "host/win32/win32_handles.h"

namespace setup {

// Once at the start of the process, before any window: initialises COM (OleInitialize,
// needed by shell links and the folder picker) and makes the executable's own folder the
// current folder, which the programs started later inherit. False when either fails.
bool InitialiseHostProcess();

class Win32Host final : public Host {
  public:
    Win32Host();
    ~Win32Host() override;
    Win32Host(const Win32Host&) = delete;
    Win32Host& operator=(const Win32Host&) = delete;

    // Offered every message that a wait of this host takes from the queue, before it is
    // dispatched; answering true means the filter handled it (dialog navigation, the Esc
    // key). The window layer sets it so its keys work inside waits too.
    void SetMessageFilter(std::function<bool(MSG&)> filter) { filter_ = std::move(filter); }

    void SetShutdownRoutine(std::function<void()> routine) override;
    void RunShutdownRoutine() override;
    void ExitProgram(int exitCode) override;
    int ShowMessageBox(const Text& text, int flags, const Text& title) override;
    Text BrowseForFolder(const Text& prompt) override;
    Text GetDesktopFolder(DesktopOf whose) override;
    bool CreateShortcut(const Text& linkPath, const Text& target, const Text& description,
                        const Text& workingFolder) override;
    Text GetUserProgramsFolder() override;
    Text GetStartMenuFolder(DesktopOf whose) override;
    Text ShortcutTarget(const Text& linkPath) override;
    bool ShellOpen(const Text& address) override;
    Text GetExecutableName() override;
    Text GetExecutablePath() override;
    std::vector<ProcessEntry> ListProcesses() override;
    bool EndProcess(uint32_t processId) override;
    bool EndProcessOfImage(uint32_t processId, const Text& imagePath) override;
    bool RunProgram(const Text& commandLine, bool wait, const Text& workingFolder) override;
    void DelayWithEvents(int milliseconds) override;
    uint32_t GetOwnProcessIdFromWindow(WindowHandle window) override;
    uint32_t GetOwnProcessId() override;
    bool WaitForProcessEnd(uint32_t processId, int milliseconds) override;
    bool StartCopyFromTemporaryFolder(const std::vector<Text>& arguments) override;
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
    Text GetTemporaryFolder() override;
    std::shared_ptr<FileImage> OpenExecutableImage() override;
    HostFailure LastFailure() const override { return lastFailure_; }
    bool RemoveFileAtRestart(const Text& path) override;
    bool RemoveFolderAtRestart(const Text& path) override;
    bool RefuseLinksBelow(const Text& folder) override;
    bool IsLeadByte(uint8_t byte) override;
    RegistryApi& Registry() override;
    void WriteErrorLine(const Text& line) override;
    bool CanWriteInFolder(const Text& folder) override;
    Text UniversalPathOf(const Text& path) override;
    Text GetProgramFilesFolder(ProgramFolder which) override;
    // win32_elevation.cpp:
    bool IsElevated() override;
    bool CanWriteRegistryRoot(uintptr_t root) override;
    ElevatedStart StartElevatedCopy(const std::vector<Text>& arguments) override;
    int WaitForElevatedCopy() override;
    std::vector<Text> GetArguments() override;
    Text GetArgumentsText() override;

  private:
    // Takes and dispatches queued messages; false when a quit message was taken (it is
    // posted again, so the message loop still sees it).
    bool DispatchPendingMessages();
    // Dispatches messages until handle is signalled (or, with none, until deadline
    // passes); stops early at a quit message.
    void WaitDispatching(HANDLE handle, ULONGLONG deadline);
    // Records how a file call on path ended: succeeded, or failed with GetLastError's
    // code (read before anything else runs). Gives succeeded.
    bool NoteFileCall(bool succeeded, const std::wstring& path);
    // The same for a call below a folder given to RefuseLinksBelow.
    bool NoteConfinedCall(const ConfinedOutcome& outcome, const std::wstring& path);

    std::function<void()> shutdownRoutine_;
    bool shutdownDone_ = false;
    std::function<bool(MSG&)> filter_;
    std::unique_ptr<RegistryApi> registry_;
    HostFailure lastFailure_;
    ConfinedFolders confined_;         // the folders given to RefuseLinksBelow
    UniqueKernelHandle elevatedCopy_;  // the process StartElevatedCopy started
    // This executable, held from start-up against writing, renaming and replacing
    // (temporary_copy.h): the package is read and the clean-up copy made through it.
    UniqueKernelHandle image_;
};

}  // namespace setup
