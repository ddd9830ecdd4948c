#include "archive/image_range_file.h"

#include <algorithm>
#include <cstring>

namespace setup {

int64_t ImageRangeFile::Read(void* buffer, int64_t count) {
    if (count < 0) return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count && position_ < range_.size()) {
        const int64_t start = position_ - position_ % kWindow;
        if (start != windowStart_) {
            const auto length = static_cast<int32_t>(std::min(kWindow, range_.size() - start));
            window_ = range_.image()->View(range_.offset() + start, length);
            if (window_.size() != length) {
                windowStart_ = -1;
                window_ = ByteBlock();
                return -1;
            }
            windowStart_ = start;
        }
        const int64_t inWindow = position_ - windowStart_;
        const int64_t take = std::min(count - done, window_.size() - inWindow);
        std::memcpy(out + done, window_.span().data() + inWindow, static_cast<size_t>(take));
        done += take;
        position_ += take;
    }
    return done;
}

int64_t ImageRangeFile::Seek(int64_t offset, Origin origin) {
    int64_t base = 0;
    if (origin == Origin::Current) base = position_;
    if (origin == Origin::End) base = range_.size();
    if (offset < -base) return -1;
    position_ = base + offset;
    return position_;
}

}  // namespace setup
