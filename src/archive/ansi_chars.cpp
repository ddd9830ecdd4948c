#include "archive/ansi_chars.h"

#include <cstdint>

namespace setup {

size_t CharLengthAt(Host& host, std::string_view text, size_t index) {
    return host.IsLeadByte(static_cast<uint8_t>(text[index])) && index + 1 < text.size() ? 2 : 1;
}

bool IsSeparatorAt(Host& host, std::string_view text, size_t index) {
    return (text[index] == '\\' || text[index] == '/') && CharLengthAt(host, text, index) == 1;
}

bool EndsWithBackslash(Host& host, std::string_view text) {
    bool last = false;
    for (size_t i = 0; i < text.size();) {
        const size_t length = CharLengthAt(host, text, i);
        last = length == 1 && text[i] == '\\';
        i += length;
    }
    return last;
}

size_t LastSeparator(Host& host, std::string_view text) {
    size_t found = std::string_view::npos;
    for (size_t i = 0; i < text.size(); i += CharLengthAt(host, text, i)) {
        if (IsSeparatorAt(host, text, i)) found = i;
    }
    return found;
}

}  // namespace setup
