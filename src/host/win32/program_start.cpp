/*
 * Builds command lines and starts them: QuotedArgument escapes one argument so CommandLineToArgvW
 * reads it back unchanged, and StartProgram hands a whole line to CreateProcessW.
 */
#include "host/win32/program_start.h"

namespace setup {

std::wstring QuotedArgument(const std::wstring& argument) {
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and one more escapes the quote: a\"b becomes
        // "a\\\"b".
        if (c == L'"') {
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

UniqueKernelHandle StartProgram(const std::wstring& commandLine, const std::wstring& workingFolder,
                                int show) {
    std::wstring line = commandLine;  // CreateProcessW may write into it
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(show);
    PROCESS_INFORMATION started = {};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          workingFolder.empty() ? nullptr : workingFolder.c_str(), &startup,
                          &started)) {
        return UniqueKernelHandle();
    }
    // The thread handle is closed on return; only the process handle goes to the caller.
    UniqueKernelHandle thread(started.hThread);
    return UniqueKernelHandle(started.hProcess);
}

}  // namespace setup
