#include "host/win32/win32_file.h"

#include <algorithm>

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
    explicit Win32File(UniqueHandle handle) : handle_(std::move(handle)) {}

    int64_t Read(void* buffer, int64_t count) override {
        if (count < 0) return -1;
        int64_t done = 0;
        while (done < count) {
            DWORD piece = static_cast<DWORD>(std::min(count - done, kLargestPiece));
            DWORD got = 0;
            if (!::ReadFile(handle_.get(), static_cast<char*>(buffer) + done, piece, &got,
                            nullptr)) {
                return -1;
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
                             nullptr) ||
                put == 0) {
                return -1;
            }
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
        if (!::SetFilePointerEx(handle_.get(), distance, &position, method)) return -1;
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

  private:
    UniqueHandle handle_;
};

}  // namespace

std::unique_ptr<HostFile> MakeWin32File(UniqueHandle handle) {
    if (!handle) return nullptr;
    return std::make_unique<Win32File>(std::move(handle));
}

}  // namespace setup
