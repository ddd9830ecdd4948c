#include "host/stdio_file.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#else
#include <stdlib.h>
#include <unistd.h>
#endif

namespace setup {

namespace fs = std::filesystem;

fs::path PathFromUtf8(std::string_view utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string PathToUtf8(const fs::path& path) {
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

#ifdef _WIN32

std::FILE* OpenStdioFile(const fs::path& path, const char* mode) {
    const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return ::_wfopen(path.c_str(), wideMode.c_str());
}

std::FILE* CreateNewStdioFile(const fs::path& path) {
    const int fd =
        ::_wopen(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* file = ::_fdopen(fd, "wb");
    if (file == nullptr) ::_close(fd);
    return file;
}

namespace {

// A new file in the temporary folder, named prefix, the process and a count; with
// _O_TEMPORARY among the flags it is deleted when closed.
std::FILE* CreateInTemporaryFolder(std::string_view prefix, int flags, fs::path& path) {
    static std::atomic<unsigned> counter{0};
    std::error_code error;
    const fs::path folder = fs::temp_directory_path(error);
    if (error) return nullptr;
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = folder / PathFromUtf8(std::string(prefix) + std::to_string(::_getpid()) + "-" +
                                     std::to_string(counter++) + ".tmp");
        const int fd = ::_wopen(path.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | flags,
                                _S_IREAD | _S_IWRITE);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
        std::FILE* file = ::_fdopen(fd, "w+b");
        if (file == nullptr) ::_close(fd);
        return file;
    }
    return nullptr;
}

}  // namespace

// The C run time's tmpfile() makes its file in the root of the current drive, which a user
// may not write to: a file of our own in the temporary folder instead, deleted on close.
std::FILE* OpenTemporaryStdioFile() {
    fs::path ignored;
    return CreateInTemporaryFolder("mksetup-", _O_TEMPORARY, ignored);
}

std::FILE* CreateTemporaryFile(std::string_view prefix, fs::path& path) {
    return CreateInTemporaryFolder(prefix, 0, path);
}

bool SeekStdioFile(std::FILE* file, int64_t offset, int origin) {
    return ::_fseeki64(file, offset, origin) == 0;
}

int64_t TellStdioFile(std::FILE* file) { return ::_ftelli64(file); }

#else

std::FILE* OpenStdioFile(const fs::path& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

std::FILE* CreateNewStdioFile(const fs::path& path) { return std::fopen(path.c_str(), "wbx"); }

std::FILE* OpenTemporaryStdioFile() { return std::tmpfile(); }

std::FILE* CreateTemporaryFile(std::string_view prefix, fs::path& path) {
    std::error_code error;
    const fs::path folder = fs::temp_directory_path(error);
    if (error) return nullptr;
    std::string pattern = (folder / (std::string(prefix) + "XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return nullptr;
    path = pattern;
    std::FILE* file = ::fdopen(fd, "w+b");
    if (file == nullptr) ::close(fd);
    return file;
}

bool SeekStdioFile(std::FILE* file, int64_t offset, int origin) {
    return ::fseeko(file, static_cast<off_t>(offset), origin) == 0;
}

int64_t TellStdioFile(std::FILE* file) { return static_cast<int64_t>(::ftello(file)); }

#endif

}  // namespace setup
