// Host: every operating-system call the installer and the archive code make.
//
// Implementations: win32/ (the real thing); on Linux, mksetup's host over the file layer
// of posix/ (Windows path rules over this machine's files), and the tests' simulated Windows
// (tests/support/sim: that file layer plus a scripted desktop, processes and clock). Paths are Texts (code
// page 936, with escapes for characters it lacks: text/wide_text.h) with "\\" as the separator; the
// Windows host hands them to the wide (W) functions, so neither the system's code page nor MAX_PATH
// limits them. Nothing here throws; failures are false, empty values or null.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/file_image.h"
#include "host/host_failure.h"
#include "text/text.h"

namespace setup {

class RegistryApi;  // registry primitives, see host/registry_api.h

using WindowHandle = void*;

struct ProcessEntry {
    uint32_t processId = 0;
    Text exeName;  // file name of the executable, no folder
    // The executable's full path as the system tells it (QueryFullProcessImageName); empty
    // when it can't be had (a protected process, one of another account without rights).
    Text imagePath;
};

// 100-ns intervals since 1601-01-01 UTC, the Windows FILETIME value.
using FileTime = uint64_t;

// An open file. Closing happens in the destructor.
class HostFile {
  public:
    virtual ~HostFile() = default;
    // Bytes read (0 at end), or -1 on error.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Bytes written, or -1 on error.
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    enum class Origin { Begin, Current, End };
    // New position, or -1 on error.
    virtual int64_t Seek(int64_t offset, Origin origin) = 0;
    virtual int64_t Tell() = 0;
    // Sets creation, last-access and last-write times; false when not a disk file or on error.
    // A time of 0 leaves that time as it is (SetFileTime with a null pointer for it).
    virtual bool SetTimes(FileTime creation, FileTime access, FileTime modification) = 0;
    // Gives the file the attributes (0 as FILE_ATTRIBUTE_NORMAL) through this very handle:
    // no second look-up of its path. False when the file can't, and nothing changed: the
    // caller then sets them by path (Host::SetFileAttributesOf).
    virtual bool SetAttributes(uint32_t /*attributes*/) { return false; }
    // Writes out what the file may still hold back from earlier writes; false when that
    // fails. Call it once the last byte is written: a file closed without it writes out what
    // it holds but can't tell of a failure. The Windows host holds nothing back (WriteFile
    // has answered for every byte).
    virtual bool Finish() { return true; }
    // Has the system write the file's data and its size through to the disk
    // (FlushFileBuffers; fsync on POSIX), so that a power cut after this call can't leave
    // the file shorter or older than it was written. Costs a disk round trip: kept for files
    // whose loss would leave an installation broken. False when that fails.
    virtual bool Flush() { return true; }
    // Why the last Read, Write, Seek, SetTimes or Finish that failed did so; kind None when
    // none has, or when the file can't tell.
    virtual HostFailure Failure() const { return {}; }
};

class Host {
  public:
    virtual ~Host() = default;

    // ---- Shut-down ----
    // The routine ExitProgram (and the entry's normal return) runs exactly once.
    virtual void SetShutdownRoutine(std::function<void()> routine) = 0;
    // Runs the shut-down routine unless it has run already: the entry's normal return.
    virtual void RunShutdownRoutine() = 0;
    // Runs the shut-down routine (once), then ends the process. The Windows host never
    // returns; the simulated host records the exit and returns, so callers return right
    // after calling it.
    virtual void ExitProgram(int exitCode) = 0;

