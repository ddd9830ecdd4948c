// A search through bytes too many to be held at once (a file, a range of an image) for byte
// strings: the bytes are seen in windows that overlap by the longest string's length less
// one byte, so a string across the end of one window lies whole in the next. A string that
// lies whole in the overlap is seen in both windows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace setup {

// Calls read(into) for the next bytes, up to `step` of them at a time (the number it put into
// `into`; 0 at the end; nullopt when the bytes can't be had), and visit(window, start) for
// each window, start being the position of window[0] in the bytes; visit returns true to end
// the search. False when a read failed, true otherwise.
template <typename Read, typename Visit>
bool ScanInWindows(size_t longest, size_t step, Read&& read, Visit&& visit) {
    const size_t keep = longest > 0 ? longest - 1 : 0;
    std::vector<uint8_t> buffer(keep + step);
    size_t held = 0;     // bytes of buffer in the window
    uint64_t start = 0;  // the position of buffer[0]
    for (;;) {
        const std::optional<size_t> got = read(std::span<uint8_t>(buffer.data() + held, step));
        if (!got) return false;
        if (*got == 0) return true;
        held += std::min(*got, step);
        const std::string_view window(reinterpret_cast<const char*>(buffer.data()), held);
        if (visit(window, start)) return true;
        const size_t kept = std::min(held, keep);
        std::memmove(buffer.data(), buffer.data() + held - kept, kept);
        start += held - kept;
        held = kept;
    }
}

}  // namespace setup
