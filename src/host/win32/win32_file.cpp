#include "host/win32/win32_file.h"

#include <algorithm>

#include "host/win32/system_words.h"

namespace setup {
namespace {

// ReadFile and WriteFile take 32-bit counts; larger requests go in pieces.
constexpr int64_t kLargestPiece = 1 << 30;

FILETIME ToFileTime(FileTime time) {
    FILETIME result;
    result.dwLowDateTime = static_cast<DWORD>(time & 0xFFFFFFFFu);
    result.dwHighDateTime = static_cast<DWORD>(time >> 32);
    return result;
}

class Win32File final : public HostFile {
  public:
    explicit Win32File(UniqueKernelHandle handle) : handle_(std::move(handle)) {}

    int64_t Read(void* buffer, int64_t count) override {
        if (count < 0) return -1;
        int64_t done = 0;
        while (done < count) {
            DWORD piece = static_cast<DWORD>(std::min(count - done, kLargestPiece));
            DWORD got = 0;
            if (!::ReadFile(handle_.get(), static_cast<char*>(buffer) + done, piece, &got,
                            nullptr)) {
                return Failed(::GetLastError());
            }
            if (got == 0) break;
            done += got;
        }
        return done;
    }

    int64_t Write(const void* buffer, int64_t count) override {
        if (count < 0) return -1;
        int64_t done = 0;
        while (done < count) {
            DWORD piece = static_cast<DWORD>(std::min(count - done, kLargestPiece));
            DWORD put = 0;
            if (!::WriteFile(handle_.get(), static_cast<const char*>(buffer) + done, piece, &put,
                             nullptr)) {
                return Failed(::GetLastError());
            }
            if (put == 0) return Failed(ERROR_WRITE_FAULT);
            done += put;
        }
        return done;
    }

    int64_t Seek(int64_t offset, Origin origin) override {
        DWORD method = origin == Origin::Begin     ? FILE_BEGIN
                       : origin == Origin::Current ? FILE_CURRENT
                                                   : FILE_END;
        LARGE_INTEGER distance, position;
        distance.QuadPart = offset;
        if (!::SetFilePointerEx(handle_.get(), distance, &position, method)) {
            return Failed(::GetLastError());
        }
        return position.QuadPart;
    }

    int64_t Tell() override { return Seek(0, Origin::Current); }

    bool SetTimes(FileTime creation, FileTime access, FileTime modification) override {
        if (::GetFileType(handle_.get()) != FILE_TYPE_DISK) return false;
        FILETIME times[3] = {ToFileTime(creation), ToFileTime(access), ToFileTime(modification)};
        // A null pointer leaves that time as it is.
        auto given = [&](int i, FileTime time) { return time != 0 ? &times[i] : nullptr; };
        return ::SetFileTime(handle_.get(), given(0, creation), given(1, access),
                             given(2, modification)) != FALSE;
    }

    bool Flush() override {
        // The system's cache of the file, and the drive's own write cache with it.
        if (::FlushFileBuffers(handle_.get())) return true;
        Failed(::GetLastError());
        return false;
    }

    HostFailure Failure() const override { return failure_; }

  private:
    // Records the system's error code of a failed call; -1.
    int64_t Failed(DWORD error) {
        const FailureKind kind =
            error == ERROR_ACCESS_DENIED ? FailureKind::Denied : FailureKind::Other;
        failure_ = HostFailure{kind, error, SystemWords(error), {}};
        return -1;
    }

    UniqueKernelHandle handle_;
    HostFailure failure_;
};

}  // namespace

std::unique_ptr<HostFile> MakeWin32File(UniqueKernelHandle handle) {
    if (!handle) return nullptr;
    return std::make_unique<Win32File>(std::move(handle));
}

namespace {

// The executable through views of its file mapping: a 32-bit process has no room to map an
// installer of several gigabytes at once.
class MappedImage final : public FileImage {
  public:
    MappedImage(UniqueKernelHandle mapping, int64_t size)
        : mapping_(std::move(mapping)), size_(size) {
        SYSTEM_INFO system;
        ::GetSystemInfo(&system);
        granularity_ = system.dwAllocationGranularity;
    }
    int64_t Size() const override { return size_; }
    ByteBlock View(int64_t offset, int32_t count) override {
        if (offset < 0 || count <= 0 || count > kMaxView || offset > size_ - count) return {};
        // A view starts on the allocation granularity (64 KB).
        const int64_t start = offset - offset % granularity_;
        const auto length = static_cast<SIZE_T>(offset + count - start);
        const void* view = ::MapViewOfFile(mapping_.get(), FILE_MAP_READ,
                                           static_cast<DWORD>(static_cast<uint64_t>(start) >> 32),
                                           static_cast<DWORD>(start & 0xFFFFFFFF), length);
        if (view == nullptr) return {};
        std::shared_ptr<const void> owner(view,
                                          [](const void* address) { ::UnmapViewOfFile(address); });
        return ByteBlock::Borrow(owner, static_cast<const uint8_t*>(view) + (offset - start),
                                 count);
    }

  private:
    UniqueKernelHandle mapping_;
    int64_t size_;
    int64_t granularity_ = 65536;
};

}  // namespace

std::shared_ptr<FileImage> MapFileImage(HANDLE file) {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(file, &size) || size.QuadPart <= 0) return nullptr;
    // The mapping keeps the file open after its handle is closed.
    UniqueKernelHandle mapping(::CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping) return nullptr;
    return std::make_shared<MappedImage>(std::move(mapping), size.QuadPart);
}

}  // namespace setup