    // ---- Dialogs and shell ----
    // A message box with no owner; task-modal 0x2000 added unless 0x1000 is set. Gives the
    // button id chosen.
    virtual int ShowMessageBox(const Text& text, int flags, const Text& title) = 0;
    // Folder picker; empty when cancelled or not a file-system folder.
    virtual Text BrowseForFolder(const Text& prompt) = 0;
    // Whose desktop: the one every user of the machine sees (the public desktop) or the
    // current user's own.
    enum class DesktopOf { AllUsers, CurrentUser };
    // That desktop's folder, always ending in "\\"; empty on failure.
    virtual Text GetDesktopFolder(DesktopOf whose) = 0;
    // A shell link to target with the description, shown normally, starting in
    // workingFolder (none when empty); ".lnk" is appended when the link's file name (the
    // part after the last "\\") has no ".".
    virtual bool CreateShortcut(const Text& linkPath, const Text& target, const Text& description,
                                const Text& workingFolder) = 0;
    // The Start menu's programs folder of every user of the machine (FOLDERID_CommonPrograms)
    // or of the current user (FOLDERID_Programs), always ending in "\\"; empty on failure.
    virtual Text GetStartMenuFolder(DesktopOf /*whose*/) { return {}; }
    // The current user's own programs folder (%LOCALAPPDATA%\Programs), whether it exists
    // yet or not; no trailing "\\". Empty on failure.
    virtual Text GetUserProgramsFolder() = 0;
    // Where the shell link at linkPath points: its target path; empty when it is no link
    // or can't be read.
    virtual Text ShortcutTarget(const Text& /*linkPath*/) { return {}; }
    // Opens a web address or document through the shell.
    virtual bool ShellOpen(const Text& address) = 0;
    // The machine's folders for programs, whichever Windows calls them and on whichever
    // drive it is installed: X86, the one for 32-bit programs ("C:\\Program Files (x86)" on
    // 64-bit Windows, "C:\\Program Files" on 32-bit Windows); Native, the one for programs
    // of the system's own kind ("C:\\Program Files"), whether this process is of that kind or
    // runs under WoW64. No trailing "\\"; empty when the system can't tell. Hosts with no
    // Windows below them answer with the folders of a 64-bit Windows on C:.
    enum class ProgramFolder { X86, Native };
    virtual Text GetProgramFilesFolder(ProgramFolder which) {
        return which == ProgramFolder::X86 ? Text("C:\\Program Files (x86)")
                                           : Text("C:\\Program Files");
    }

    // ---- Processes and time ----
    virtual Text GetExecutableName() = 0;  // file name only
    virtual Text GetExecutablePath() = 0;  // full path
    virtual std::vector<ProcessEntry> ListProcesses() = 0;
    virtual bool EndProcess(uint32_t processId) = 0;  // false for id 0
    // Ends the process only when its executable is the file imagePath (as ListProcesses
    // tells it, compared case-blind), checked on the very handle it is ended through: an id
    // that another program has taken over in between is never ended. False otherwise.
    virtual bool EndProcessOfImage(uint32_t /*processId*/, const Text& /*imagePath*/) {
        return false;
    }
    // Starts commandLine as it stands (the system finds the program in it), shown normally,
    // in workingFolder (the current folder when empty). wait: until the program ends;
    // otherwise until it is idle, at most 1000 ms. False when it could not be started. An
    // elevated process that does not wait hands the start to the desktop's shell, so the
    // program runs as the user at the desktop without elevation (host/win32/desktop_shell.h).
    virtual bool RunProgram(const Text& commandLine, bool wait, const Text& workingFolder) = 0;
    // Dispatches window messages for the given time; 0 or less returns at once. A quit
    // message ends the wait early and stays queued for the message loop.
    virtual void DelayWithEvents(int milliseconds) = 0;
    // The process owning the window; 0 for no window.
    virtual uint32_t GetOwnProcessIdFromWindow(WindowHandle window) = 0;
    // This process's id, for a run without a window (0 when the host can't tell).
    virtual uint32_t GetOwnProcessId() { return 0; }
    // Waits at most `milliseconds` (without limit when negative: kWaitWithoutLimit) for the
    // process to end; true when it has ended or there is no such process, false while it
    // still runs (or can't be watched).
    static constexpr int kWaitWithoutLimit = -1;
    virtual bool WaitForProcessEnd(uint32_t /*processId*/, int /*milliseconds*/) { return true; }
    // Copies this executable into a new folder of its own in the temporary folder and starts
    // the copy with the arguments, without waiting for it. The bytes come from the image the
    // host holds since its start, never from the path; the folder has a random name and only
    // the user, the Administrators and SYSTEM may open it; nobody can change the copy between
    // its writing and its start (it is held against writing until the process has started).
    // Windows is asked to remove it at the next start where that is allowed. The copy runs
    // with this process's rights. False when it could not be started.
    virtual bool StartCopyFromTemporaryFolder(const std::vector<Text>& /*arguments*/) {
        return false;
    }

