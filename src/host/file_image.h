// A read-only file of any size, looked at through views of bounded size.
//
// An installer may be many gigabytes, far more than a 32-bit process can map at once: the
// package is verified, copied and cut through views of at most kMaxView bytes, and nothing
// holds more than a few of them at a time.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "host/host_failure.h"
#include "text/text.h"

namespace setup {

// A lock for a few instructions' work (a copy, a list of two buffers): a spinning flag, which
// needs nothing of the thread library, whose mutex would pull the library's exception
// helpers into the stub (src/app/library_failures.cpp).
class SpinLock {
  public:
    void lock() {
        while (flag_.test_and_set(std::memory_order_acquire)) {
        }
    }
    void unlock() { flag_.clear(std::memory_order_release); }

  private:
    std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

class FileImage {
  public:
    // The largest view there is: the largest field but the payload a package may hold.
    static constexpr int32_t kMaxView = 64 << 20;
    // The views a file is read straight through in: large enough that a view costs little
    // per byte, small enough that its buffer is quickly faulted in, so that reading a large
    // installer does not wait on one huge view.
    static constexpr int32_t kStreamView = 8 << 20;

    virtual ~FileImage() = default;
    virtual int64_t Size() const = 0;
    // Bytes [offset, offset + count) of the file, 0 < count <= kMaxView, read into a buffer
    // of the image's own (or shared with bytes in memory) and valid while the block is held.
    // Empty when the range is not inside the file or the system fails the read; only the
    // second is a ReadFailure.
    virtual ByteBlock View(int64_t offset, int32_t count) = 0;

    // Why the system failed a read of the file (the share it lies on went away, the drive
    // was pulled, the disk gave a bad sector): the first such failure, kind None while every
    // read has been had. What the reader of a failed view tells apart with it: a file that
    // can no longer be read, not a damaged one.
    virtual HostFailure ReadFailure() const {
        std::lock_guard<SpinLock> lock(failureLock_);
        return readFailure_;
    }

  protected:
    // Kept when it is the first.
    void NoteReadFailure(HostFailure failure) {
        std::lock_guard<SpinLock> lock(failureLock_);
        if (readFailure_.kind == FailureKind::None) readFailure_ = std::move(failure);
    }

  private:
    mutable SpinLock failureLock_;
    HostFailure readFailure_;
};

// Whether `image` is there and has failed a read.
inline bool ImageReadFailed(const FileImage* image) {
    return image != nullptr && image->ReadFailure().kind != FailureKind::None;
}

// An image over bytes already in memory (tests, and small files).
class MemoryImage final : public FileImage {
  public:
    explicit MemoryImage(ByteBlock bytes) : bytes_(std::move(bytes)) {}
    int64_t Size() const override { return bytes_.size(); }
    ByteBlock View(int64_t offset, int32_t count) override {
        if (offset < 0 || count <= 0 || count > kMaxView || offset > Size() - count) return {};
        return bytes_.Slice(static_cast<int32_t>(offset), count);
    }

  private:
    ByteBlock bytes_;
};

// Bytes [offset, offset + size) of an image: the payload of a package, say, which may be far
// larger than a ByteBlock can hold.
class ImageBytes {
  public:
    ImageBytes() = default;
    ImageBytes(std::shared_ptr<FileImage> image, int64_t offset, int64_t size)
        : image_(std::move(image)), offset_(offset), size_(size) {}
    // The block's bytes, as an image of their own.
    ImageBytes(ByteBlock bytes)  // NOLINT(google-explicit-constructor): a payload in memory
        : image_(std::make_shared<MemoryImage>(bytes)), size_(bytes.size()) {}

    int64_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    int64_t offset() const { return offset_; }
    const std::shared_ptr<FileImage>& image() const { return image_; }

    // Hands the bytes to `piece` in order, in views of at most kStreamView bytes, one held at
    // a time. False when a view can't be had (image()->ReadFailure() says whether the system
    // failed it) or `piece` answers false.
    bool ForEachPiece(const std::function<bool(std::span<const uint8_t>)>& piece) const {
        for (int64_t done = 0; done < size_;) {
            const auto count =
                static_cast<int32_t>(std::min<int64_t>(FileImage::kStreamView, size_ - done));
            const ByteBlock view = image_->View(offset_ + done, count);
            if (view.size() != count || !piece(view.span())) return false;
            done += count;
        }
        return true;
    }

    // All the bytes in one block: only for blocks known to be small (at most kMaxView).
    ByteBlock Whole() const {
        if (size_ == 0 || size_ > FileImage::kMaxView) return {};
        return image_->View(offset_, static_cast<int32_t>(size_));
    }

  private:
    std::shared_ptr<FileImage> image_;
    int64_t offset_ = 0;
    int64_t size_ = 0;
};

}  // namespace setup
