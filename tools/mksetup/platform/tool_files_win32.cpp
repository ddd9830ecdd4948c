#include <io.h>
#include <windows.h>

#include <string>

#include "host/stdio_file.h"
#include "host/win32/win32_file.h"
#include "host/win32/win32_handles.h"
#include "platform/tool_files.h"

namespace setup::mksetup {

std::shared_ptr<FileImage> OpenFileImage(const std::string& path) {
    const std::wstring wide = PathFromUtf8(path).wstring();
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return nullptr;
    }
    const UniqueKernelHandle file(::CreateFileW(wide.c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return nullptr;
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(file.get(), &size)) return nullptr;
    // An image of an empty file is none (ReadFileImage).
    if (size.QuadPart == 0) return std::make_shared<MemoryImage>(ByteBlock());
    return ReadFileImage(file.get());
}

std::shared_ptr<FileImage> ImageOfStdioFile(std::FILE* file) {
    if (std::fflush(file) != 0) return nullptr;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return ReadFileImage(handle);
}

std::string ExecutableFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return PathToUtf8(std::filesystem::path(path).parent_path());
}

}  // namespace setup::mksetup
