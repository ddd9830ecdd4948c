#include <limits.h>
#include <unistd.h>

#include <filesystem>

#include "host/posix/image_file.h"
#include "platform/tool_files.h"

namespace setup::mksetup {

std::shared_ptr<FileImage> OpenFileImage(const std::string& path) {
    return PosixFileImage::Open(path);
}

std::shared_ptr<FileImage> ImageOfStdioFile(std::FILE* file) {
    if (std::fflush(file) != 0) return nullptr;
    return PosixFileImage::Adopt(::dup(::fileno(file)));
}

std::string ExecutableFolder() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    return std::filesystem::path(std::string(buffer, static_cast<size_t>(length)))
        .parent_path()
        .string();
}

}  // namespace setup::mksetup
