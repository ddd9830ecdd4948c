#include <windows.h>

#include <string>
#include <thread>

#include "host/stdio_file.h"
#include "host/win32/private_access.h"
#include "host/win32/win32_handles.h"
#include "platform/signing_tool.h"

namespace setup::mksetup {

const char kSigningToolHint[] = "put osslsigncode.exe in a folder of PATH";

namespace {

std::wstring WidePath(const std::string& utf8) { return PathFromUtf8(utf8).wstring(); }

std::string ErrorText(DWORD code) { return "Windows error " + std::to_string(code); }

// One argument as the C run time splits a command line again: quoted when it holds a blank
// or is empty, backslashes doubled before a quote.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
    if (!line.empty()) line += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// Random bytes in the pipe's name: another account that polls for it cannot know it ahead.
constexpr size_t kPipeNameBytes = 16;

// A named pipe that hands the password to the signing tool, and to no other process, then
// closes. Only this user may open it (an access list of its own, not the default one that
// lets every account read); FILE_FLAG_FIRST_PIPE_INSTANCE makes the creation fail if anyone
// made a pipe of that name first, PIPE_REJECT_REMOTE_CLIENTS keeps other machines out, and
// the client's process id is checked before a byte is written
// (learn.microsoft.com/windows/win32/api/namedpipeapi/nf-namedpipeapi-createnamedpipew,
// .../winbase/nf-winbase-getnamedpipeclientprocessid).
class PasswordPipe {
  public:
    bool Create(std::string& error) {
        const std::wstring random = RandomHex(kPipeNameBytes);
        const LocalMemory descriptor = PrivateSecurityDescriptor(false);
        if (random.empty() || !descriptor) {
            error = "cannot hand the password to osslsigncode: " + ErrorText(::GetLastError());
            return false;
        }
        name_ = "\\\\.\\pipe\\mksetup-password-" + std::string(random.begin(), random.end());
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
        pipe_ = UniqueKernelHandle(::CreateNamedPipeW(
            WidePath(name_).c_str(),
            PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096, 0,
            &attributes));
        event_ = UniqueKernelHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!pipe_ || !event_) {
            error = "cannot hand the password to osslsigncode: " + ErrorText(::GetLastError());
            return false;
        }
        return true;
    }
    const std::string& Name() const { return name_; }

    // Waits until a process opens the pipe (or the tool ends first). When it is the tool,
    // `toolId`, writes the password; any other gets nothing and is refused with the reason
    // in `refusal`. Closes the pipe either way.
    bool Serve(const std::string& password, HANDLE tool, DWORD toolId, std::string& refusal) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event_.get();
        bool connected = ::ConnectNamedPipe(pipe_.get(), &overlapped) != FALSE ||
                         ::GetLastError() == ERROR_PIPE_CONNECTED;
        if (!connected && ::GetLastError() == ERROR_IO_PENDING) {
            const HANDLE waits[] = {event_.get(), tool};
            DWORD ignored = 0;
            connected = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 &&
                        ::GetOverlappedResult(pipe_.get(), &overlapped, &ignored, FALSE);
            if (!connected) ::CancelIo(pipe_.get());
        }
        bool served = true;
        if (connected) {
            ULONG clientId = 0;
            if (!::GetNamedPipeClientProcessId(pipe_.get(), &clientId) || clientId != toolId) {
                ::DisconnectNamedPipe(pipe_.get());
                refusal = "process " + std::to_string(clientId) + ", not osslsigncode (process " +
                          std::to_string(toolId) +
                          "), opened the pipe for the password first; the password was not "
                          "handed over and the installer is not signed";
                served = false;
            } else {
                Write(password);
            }
        }
        pipe_.reset();  // the reader sees the end of the password
        return served;
    }

  private:
    void Write(const std::string& password) {
        // No line end: osslsigncode takes the bytes up to the end of the pipe.
        OVERLAPPED writing{};
        writing.hEvent = event_.get();
        ::ResetEvent(event_.get());
        DWORD written = 0;
        if (!::WriteFile(pipe_.get(), password.data(), static_cast<DWORD>(password.size()),
                         &written, &writing) &&
            ::GetLastError() == ERROR_IO_PENDING) {
            ::GetOverlappedResult(pipe_.get(), &writing, &written, TRUE);
        }
    }

    std::string name_;
    UniqueKernelHandle pipe_;
    UniqueKernelHandle event_;
};

}  // namespace

bool IsReadableFile(const std::string& path) {
    const std::wstring wide = WidePath(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    const UniqueKernelHandle file(::CreateFileW(wide.c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(file);
}

std::string FindOnPath(const std::string& program) {
    const DWORD needed = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring folders(needed, L'\0');
    folders.resize(::GetEnvironmentVariableW(L"PATH", folders.data(), needed));
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(L';', start);
        if (end == std::wstring::npos) end = folders.size();
        const std::filesystem::path folder = folders.substr(start, end - start);
        start = end + 1;
        if (folder.empty()) continue;
        for (const char* suffix : {".exe", ""}) {
            const std::filesystem::path candidate = folder / PathFromUtf8(program + suffix);
            const DWORD attributes = ::GetFileAttributesW(candidate.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES &&
                (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                return PathToUtf8(candidate);
            }
        }
    }
    return {};
}

int RunSigningTool(std::vector<std::string> arguments, const std::optional<std::string>& password,
                   std::string& complaints, std::string& startFailure) {
    PasswordPipe passwordPipe;
    if (password) {
        if (!passwordPipe.Create(startFailure)) return -1;
        arguments.insert(arguments.end(), {"-readpass", passwordPipe.Name()});
    }
    std::wstring commandLine;
    for (const std::string& argument : arguments) AppendQuoted(commandLine, WidePath(argument));

    // Both output streams into one pipe (older versions tell some failures on the standard
    // output); no input.
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherited, 0)) {
        startFailure = ErrorText(::GetLastError());
        return -1;
    }
    UniqueKernelHandle output(readEnd);
    UniqueKernelHandle childOutput(writeEnd);
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    UniqueKernelHandle nothing(::CreateFileW(L"NUL", GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                             OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing.get();
    startup.hStdOutput = childOutput.get();
    startup.hStdError = childOutput.get();
    PROCESS_INFORMATION started{};
    const std::wstring tool = WidePath(arguments[0]);
    // No console of its own: OpenSSL, short of a password, fails at once instead of asking.
    if (!::CreateProcessW(tool.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                          DETACHED_PROCESS, nullptr, nullptr, &startup, &started)) {
        startFailure = ErrorText(::GetLastError());
        return -1;
    }
    UniqueKernelHandle process(started.hProcess);
    UniqueKernelHandle thread(started.hThread);
    childOutput.reset();
    nothing.reset();

    std::thread reader([&output, &complaints] {
        char buffer[4096];
        DWORD got = 0;
        while (::ReadFile(output.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
            complaints.append(buffer, got);
        }
    });
    std::string refusal;
    const bool served =
        !password || passwordPipe.Serve(*password, process.get(), started.dwProcessId, refusal);
    ::WaitForSingleObject(process.get(), INFINITE);
    reader.join();
    if (!served) {
        startFailure = refusal;
        return -1;
    }
    DWORD exitCode = 1;
    ::GetExitCodeProcess(process.get(), &exitCode);
    return static_cast<int>(exitCode & 0x7FFFFFFF);
}

}  // namespace setup::mksetup
