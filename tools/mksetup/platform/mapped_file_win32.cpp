#include <windows.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "host/stdio_file.h"
#include "host/win32/win32_handles.h"
#include "platform/mapped_file.h"
#include "text/wide_text.h"

namespace setup::mksetup {

namespace {

// The system's words for the last error, as UTF-8.
std::string LastErrorWords() {
    const DWORD code = ::GetLastError();
    wchar_t* words = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
    std::u16string text(reinterpret_cast<const char16_t*>(words), length);
    if (words != nullptr) ::LocalFree(words);
    while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ' ||
                             text.back() == u'.')) {
        text.pop_back();
    }
    if (text.empty()) return "error " + std::to_string(code);
    return TextToUtf8(TextFromUtf16(text));
}

}  // namespace

std::optional<ByteBlock> MapFile(const std::string& path, std::string& error) {
    const std::wstring wide = PathFromUtf8(path).wstring();
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = path + " is not a file";
        return std::nullopt;
    }
    const UniqueKernelHandle file(::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                nullptr));
    LARGE_INTEGER size;
    if (!file || !::GetFileSizeEx(file.get(), &size)) {
        error = "cannot open " + path + ": " + LastErrorWords();
        return std::nullopt;
    }
    if (size.QuadPart > std::numeric_limits<int32_t>::max()) {
        error = path + " is larger than 2 GiB, more than a stub, an icon or a cover can be";
        return std::nullopt;
    }
    if (size.QuadPart == 0) return ByteBlock();
    const UniqueKernelHandle mapping(
        ::CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    const void* view = mapping ? ::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (view == nullptr) {
        error = "cannot map " + path + ": " + LastErrorWords();
        return std::nullopt;
    }
    // The view keeps the file's bytes after both handles are closed.
    std::shared_ptr<const void> owner(view,
                                      [](const void* address) { ::UnmapViewOfFile(address); });
    return ByteBlock::Borrow(owner, static_cast<const uint8_t*>(view),
                             static_cast<int32_t>(size.QuadPart));
}

}  // namespace setup::mksetup
