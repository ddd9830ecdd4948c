#include "platform/code_page.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "text/wide_text.h"

namespace setup::mksetup {

namespace {

// U+FFFD in UTF-8: what the code page 936 converter gives for a byte that starts no
// character. Code page 936 has no character of its own that becomes it.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the UTF-8 sequence at text[at], 0 when none starts there.
size_t Utf8SequenceLength(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    size_t length = 0;
    uint32_t codePoint = 0;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, codePoint = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, codePoint = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, codePoint = lead & 0x07;
    else
        return 0;
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(at + i) & 0x3F);
    }
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < smallest[length] || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return 0;
    }
    return length;
}

uint32_t CodePointAt(std::string_view text, size_t at, size_t length) {
    uint32_t codePoint = static_cast<uint8_t>(text[at]);
    if (length == 1) return codePoint;
    codePoint &= 0x7F >> length;
    for (size_t i = 1; i < length; ++i) {
        codePoint = (codePoint << 6) | (static_cast<uint8_t>(text[at + i]) & 0x3F);
    }
    return codePoint;
}

size_t CharactersBefore(std::string_view text, size_t byteOffset) {
    size_t characters = 0;
    for (size_t at = 0; at < byteOffset; at += Utf8SequenceLength(text, at)) ++characters;
    return characters;
}

// Byte offset of the character with this 0-based index in valid UTF-8.
size_t Utf8OffsetOf(std::string_view text, size_t index) {
    size_t at = 0;
    for (; index > 0 && at < text.size(); --index) at += Utf8SequenceLength(text, at);
    return at;
}

size_t CodePage936CharLength(std::string_view bytes, size_t at) {
    return IsCodePage936LeadByte(static_cast<uint8_t>(bytes[at])) && at + 1 < bytes.size() ? 2 : 1;
}

// 0-based index, counted in characters, of the first escape in a Text that has one. Every
// character of a Text converted from UTF-8, escape or not, is one character there.
size_t FirstEscapeIndex(std::string_view text) {
    size_t index = 0;
    for (size_t at = 0; at < text.size() && EscapeLengthAt(text, at) == 0; ++index) {
        at += CodePage936CharLength(text, at);
    }
    return index;
}

// Appends a run of code page 936 bytes as UTF-8; a byte that starts no character is shown
// as \xNN.
void AppendCodePage936(std::string& out, std::string_view run) {
    if (run.find('\0') == std::string_view::npos && !HasEscapes(run)) {
        std::string whole = TextToUtf8(Text(run));
        if (whole.find(kReplacement) == std::string::npos) {
            out += whole;
            return;
        }
    }
    for (size_t at = 0; at < run.size();) {
        const auto byte = static_cast<uint8_t>(run[at]);
        if (byte < 0x80) {  // the same in both, the zero byte too
            out += static_cast<char>(byte);
            ++at;
            continue;
        }
        const size_t length = CodePage936CharLength(run, at);
        const std::string character = TextToUtf8(Text(run.substr(at, length)));
        if (character.find(kReplacement) == std::string::npos) {
            out += character;
            at += length;
            continue;
        }
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X", byte);
        out += escape;
        ++at;
    }
}

}  // namespace

size_t InvalidUtf8Position(std::string_view text) {
    size_t characters = 1;
    for (size_t at = 0; at < text.size(); ++characters) {
        const size_t length = Utf8SequenceLength(text, at);
        if (length == 0) return characters;
        at += length;
    }
    return 0;
}

std::optional<std::string> Utf8ToCodePage936(std::string_view utf8, std::string& error) {
    if (const size_t bad = InvalidUtf8Position(utf8)) {
        error = "not valid UTF-8 at character " + std::to_string(bad);
        return std::nullopt;
    }
    // A Text ends at a zero byte: the pieces between zero bytes convert one at a time.
    std::string converted;
    for (size_t pieceStart = 0;;) {
        const size_t pieceEnd = std::min(utf8.find('\0', pieceStart), utf8.size());
        const std::string_view piece = utf8.substr(pieceStart, pieceEnd - pieceStart);
        const std::optional<Text> text = TextFromUtf8(piece);
        if (!text) {
            error = "not valid UTF-8";
            return std::nullopt;
        }
        if (HasEscapes(text->view())) {
            const size_t at = pieceStart + Utf8OffsetOf(piece, FirstEscapeIndex(text->view()));
            const size_t length = Utf8SequenceLength(utf8, at);
            char codePoint[16];
            std::snprintf(codePoint, sizeof codePoint, "U+%04X", CodePointAt(utf8, at, length));
            error = "the character " + std::string(utf8.substr(at, length)) + " (" + codePoint +
                    ") at character " + std::to_string(CharactersBefore(utf8, at) + 1) +
                    " cannot be represented in code page 936";
            return std::nullopt;
        }
        converted += text->view();
        if (pieceEnd == utf8.size()) return converted;
        converted += '\0';
        pieceStart = pieceEnd + 1;
    }
}

std::string CodePage936ToUtf8(std::string_view bytes) {
    std::string text;
    // Characters code page 936 lacks come as escapes (wide_text.h), each its own character.
    // Control characters never do: an escape of one is shown byte by byte.
    size_t runStart = 0;
    for (size_t at = 0; at < bytes.size();) {
        if (EscapeLengthAt(bytes, at) != 0 && DecodeEscape(bytes, at) >= 0xA0) {
            AppendCodePage936(text, bytes.substr(runStart, at - runStart));
            text += TextToUtf8(Text(bytes.substr(at, 4)));
            at += 4;
            runStart = at;
            continue;
        }
        at += CodePage936CharLength(bytes, at);
    }
    AppendCodePage936(text, bytes.substr(runStart));
    return text;
}

}  // namespace setup::mksetup
