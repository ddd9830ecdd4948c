#include "host/win32/temporary_copy.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/win32/private_access.h"
#include "host/win32/program_start.h"
#include "host/win32/system_library.h"

namespace setup {
namespace {

// Random bytes in the folder's name: another account that wants to be there first (the
// temporary folder of SYSTEM, C:\Windows\Temp, lets every user create folders) cannot know
// it ahead; and a folder of that name that is there already is never used.
constexpr size_t kNameBytes = 16;
constexpr DWORD kChunk = 1 << 16;

// Where the system keeps this account's temporary files, with a trailing "\\". Windows with
// GetTempPath2W gives SYSTEM a folder of its own there (C:\Windows\SystemTemp) instead of the
// one all users may write; elsewhere the private folder below makes up for it.
std::wstring TemporaryFolderBase() {
    using GetTempPath2 = DWORD(WINAPI*)(DWORD, wchar_t*);
    static const auto getTempPath2 =
        LibraryFunction<GetTempPath2>(::GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W");
    std::wstring temp(MAX_PATH + 1, L'\0');
    const DWORD length = getTempPath2 != nullptr ? getTempPath2(MAX_PATH + 1, temp.data())
                                                 : ::GetTempPathW(MAX_PATH + 1, temp.data());
    if (length == 0 || length > MAX_PATH) return {};
    temp.resize(length);
    if (temp.back() != L'\\') temp += L'\\';
    return temp;
}

// A full path as the file functions take it: too long for the plain form (a long
// uninstaller name), in the "\\?\" form, which no length limit stops.
std::wstring Unlimited(const std::wstring& path) {
    if (path.size() < MAX_PATH - 12 || path.rfind(L"\\\\?\\", 0) == 0) return path;
    if (path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + path.substr(2);
    return L"\\\\?\\" + path;
}

// A new private folder in the temporary folder, with a trailing "\\"; empty when none could
// be made.
std::wstring NewPrivateFolder() {
    const std::wstring base = TemporaryFolderBase();
    const LocalMemory descriptor = PrivateSecurityDescriptor(true);
    if (base.empty() || !descriptor) return {};
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::wstring random = RandomHex(kNameBytes);
        if (random.empty()) return {};
        const std::wstring folder = base + L"setup-" + random;
        // CreateDirectoryW makes the folder with this descriptor or fails: it never takes
        // one that is there already (ERROR_ALREADY_EXISTS), whoever made it
        // (learn.microsoft.com/windows/win32/api/fileapi/nf-fileapi-createdirectoryw).
        if (::CreateDirectoryW(Unlimited(folder).c_str(), &attributes)) return folder + L'\\';
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return {};
    }
    return {};
}

// Reads up to `size` bytes at `offset`; the count read, 0 at the end or on failure.
DWORD ReadAt(HANDLE file, uint64_t offset, char* buffer, DWORD size) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    if (!::ReadFile(file, buffer, size, &read, &at)) return 0;
    return read;
}

uint64_t SizeOf(HANDLE file) {
    LARGE_INTEGER size = {};
    return ::GetFileSizeEx(file, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
}

// Writes the image's bytes into the new file `path` (CREATE_NEW: never one already there).
bool WriteCopy(HANDLE image, const std::wstring& path) {
    UniqueKernelHandle copy(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    const uint64_t size = SizeOf(image);
    if (!copy || size == 0) return false;
    std::vector<char> buffer(kChunk);
    for (uint64_t offset = 0; offset < size;) {
        const DWORD read = ReadAt(image, offset, buffer.data(), kChunk);
        DWORD written = 0;
        if (read == 0 || !::WriteFile(copy.get(), buffer.data(), read, &written, nullptr) ||
            written != read) {
            return false;
        }
        offset += read;
    }
    return ::FlushFileBuffers(copy.get()) != FALSE;
}

// Whether the two open files hold the same bytes.
bool SameContents(HANDLE a, HANDLE b) {
    const uint64_t size = SizeOf(a);
    if (size == 0 || size != SizeOf(b)) return false;
    std::vector<char> bufferA(kChunk), bufferB(kChunk);
    for (uint64_t offset = 0; offset < size;) {
        const DWORD readA = ReadAt(a, offset, bufferA.data(), kChunk);
        const DWORD readB = ReadAt(b, offset, bufferB.data(), kChunk);
        if (readA == 0 || readA != readB ||
            std::memcmp(bufferA.data(), bufferB.data(), readA) != 0) {
            return false;
        }
        offset += readA;
    }
    return true;
}

}  // namespace

UniqueKernelHandle OpenOwnImageOnce() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        if (path.size() > 32767) return {};
        path.resize(path.size() * 2);
    }
    if (path.size() >= MAX_PATH && path.rfind(L"\\\\", 0) != 0) path = L"\\\\?\\" + path;
    // Read sharing only: renaming or replacing the file needs delete access and changing it
    // write access, which this handle's sharing refuses to everyone, administrators too,
    // for as long as it is open ("delete access allows both delete and rename operations",
    // learn.microsoft.com/windows/win32/api/fileapi/nf-fileapi-createfilew, dwShareMode);
    // the loader's own hold on a running program allows renaming.
    return UniqueKernelHandle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool StartCopyOfImage(HANDLE image, const std::wstring& fileName, const std::wstring& arguments) {
    if (image == nullptr || image == INVALID_HANDLE_VALUE || fileName.empty()) return false;
    const std::wstring folder = NewPrivateFolder();
    if (folder.empty()) return false;
    const std::wstring copy = folder + fileName;
    const std::wstring longCopy = Unlimited(copy);
    const std::wstring longFolder = Unlimited(folder.substr(0, folder.size() - 1));
    UniqueKernelHandle process;
    if (WriteCopy(image, longCopy)) {
        // Held against writing, renaming and removal from here until the process has
        // started from it, and compared with the image once held: the copy is closed between
        // its writing and its holding (the loader could not share a handle that writes);
        // what starts is what was copied.
        UniqueKernelHandle held(::CreateFileW(longCopy.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                              nullptr));
        if (held && SameContents(held.get(), image)) {
            process = StartProgram(QuotedArgument(copy) + arguments, folder, SW_SHOWNORMAL);
        }
    }
    if (!process) {
        ::DeleteFileW(longCopy.c_str());
        ::RemoveDirectoryW(longFolder.c_str());
        return false;
    }
    // Left for the next start of Windows to remove, the file first, then its folder. Only an
    // administrator may arrange it; otherwise the copy stays in the temporary folder.
    ::MoveFileExW(longCopy.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    ::MoveFileExW(longFolder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    return true;
}

}  // namespace setup
