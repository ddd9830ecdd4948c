#include "host/sim/image_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

namespace setup {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Below this a mapping costs little either way.
constexpr size_t kReadFrom = size_t{16} << 20;

// Whether memory that asks for huge pages (MADV_HUGEPAGE) gets them.
bool HugePagesOffered() {
    static const bool offered = [] {
        std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
        std::string line;
        std::getline(setting, line);
        return line.find("[always]") != std::string::npos ||
               line.find("[madvise]") != std::string::npos;
    }();
    return offered;
}

ByteBlock Mapped(int fd, size_t size) {
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (view == MAP_FAILED) return ByteBlock();
    std::shared_ptr<const void> owner(
        view, [size](const void* address) { ::munmap(const_cast<void*>(address), size); });
    return ByteBlock::Borrow(owner, static_cast<const uint8_t*>(view), static_cast<int32_t>(size));
}

ByteBlock Read(int fd, size_t size) {
    // Reserved with room to start on a huge-page boundary.
    const size_t reserved = size + kHugePage;
    void* area =
        ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return ByteBlock();
    std::shared_ptr<const void> owner(
        area, [reserved](const void* address) { ::munmap(const_cast<void*>(address), reserved); });
    const auto start = (reinterpret_cast<uintptr_t>(area) + kHugePage - 1) & ~(kHugePage - 1);
    auto* bytes = reinterpret_cast<uint8_t*>(start);
    ::madvise(bytes, size, MADV_HUGEPAGE);
    for (size_t done = 0; done < size;) {
        const ssize_t got = ::pread(fd, bytes + done, size - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return ByteBlock();
        done += static_cast<size_t>(got);
    }
    ::mprotect(bytes, size, PROT_READ);
    return ByteBlock::Borrow(owner, bytes, static_cast<int32_t>(size));
}

}  // namespace

ByteBlock LoadImageFile(int fd, size_t size) {
    if (size >= kReadFrom && HugePagesOffered()) return Read(fd, size);
    return Mapped(fd, size);
}

}  // namespace setup
