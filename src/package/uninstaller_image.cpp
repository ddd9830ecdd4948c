#include "package/uninstaller_image.h"

#include <cstring>
#include <string>

#include "package/overlay.h"

namespace setup {
namespace {

constexpr char kTagOpen = '<';

void PutWord(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

}  // namespace

ByteBlock MarkedUninstallerImage(FileImage& stub) {
    std::optional<std::string> image = ImageWithoutSignature(stub);
    if (!image) return {};
    std::string& bytes = *image;
    const std::string_view mark = kRecordFileName;
    PutWord(bytes, kUninstallerMarkWord);
    PutWord(bytes, static_cast<uint32_t>(mark.size()));
    bytes += mark;
    return ByteBlock(std::string_view(bytes));
}

bool HasUninstallerMark(FileImage& image) {
    const auto span = FindOverlay(image, kUninstallerMarkWord);
    const std::string_view mark = kRecordFileName;
    if (!span || span->size != static_cast<int64_t>(mark.size())) return false;
    return image.View(span->offset, static_cast<int32_t>(span->size)).view() == mark;
}

ByteBlock StuffedBytes(std::string_view bytes) {
    std::string stuffed;
    stuffed.reserve(bytes.size() + bytes.size() / 64);
    for (const char c : bytes) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte == kStuffingEscape || c == kTagOpen) {
            stuffed += static_cast<char>(kStuffingEscape);
            stuffed += static_cast<char>(byte ^ kStuffingFlip);
        } else {
            stuffed += c;
        }
    }
    return ByteBlock(std::string_view(stuffed));
}

std::optional<ByteBlock> UnstuffedBytes(std::string_view stuffed) {
    std::string bytes;
    bytes.reserve(stuffed.size());
    for (size_t i = 0; i < stuffed.size(); ++i) {
        const auto byte = static_cast<uint8_t>(stuffed[i]);
        if (byte != kStuffingEscape) {
            bytes += stuffed[i];
            continue;
        }
        if (++i == stuffed.size()) return std::nullopt;
        const auto original =
            static_cast<uint8_t>(static_cast<uint8_t>(stuffed[i]) ^ kStuffingFlip);
        if (original != kStuffingEscape && original != static_cast<uint8_t>(kTagOpen)) {
            return std::nullopt;
        }
        bytes += static_cast<char>(original);
    }
    return ByteBlock(std::string_view(bytes));
}

}  // namespace setup
