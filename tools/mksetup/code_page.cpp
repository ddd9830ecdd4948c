#include "code_page.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "text/wide_text.h"

namespace setup::mksetup {

namespace {

// glibc's name for the Windows code page; it differs from plain GBK only in 0x80 (euro).
constexpr const char kCodePage936[] = "CP936";

class Converter {
  public:
    Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    // Converts as much as it can; `consumed` tells how far the input got.
    std::string Convert(std::string_view input, size_t& consumed, int& failure) {
        std::string output;
        std::vector<char> buffer(4096);
        char* in = const_cast<char*>(input.data());
        size_t inLeft = input.size();
        failure = 0;
        while (inLeft > 0) {
            char* out = buffer.data();
            size_t outLeft = buffer.size();
            const size_t result = iconv(handle_, &in, &inLeft, &out, &outLeft);
            output.append(buffer.data(), buffer.size() - outLeft);
            if (result == static_cast<size_t>(-1) && errno != E2BIG) {
                failure = errno;
                break;
            }
        }
        consumed = input.size() - inLeft;
        return output;
    }

  private:
    iconv_t handle_;
};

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
    Converter converter(kCodePage936, "UTF-8");
    if (!converter.ok()) {
        error = "this system's iconv cannot convert to code page 936";
        return std::nullopt;
    }
    size_t consumed = 0;
    int failure = 0;
    std::string converted = converter.Convert(utf8, consumed, failure);
    if (failure == 0) return converted;

    const size_t length = Utf8SequenceLength(utf8, consumed);
    const std::string_view character = utf8.substr(consumed, length);
    char codePoint[16];
    std::snprintf(codePoint, sizeof codePoint, "U+%04X", CodePointAt(utf8, consumed, length));
    error = "the character " + std::string(character) + " (" + codePoint + ") at character " +
            std::to_string(CharactersBefore(utf8, consumed) + 1) +
            " cannot be represented in code page 936";
    return std::nullopt;
}

std::string CodePage936ToUtf8(std::string_view bytes) {
    Converter converter("UTF-8", kCodePage936);
    std::string text;
    // A run of code page 936 characters; a byte that starts none is escaped.
    const auto convertRun = [&](std::string_view run) {
        while (!run.empty()) {
            size_t consumed = 0;
            int failure = 0;
            if (converter.ok()) text += converter.Convert(run, consumed, failure);
            run.remove_prefix(consumed);
            if (run.empty()) break;
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<uint8_t>(run[0]));
            text += escape;
            run.remove_prefix(1);
        }
    };
    // Characters code page 936 lacks come as escapes (wide_text.h), each its own character.
    // Control characters never do: an escape of one is shown byte by byte.
    size_t runStart = 0;
    for (size_t at = 0; at < bytes.size();) {
        if (EscapeLengthAt(bytes, at) != 0 && DecodeEscape(bytes, at) >= 0xA0) {
            convertRun(bytes.substr(runStart, at - runStart));
            text += TextToUtf8(Text(bytes.substr(at, 4)));
            at += 4;
            runStart = at;
            continue;
        }
        at +=
            IsCodePage936LeadByte(static_cast<uint8_t>(bytes[at])) && at + 1 < bytes.size() ? 2 : 1;
    }
    convertRun(bytes.substr(runStart));
    return text;
}

}  // namespace setup::mksetup
