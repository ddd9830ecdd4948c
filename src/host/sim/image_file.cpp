#include "host/sim/image_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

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

// Bytes [from, to) of the file into the same places of bytes.
bool ReadRange(int fd, uint8_t* bytes, size_t from, size_t to) {
    for (size_t done = from; done < to;) {
        const ssize_t got = ::pread(fd, bytes + done, to - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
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
    // Two threads, each filling half: the copying, and the clearing of the fresh pages it
    // fills, take about as long as the rest of a check of the image.
    const size_t half = std::min(size, (size / 2 + kHugePage - 1) & ~(kHugePage - 1));
    bool secondRead = true;
    std::thread second;
    try {
        second = std::thread([&] { secondRead = ReadRange(fd, bytes, half, size); });
    } catch (const std::system_error&) {
        secondRead = ReadRange(fd, bytes, half, size);  // no thread to be had: one after the other
    }
    const bool firstRead = ReadRange(fd, bytes, 0, half);
    if (second.joinable()) second.join();
    if (!firstRead || !secondRead) return ByteBlock();
    ::mprotect(bytes, size, PROT_READ);
    return ByteBlock::Borrow(owner, bytes, static_cast<int32_t>(size));
}

}  // namespace

ByteBlock LoadImageFile(int fd, size_t size) {
    if (size >= kReadFrom && HugePagesOffered()) return Read(fd, size);
    return Mapped(fd, size);
}

}  // namespace setup
