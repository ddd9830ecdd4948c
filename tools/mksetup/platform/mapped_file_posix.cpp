#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/mapped_file.h"

namespace setup::mksetup {

namespace {

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

std::optional<ByteBlock> MapFile(const std::string& path, std::string& error) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        error = path + " is not a file";
        return std::nullopt;
    }
    if (info.st_size > std::numeric_limits<int32_t>::max()) {
        error = path + " is larger than 2 GiB, more than a stub, an icon or a cover can be";
        return std::nullopt;
    }
    if (info.st_size == 0) return ByteBlock();
    const auto size = static_cast<size_t>(info.st_size);
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
    if (view == MAP_FAILED) {
        error = "cannot map " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::shared_ptr<const void> owner(
        view, [size](const void* address) { ::munmap(const_cast<void*>(address), size); });
    return ByteBlock::Borrow(owner, static_cast<const uint8_t*>(view), static_cast<int32_t>(size));
}

}  // namespace setup::mksetup
