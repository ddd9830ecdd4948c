#include "text/windows_names.h"

#include <array>
#include <cstdint>

#include "text/wide_text.h"

namespace setup {

namespace {

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    }
    return true;
}

// The unit that follows COM or LPT in a device name: an ASCII digit, or ¹ ² ³, which code
// page 936 lacks, so that a Text carries them as escapes.
bool IsDeviceDigit(std::string_view rest) {
    if (rest.size() == 1) return rest[0] >= '0' && rest[0] <= '9';
    if (rest.size() != 4 || EscapeLengthAt(rest, 0) != 4) return false;
    const char32_t codePoint = DecodeEscape(rest, 0);
    return codePoint == U'\u00B9' || codePoint == U'\u00B2' || codePoint == U'\u00B3';
}

}  // namespace

// Windows counts the superscript digits as digits here, and COM0 and LPT0 as devices too
// ("Naming Files, Paths, and Namespaces", learn.microsoft.com/windows/win32/fileio/naming-a-file).
bool IsDeviceName(std::string_view level) {
    static constexpr std::array<std::string_view, 6> kNames = {"CON", "PRN",    "AUX",
                                                               "NUL", "CONIN$", "CONOUT$"};
    std::string_view base = level.substr(0, level.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    for (std::string_view name : kNames) {
        if (EqualsIgnoringAsciiCase(base, name)) return true;
    }
    if (base.size() < 4) return false;
    const std::string_view stem = base.substr(0, 3);
    return (EqualsIgnoringAsciiCase(stem, "COM") || EqualsIgnoringAsciiCase(stem, "LPT")) &&
           IsDeviceDigit(base.substr(3));
}

bool EndsInDotOrBlank(std::string_view level) {
    return !level.empty() && (level.back() == '.' || level.back() == ' ');
}

}  // namespace setup
