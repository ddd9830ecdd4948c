#include "host/posix/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "host/posix/windows_errors.h"

namespace setup {

namespace {

// A failed read as Windows would tell it: the system's words, the code of its nearest cause.
HostFailure ReadFailureOf(int error) {
    if (error == 0) return FailureOfCode(kErrorHandleEof, "the file ended early");
    return FailureOfCode(WindowsErrorOf(error, kErrorReadFault), std::strerror(error));
}

}  // namespace

std::shared_ptr<PosixFileImage> PosixFileImage::Adopt(int fd) {
    struct stat info;
    if (fd < 0) return nullptr;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<PosixFileImage>(new PosixFileImage(fd, info.st_size));
}

std::shared_ptr<PosixFileImage> PosixFileImage::Open(const std::string& path) {
    return Adopt(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

PosixFileImage::PosixFileImage(int fd, int64_t size)
    : fd_(fd), size_(size), buffers_(std::make_shared<ImageBuffers>()) {}

PosixFileImage::~PosixFileImage() { ::close(fd_); }

ByteBlock PosixFileImage::View(int64_t offset, int32_t count) {
    if (offset < 0 || count <= 0 || count > kMaxView || offset > size_ - count) return {};
    ImageBuffers::Buffer buffer = buffers_->Take(static_cast<size_t>(count));
    uint8_t* const data = buffer.bytes.get();
    for (size_t done = 0; done < static_cast<size_t>(count);) {
        const ssize_t got = ::pread(fd_, data + done, static_cast<size_t>(count) - done,
                                    static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            NoteReadFailure(ReadFailureOf(got < 0 ? errno : 0));
            buffers_->Give(std::move(buffer));
            return {};
        }
        done += static_cast<size_t>(got);
    }
    return ImageBuffers::Lend(buffers_, std::move(buffer), count);
}

}  // namespace setup
