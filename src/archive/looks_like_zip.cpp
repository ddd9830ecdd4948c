#include "archive/looks_like_zip.h"

#include <array>
#include <cstdint>
#include <span>

#include "text/little_endian.h"

namespace setup {

namespace {

bool HeadLooksLikeZip(std::span<const uint8_t> head) {
    if (head[0] != 0x50 || head[1] != 0x4B || head[2] != 0x03 || head[3] != 0x04) return false;
    const auto at24 = static_cast<int32_t>(ReadLittle32(head, 24).value_or(0));
    return at24 >= 1;
}

}  // namespace

bool LooksLikeZip(Host& host, const Text& path) {
    std::array<uint8_t, 32> head{};
    {
        std::unique_ptr<HostFile> file = host.OpenFileForReading(path);
        if (!file) return false;
        int64_t done = 0;
        while (done < static_cast<int64_t>(head.size())) {
            const int64_t got = file->Read(head.data() + done, head.size() - done);
            if (got <= 0) return false;
            done += got;
        }
    }
    return HeadLooksLikeZip(head);
}

bool LooksLikeZip(const ImageBytes& range) {
    constexpr int32_t kHead = 32;
    if (range.size() < kHead) return false;
    const ByteBlock head = range.image()->View(range.offset(), kHead);
    return head.size() == kHead && HeadLooksLikeZip(head.span());
}

}  // namespace setup