    // ---- Files ----
    // True when anything (file or folder) is found at path; wildcards * and ? in the last
    // part match. As FindFirstFile, a drive root and a path ending in "\\" give false.
    virtual bool FileExists(const Text& path) = 0;
    // Creates or truncates, opened exclusively; creates no folder. False on empty path.
    virtual bool WriteBytesToFile(const Text& path, const ByteBlock& bytes) = 0;
    virtual bool RemoveFile(const Text& path) = 0;
    virtual bool CreateFolder(const Text& path) = 0;  // one level
    // Removes an empty folder (RemoveDirectory); false for a folder that holds anything.
    virtual bool RemoveFolder(const Text& /*path*/) { return false; }
    virtual bool SetFileAttributesOf(const Text& path, uint32_t attributes) = 0;
    virtual Text GetCurrentFolder() = 0;  // no trailing "\\" except at a drive root
    // Existing file for reading, others may read too.
    virtual std::unique_ptr<HostFile> OpenFileForReading(const Text& path) = 0;
    // Write access, no sharing, replaces an existing file, new file gets attributes.
    virtual std::unique_ptr<HostFile> CreateFileForWriting(const Text& path,
                                                           uint32_t attributes) = 0;
    // Gives the file or folder at `from` the name `to`, which must lie in the same folder
    // (MoveFileEx without copying; below a folder given to RefuseLinksBelow, a rename of
    // the handle relative to the folder's own handle). A file at `to` is replaced when
    // `replace` (not a folder, nor a read-only file), else the call fails with
    // kErrorAlreadyExists. A file another program holds without letting others delete it
    // is Held. Attributes and times go with the file.
    virtual bool RenameFile(const Text& from, const Text& to, bool replace) = 0;
    // The bytes this process may still write on the volume that holds path (or, where path
    // is not there yet, the nearest folder above it that is): GetDiskFreeSpaceEx's bytes
    // available to the caller. Nothing when that can't be told.
    virtual std::optional<uint64_t> FreeBytesAt(const Text& /*path*/) { return std::nullopt; }
    // Has everything written so far to files on the volume that holds path reach the disk, in
    // one go (FlushFileBuffers on the volume, which needs administrator rights; syncfs on
    // POSIX): cheaper than writing each of thousands of files through. False when the system
    // won't (no rights, a network share); the files then reach the disk as the system's
    // lazy writer gets to them.
    virtual bool FlushVolumeOf(const Text& /*path*/) { return false; }
    // The user's folder for temporary files (%TEMP%, GetTempPath), ending in "\\"; empty
    // when there is none.
    virtual Text GetTemporaryFolder() { return {}; }
    // The running executable, read-only, seen through bounded views (file_image.h). A file
    // held by another program is retried for a short while. Null on failure.
    virtual std::shared_ptr<FileImage> OpenExecutableImage() = 0;
    // Why the last of these calls failed: WriteBytesToFile, RemoveFile, CreateFolder,
    // RemoveFolder, SetFileAttributesOf, OpenFileForReading, CreateFileForWriting,
    // RenameFile, RemoveFileAtRestart, RemoveFolderAtRestart, CanWriteInFolder; kind None
    // after one that succeeded. A file is Held when the
    // system answers with a sharing or lock violation, or denies access to a file that is
    // there and not read-only (a running program, a file another program is removing). A
    // host that can't tell answers None.
    virtual HostFailure LastFailure() const { return {}; }
    // Has the system remove the file when Windows starts next (MoveFileEx with
    // MOVEFILE_DELAY_UNTIL_REBOOT), for a file no one lets go of now. Needs administrator
    // rights on Windows; false when it can't be arranged.
    virtual bool RemoveFileAtRestart(const Text& /*path*/) { return false; }
    // The same for a folder: Windows removes it at its next start when it is empty by then
    // (the files listed before it have gone first). Needs administrator rights; false when
    // it can't be arranged or path is no folder.
    virtual bool RemoveFolderAtRestart(const Text& /*path*/) { return false; }
    // From now on, every file call on a path below folder (not folder itself) is carried
    // out from a handle on folder opened by this call and kept: each level below it is
    // opened relative to the handle of the one above, never by its path again, and a
    // reparse point (junction, symbolic link, mount point) or POSIX symbolic link there is
    // refused with kErrorStoppedOnSymlink, HostFailure::where naming it; files and folders
    // are removed through their own handles. So a folder swapped for a link between one
    // call and the next can't send a write or a removal elsewhere. The folder itself may be
    // reached through links. Several folders may be named; a path goes by the deepest that
    // holds it. False (and nothing changed) when the folder can't be opened.
    virtual bool RefuseLinksBelow(const Text& /*folder*/) { return true; }
    // The path as the people reading a message know the file: as it stands on Windows;
    // mksetup's host on Linux gives the Linux path.
    virtual Text PathForMessages(const Text& path) { return path; }
    // Lead byte of a double-byte character in the Texts' code page (936 on Windows).
    virtual bool IsLeadByte(uint8_t byte) = 0;

