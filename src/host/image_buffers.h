// The buffers a file image reads its views into: each view gets a buffer of its own that is
// used again once the view is dropped, so the memory taken is that of the views held,
// whatever the file's size.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "host/file_image.h"
#include "text/text.h"

namespace setup {

class ImageBuffers {
  public:
    // A buffer; its bytes are not cleared first (the read fills them).
    struct Buffer {
        std::unique_ptr<uint8_t[]> bytes;
        size_t capacity = 0;
    };

    // The smallest kept buffer that holds `size` bytes, else a new one.
    Buffer Take(size_t size) {
        std::lock_guard<SpinLock> lock(lock_);
        auto best = free_.end();
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            if (it->capacity >= size && (best == free_.end() || it->capacity < best->capacity)) {
                best = it;
            }
        }
        if (best == free_.end()) return Buffer{std::unique_ptr<uint8_t[]>(new uint8_t[size]), size};
        Buffer buffer = std::move(*best);
        free_.erase(best);
        return buffer;
    }
    // Kept unless the kept ones are all larger: a few small views (headers) must not push
    // out the buffer of the large ones, which would then be allocated, and faulted in, anew.
    void Give(Buffer buffer) {
        std::lock_guard<SpinLock> lock(lock_);
        if (free_.size() < kKept) {
            free_.push_back(std::move(buffer));
            return;
        }
        auto smallest = std::min_element(
            free_.begin(), free_.end(),
            [](const Buffer& x, const Buffer& y) { return x.capacity < y.capacity; });
        if (smallest->capacity < buffer.capacity) *smallest = std::move(buffer);
    }

    // The first `count` bytes of `buffer` as a block whose owner hands the buffer back to
    // `buffers` when the last copy of the block goes, even when the image is gone by then.
    static ByteBlock Lend(const std::shared_ptr<ImageBuffers>& buffers, Buffer buffer,
                          int32_t count) {
        auto held = std::make_shared<Buffer>(std::move(buffer));
        const uint8_t* data = held->bytes.get();
        std::shared_ptr<const void> owner(
            data, [held, buffers](const void*) mutable { buffers->Give(std::move(*held)); });
        return ByteBlock::Borrow(std::move(owner), data, count);
    }

  private:
    static constexpr size_t kKept = 2;
    SpinLock lock_;
    std::vector<Buffer> free_;
};

}  // namespace setup
