#include "support/win_files.h"

#include <windows.h>

#include <atomic>

namespace setup::testing {

namespace {

// The path as the wide functions take one of any length.
std::wstring Long(const std::wstring& path) {
    if (path.rfind(L"\\\\", 0) == 0) {
        return path.rfind(L"\\\\?\\", 0) == 0 ? path : L"\\\\?\\UNC\\" + path.substr(2);
    }
    return L"\\\\?\\" + path;
}

std::string Narrow(std::wstring_view wide, UINT codePage) {
    if (wide.empty()) return {};
    const int length = ::WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()),
                                             nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(),
                          length, nullptr, nullptr);
    return narrow;
}

std::wstring Widen(std::string_view narrow, UINT codePage) {
    if (narrow.empty()) return {};
    const int length =
        ::MultiByteToWideChar(codePage, 0, narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(codePage, 0, narrow.data(), static_cast<int>(narrow.size()), wide.data(),
                          length);
    return wide;
}

}  // namespace

std::wstring WideFromUtf8(std::string_view utf8) { return Widen(utf8, CP_UTF8); }

std::wstring WideFromAnsi(std::string_view ansi) { return Widen(ansi, CP_ACP); }

std::string Utf8FromWide(std::wstring_view wide) { return Narrow(wide, CP_UTF8); }

std::string AnsiFromWide(std::wstring_view wide) { return Narrow(wide, CP_ACP); }

bool RemoveTree(const std::wstring& path) {
    const std::wstring full = Long(path);
    const DWORD attributes = ::GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        ::SetFileAttributesW(full.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ::DeleteFileW(full.c_str()) != FALSE;
    // A link to a folder goes as an empty folder does, leaving what it leads to.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        WIN32_FIND_DATAW found = {};
        HANDLE search = ::FindFirstFileW((full + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name != L"." && name != L"..") RemoveTree(path + L"\\" + name);
            } while (::FindNextFileW(search, &found));
            ::FindClose(search);
        }
    }
    return ::RemoveDirectoryW(full.c_str()) != FALSE;
}

TempFolder::TempFolder(std::wstring_view prefix) {
    static std::atomic<int> made{0};
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) return;
    std::wstring path = std::wstring(temp) + std::wstring(prefix) + L"-" +
                        std::to_wstring(::GetCurrentProcessId()) + L"-" +
                        std::to_wstring(made++);
    RemoveTree(path);  // left by an earlier process of the same id
    if (::CreateDirectoryW(Long(path).c_str(), nullptr)) path_ = std::move(path);
}

TempFolder::~TempFolder() {
    if (!path_.empty()) RemoveTree(path_);
}

}  // namespace setup::testing