    // ---- Rights ----
    // The rules for when the installer asks for administrator rights live in the installer
    // (installer/rights.h); these are the system's answers. Hosts without rights to speak
    // of (mksetup's, the tests' forwarding ones) keep the defaults: every folder writable.
    //
    // Whether this process runs with administrator rights (an elevated token).
    virtual bool IsElevated() { return false; }
    // Whether this process may make what an installation into folder makes first: where the
    // folder is missing, its first missing level below the nearest folder that is there, then
    // a file in it; where it is there, a file in it (the Windows host makes them on the paths
    // its writes use, long ones included, and removes them at once). False only when the
    // system refuses for want of rights. Any other failure (no such drive or share, a file in
    // the way, a read-only medium) is no matter of rights and answers true, since asking for
    // them would not help; LastFailure then tells the cause, which the run's first write will
    // meet and report.
    virtual bool CanWriteInFolder(const Text& /*folder*/) { return true; }
    // False only when this process may not create or change keys below the registry root
    // (kRootLocalMachine, kRootCurrentUser of host/registry_api.h) for want of rights: the
    // machine's part needs administrator rights; the user's own part is always the user's.
    virtual bool CanWriteRegistryRoot(uintptr_t /*root*/) { return true; }
    // The path as any logon session of this user reaches it: on a drive letter the user
    // mapped to a network share, the share's UNC form ("Z:\\Apps" becomes
    // "\\\\server\\share\\Apps", WNetGetUniversalName); every other path as it is. A mapping
    // belongs to the logon session that made it, and an elevated copy runs in another one.
    virtual Text UniversalPathOf(const Text& path) { return path; }
    enum class ElevatedStart { Started, Declined, Failed };
    // Starts this executable once more, with administrator rights and the arguments, after
    // the system's consent prompt: Declined when the user said no there.
    virtual ElevatedStart StartElevatedCopy(const std::vector<Text>& /*arguments*/) {
        return ElevatedStart::Failed;
    }
    // Dispatches window messages until the copy StartElevatedCopy started has ended; its
    // exit code (1 when there is none to tell).
    virtual int WaitForElevatedCopy() { return 1; }
    // The arguments this executable was started with, its own name not counted.
    virtual std::vector<Text> GetArguments() { return {}; }
    // The command line as it was typed after the program's name (blanks in front of the
    // first argument skipped), quotes and runs of blanks as they stand: the established
    // "/D=C:\My Programs" convention takes everything after "/D=" to the end of the line.
    virtual Text GetArgumentsText() { return {}; }
    // Writes the line to standard error: to the file or pipe it was redirected to (as UTF-8)
    // or, when none was given, to the console of the process that started this one. Nothing
    // when there is neither (a program started from the desktop).
    virtual void WriteErrorLine(const Text& /*line*/) {}

    // ---- Registry ----
    virtual RegistryApi& Registry() = 0;
};

}  // namespace setup
