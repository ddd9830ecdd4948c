#include "host/posix/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

namespace setup {

// Read buffers; their bytes are not cleared first (read() fills them).
struct Buffer {
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;
};

// Buffers whose views were dropped, kept for the next views. Shared with the views' owners,
// which hand their buffer back even when the image is gone by then.
struct PosixFileImage::Buffers {
    static constexpr size_t kKept = 2;
    std::mutex mutex;
    std::vector<Buffer> free;

    // The smallest kept buffer that holds `size` bytes, else a new one.
    Buffer Take(size_t size) {
        std::lock_guard<std::mutex> lock(mutex);
        auto best = free.end();
        for (auto it = free.begin(); it != free.end(); ++it) {
            if (it->capacity >= size && (best == free.end() || it->capacity < best->capacity)) {
                best = it;
            }
        }
        if (best == free.end()) return Buffer{std::unique_ptr<uint8_t[]>(new uint8_t[size]), size};
        Buffer buffer = std::move(*best);
        free.erase(best);
        return buffer;
    }
    // Kept unless the kept ones are all larger: a few small views (headers) must not push
    // out the buffer of the large ones, which would then be allocated, and faulted in, anew.
    void Give(Buffer buffer) {
        std::lock_guard<std::mutex> lock(mutex);
        if (free.size() < kKept) {
            free.push_back(std::move(buffer));
            return;
        }
        auto smallest = std::min_element(
            free.begin(), free.end(),
            [](const Buffer& x, const Buffer& y) { return x.capacity < y.capacity; });
        if (smallest->capacity < buffer.capacity) *smallest = std::move(buffer);
    }
};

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
    : fd_(fd), size_(size), buffers_(std::make_shared<Buffers>()) {}

PosixFileImage::~PosixFileImage() { ::close(fd_); }

ByteBlock PosixFileImage::View(int64_t offset, int32_t count) {
    if (offset < 0 || count <= 0 || count > kMaxView || offset > size_ - count) return {};
    auto buffer = std::make_shared<Buffer>(buffers_->Take(static_cast<size_t>(count)));
    uint8_t* const data = buffer->bytes.get();
    for (size_t done = 0; done < static_cast<size_t>(count);) {
        const ssize_t got = ::pread(fd_, data + done, static_cast<size_t>(count) - done,
                                    static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            buffers_->Give(std::move(*buffer));
            return {};
        }
        done += static_cast<size_t>(got);
    }
    std::shared_ptr<const void> owner(data, [buffer, buffers = buffers_](const void*) mutable {
        buffers->Give(std::move(*buffer));
    });
    return ByteBlock::Borrow(std::move(owner), data, count);
}

}  // namespace setup
