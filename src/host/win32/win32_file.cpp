#include "host/win32/win32_file.h"

#include <algorithm>

#include "host/image_buffers.h"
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

    bool SetAttributes(uint32_t attributes) override {
        FILE_BASIC_INFO basic = {};  // times of 0 stay as they are
        basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
        if (::SetFileInformationByHandle(handle_.get(), FileBasicInfo, &basic, sizeof basic)) {
            return true;
        }
        Failed(::GetLastError());
        return false;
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
        failure_ = FailureOfCode(error, SystemWords(error));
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

// The executable, each view read with ReadFile into a buffer of the image's own.
//
// Not mapped: a read from a mapped view of a file on a share that went away, or on a drive
// that was pulled out, is no error code but an EXCEPTION_IN_PAGE_ERROR raised at whatever
// instruction touched the page, deep inside the digest or the decompressor, which nothing
// could turn into an orderly failure. ReadFile gives the same failure as its error code.
class ReadImage final : public FileImage {
  public:
    ReadImage(UniqueKernelHandle file, int64_t size)
        : file_(std::move(file)), size_(size), buffers_(std::make_shared<ImageBuffers>()) {}
    int64_t Size() const override { return size_; }
    ByteBlock View(int64_t offset, int32_t count) override {
        if (offset < 0 || count <= 0 || count > kMaxView || offset > size_ - count) return {};
        ImageBuffers::Buffer buffer = buffers_->Take(static_cast<size_t>(count));
        for (int32_t done = 0; done < count;) {
            // A positional read: the handle is shared with other readers of the file.
            const uint64_t at = static_cast<uint64_t>(offset) + static_cast<uint32_t>(done);
            OVERLAPPED position{};
            position.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
            position.OffsetHigh = static_cast<DWORD>(at >> 32);
            DWORD got = 0;
            const BOOL read = ::ReadFile(file_.get(), buffer.bytes.get() + done,
                                         static_cast<DWORD>(count - done), &got, &position);
            if (!read || got == 0) {
                const DWORD error = read ? ERROR_HANDLE_EOF : ::GetLastError();
                NoteReadFailure(FailureOfCode(error, SystemWords(error)));
                buffers_->Give(std::move(buffer));
                return {};
            }
            done += static_cast<int32_t>(got);
        }
        return ImageBuffers::Lend(buffers_, std::move(buffer), count);
    }

  private:
    UniqueKernelHandle file_;
    int64_t size_;
    std::shared_ptr<ImageBuffers> buffers_;
};

}  // namespace

std::shared_ptr<FileImage> ReadFileImage(HANDLE file) {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(file, &size) || size.QuadPart <= 0) return nullptr;
    // A handle of the image's own to the same open file: the image may outlive the caller's.
    HANDLE own = nullptr;
    const HANDLE process = ::GetCurrentProcess();
    if (!::DuplicateHandle(process, file, process, &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return std::make_shared<ReadImage>(UniqueKernelHandle(own), size.QuadPart);
}

}  // namespace setup
