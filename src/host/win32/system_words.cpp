/*
 * Turns a Win32 error code into the system's message text, falling back to DescribeWindowsError.
 */
#include "host/win32/system_words.h"

#include <string_view>

#include "host/host.h"
#include "host/win32/wide.h"

namespace setup {

std::string SystemWords(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) return DescribeWindowsError(error);
    std::wstring_view words(buffer, length);
    // Strips the trailing line break and spaces before conversion; LocalFree then releases
    // FormatMessage's buffer, and an empty conversion also falls back.
    while (!words.empty() && (words.back() == L'\r' || words.back() == L'\n' || words.back() == L' ')) {
        words.remove_suffix(1);
    }
    std::string text = FromWide(words).str();
    ::LocalFree(buffer);
    return text.empty() ? DescribeWindowsError(error) : text;
}

}  // namespace setup
