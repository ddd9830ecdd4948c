#include <windows.h>

#include <cstdlib>

#include "platform/console.h"

namespace setup::mksetup {

namespace {

bool IsConsole(DWORD which) {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(which), &mode) != FALSE;
}

UINT originalOutputCodePage = 0;

void RestoreOutputCodePage() { ::SetConsoleOutputCP(originalOutputCodePage); }

}  // namespace

// The console shows the bytes it is given in its output code page: UTF-8 for the run, so
// that Chinese names read right in a console of any language (a console whose font lacks
// them shows boxes, but the text copies out whole).
void PrepareConsole() {
    if (!IsConsole(STD_OUTPUT_HANDLE) && !IsConsole(STD_ERROR_HANDLE)) return;
    originalOutputCodePage = ::GetConsoleOutputCP();
    if (originalOutputCodePage != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
        std::atexit(RestoreOutputCodePage);
    }
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (::GetConsoleMode(error, &mode)) {
        ::SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

bool StderrIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }

}  // namespace setup::mksetup
