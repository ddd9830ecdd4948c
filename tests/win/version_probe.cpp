// Prints a file's version information as Windows reads it (GetFileVersionInfoW,
// VerQueryValueW), one "name=value" line each in UTF-8: the fixed file and product version,
// the first translation, and the texts Properties shows. Exit code 1 when the file has none.
//
//   version_probe FILE
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? static_cast<size_t>(size) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

std::string Numbers(DWORD high, DWORD low) {
    return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." +
           std::to_string(HIWORD(low)) + "." + std::to_string(LOWORD(low));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
    if (size == 0) {
        std::printf("no version information (error %lu)\n", GetLastError());
        return 1;
    }
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(argv[1], 0, size, block.data())) return 1;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) return 1;
    std::printf("file version=%s\n",
                Numbers(fixed->dwFileVersionMS, fixed->dwFileVersionLS).c_str());
    std::printf("product version=%s\n",
                Numbers(fixed->dwProductVersionMS, fixed->dwProductVersionLS).c_str());
    WORD* translation = nullptr;
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translation), &length) ||
        length < 4) {
        return 1;
    }
    wchar_t table[16];
    swprintf(table, 16, L"%04x%04x", translation[0], translation[1]);
    std::printf("translation=%s\n", Utf8(table).c_str());
    for (const wchar_t* name :
         {L"ProductName", L"FileDescription", L"CompanyName", L"ProductVersion", L"FileVersion",
          L"LegalCopyright", L"OriginalFilename"}) {
        const std::wstring query = std::wstring(L"\\StringFileInfo\\") + table + L"\\" + name;
        wchar_t* value = nullptr;
        if (VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value),
                           &length)) {
            std::printf("%s=%s\n", Utf8(name).c_str(), Utf8(value).c_str());
        }
    }
    return 0;
}
