#include "text/wide_text.h"

namespace setup {
namespace {

constexpr bool IsDigit(uint8_t byte) { return byte >= 0x30 && byte <= 0x39; }

void AppendUtf16(std::u16string& out, char32_t codePoint) {
    if (codePoint < 0x10000) {
        out += static_cast<char16_t>(codePoint);
    } else {
        codePoint -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (codePoint >> 10));
        out += static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
    }
}

void AppendUtf8(std::string& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

size_t EscapeLengthAt(std::string_view bytes, size_t at) {
    if (at + 4 > bytes.size()) return 0;
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[at + i]); };
    return IsCodePage936LeadByte(byte(0)) && IsDigit(byte(1)) && IsCodePage936LeadByte(byte(2)) &&
                   IsDigit(byte(3))
               ? 4
               : 0;
}

char32_t DecodeEscape(std::string_view bytes, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])); };
    return (((byte(0) - 0x81) * 10 + (byte(1) - 0x30)) * 126 + (byte(2) - 0x81)) * 10 +
           (byte(3) - 0x30);
}

void AppendEscape(std::string& out, char32_t codePoint) {
    uint32_t value = codePoint;
    char bytes[4];
    bytes[3] = static_cast<char>(0x30 + value % 10);
    value /= 10;
    bytes[2] = static_cast<char>(0x81 + value % 126);
    value /= 126;
    bytes[1] = static_cast<char>(0x30 + value % 10);
    value /= 10;
    bytes[0] = static_cast<char>(0x81 + value);  // at most 0xD9 for 0x10FFFF
    out.append(bytes, 4);
}

bool HasEscapes(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        if (EscapeLengthAt(text, at) != 0) return true;
        at += IsCodePage936LeadByte(static_cast<uint8_t>(text[at])) && at + 1 < text.size() ? 2 : 1;
    }
    return false;
}

std::u16string TextToUtf16(const Text& text) {
    const std::string_view bytes = text.view();
    std::u16string out;
    out.reserve(bytes.size());
    size_t runStart = 0;
    for (size_t at = 0; at < bytes.size();) {
        if (EscapeLengthAt(bytes, at) != 0) {
            if (at > runStart) out += DecodeCodePage936(bytes.substr(runStart, at - runStart));
            const char32_t codePoint = DecodeEscape(bytes, at);
            AppendUtf16(out, codePoint <= 0x10FFFF ? codePoint : 0xFFFD);
            at += 4;
            runStart = at;
            continue;
        }
        at += IsCodePage936LeadByte(static_cast<uint8_t>(bytes[at])) && at + 1 < bytes.size() ? 2
                                                                                              : 1;
    }
    if (bytes.size() > runStart) out += DecodeCodePage936(bytes.substr(runStart));
    return out;
}

std::string TextToUtf8(const Text& text) {
    const std::u16string wide = TextToUtf16(text);
    std::string out;
    out.reserve(wide.size() * 3 / 2);
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t codePoint = wide[i];
        if (IsHighSurrogate(wide[i]) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1])) {
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        } else if (IsHighSurrogate(wide[i]) || IsLowSurrogate(wide[i])) {
            codePoint = 0xFFFD;
        }
        AppendUtf8(out, codePoint);
    }
    return out;
}

Text TextFromUtf16(std::u16string_view text) {
    text = text.substr(0, text.find(u'\0'));
    std::string out;
    bool plain = true;
    for (char16_t unit : text) plain = plain && unit < 0x80;
    if (plain) {
        for (char16_t unit : text) out += static_cast<char>(unit);
        return Text(out);
    }
    if (EncodeCodePage936(text, out)) return Text(out);
    // Some character has no code page 936 form: one character at a time.
    out.clear();
    std::string piece;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit < 0x80) {
            out += static_cast<char>(unit);
            continue;
        }
        if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            AppendEscape(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
            continue;
        }
        if (!IsHighSurrogate(unit) && !IsLowSurrogate(unit) &&
            EncodeCodePage936(text.substr(i, 1), piece)) {
            out += piece;
        } else {
            AppendEscape(out, unit);
        }
    }
    return Text(out);
}

std::optional<Text> TextFromUtf8(std::string_view utf8) {
    utf8 = utf8.substr(0, utf8.find('\0'));
    std::u16string wide;
    wide.reserve(utf8.size());
    for (size_t at = 0; at < utf8.size();) {
        const auto byte = [&](size_t i) { return static_cast<uint8_t>(utf8[at + i]); };
        const uint8_t first = byte(0);
        size_t length = 0;
        char32_t codePoint = 0, least = 0;
        if (first < 0x80) {
            length = 1, codePoint = first;
        } else if (first >= 0xC2 && first <= 0xDF) {
            length = 2, codePoint = first & 0x1F, least = 0x80;
        } else if (first >= 0xE0 && first <= 0xEF) {
            length = 3, codePoint = first & 0x0F, least = 0x800;
        } else if (first >= 0xF0 && first <= 0xF4) {
            length = 4, codePoint = first & 0x07, least = 0x10000;
        } else {
            return std::nullopt;
        }
        if (at + length > utf8.size()) return std::nullopt;
        for (size_t i = 1; i < length; ++i) {
            if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
            codePoint = (codePoint << 6) | (byte(i) & 0x3F);
        }
        if (codePoint < least || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return std::nullopt;
        }
        AppendUtf16(wide, codePoint);
        at += length;
    }
    return TextFromUtf16(wide);
}

}  // namespace setup
