#include <windows.h>

#include <string>
#include <thread>

#include "host/stdio_file.h"
#include "host/win32/win32_handles.h"
#include "signing_tool.h"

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

// A named pipe that hands the password to the first process that opens it, then closes.
class PasswordPipe {
  public:
    bool Create(std::string& error) {
        static unsigned count = 0;
        name_ = "\\\\.\\pipe\\mksetup-password-" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(count++);
        pipe_ = UniqueKernelHandle(::CreateNamedPipeW(
            WidePath(name_).c_str(),
            PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096, 0, nullptr));
        event_ = UniqueKernelHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!pipe_ || !event_) {
            error = "cannot hand the password to osslsigncode: " + ErrorText(::GetLastError());
            return false;
        }
        return true;
    }
    const std::string& Name() const { return name_; }

    // Waits until the tool opens the pipe (or ends first), writes the password and closes.
    void Serve(const std::string& password, HANDLE process) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event_.get();
        bool connected = ::ConnectNamedPipe(pipe_.get(), &overlapped) != FALSE ||
                         ::GetLastError() == ERROR_PIPE_CONNECTED;
        if (!connected && ::GetLastError() == ERROR_IO_PENDING) {
            const HANDLE waits[] = {event_.get(), process};
            DWORD ignored = 0;
            connected = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 &&
                        ::GetOverlappedResult(pipe_.get(), &overlapped, &ignored, FALSE);
            if (!connected) ::CancelIo(pipe_.get());
        }
        if (connected) {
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
        pipe_.reset();  // the reader sees the end of the password
    }

  private:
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
    if (password) passwordPipe.Serve(*password, process.get());
    ::WaitForSingleObject(process.get(), INFINITE);
    reader.join();
    DWORD exitCode = 1;
    ::GetExitCodeProcess(process.get(), &exitCode);
    return static_cast<int>(exitCode & 0x7FFFFFFF);
}

}  // namespace setup::mksetup
