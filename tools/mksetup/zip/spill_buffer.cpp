#include "zip/spill_buffer.h"

#include <zlib.h>

#include <algorithm>

namespace setup {

namespace {

constexpr size_t kCopyStep = 1 << 20;

}  // namespace

bool SpillBuffer::Append(const uint8_t* data, size_t count) {
    size_ += count;
    if (!spill_ && bytes_.size() + count <= kSpillFrom) {
        bytes_.insert(bytes_.end(), data, data + count);
        return true;
    }
    if (!spill_) {
        spill_.reset(OpenTemporaryStdioFile());
        if (!spill_) return false;
        if (!bytes_.empty() &&
            std::fwrite(bytes_.data(), 1, bytes_.size(), spill_.get()) != bytes_.size())
            return false;
        bytes_ = {};
    }
    return std::fwrite(data, 1, count, spill_.get()) == count;
}

bool SpillBuffer::CopyTo(StdioWriter& out) const {
    if (!spill_) return out.Write(bytes_.data(), bytes_.size());
    return SeekStdioFile(spill_.get(), 0, SEEK_SET) && CopyStdioBytes(spill_.get(), size_, out);
}

bool CopyStdioBytes(std::FILE* from, uint64_t count, StdioWriter& out, uint32_t* crc) {
    std::vector<uint8_t> buffer(std::min<uint64_t>(count, kCopyStep));
    while (count > 0) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(count, buffer.size()));
        if (std::fread(buffer.data(), 1, step, from) != step) return false;
        if (crc != nullptr) *crc = static_cast<uint32_t>(crc32_z(*crc, buffer.data(), step));
        if (!out.Write(buffer.data(), step)) return false;
        count -= step;
    }
    return true;
}

}  // namespace setup
