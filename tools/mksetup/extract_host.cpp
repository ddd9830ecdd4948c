#include "extract_host.h"

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "code_page.h"
#include "text/wide_text.h"

namespace setup::mksetup {

namespace {

bool IsAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<uint8_t>(c) >= 0x80) return false;
    }
    return true;
}

// U+FFFD in UTF-8: what the converter gives for bytes that are no character (code page 936
// has no such character of its own).
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string PercentEscape(uint8_t byte) {
    char escape[4];
    std::snprintf(escape, sizeof escape, "%%%02X", byte);
    return escape;
}

}  // namespace

CodePage936Host::CodePage936Host() : inner_(SimHost::OverPosixFileSystem()) {}

CodePage936Host::~CodePage936Host() = default;

std::optional<Text> CodePage936Host::FromUtf8(const std::string& utf8, std::string& error) {
    if (IsAscii(utf8)) return Text(utf8);
    std::optional<Text> text = TextFromUtf8(utf8);
    if (!text) error = "not valid UTF-8 at character " + std::to_string(InvalidUtf8Position(utf8));
    return text;
}

std::optional<Text> CodePage936Host::OnDriveZ(const std::string& posixPath, std::string& error) {
    std::string path = "Z:" + std::filesystem::absolute(posixPath).lexically_normal().string();
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return FromUtf8(path, error);
}

std::string CodePage936Host::ToUtf8(const Text& path) {
    const std::string_view bytes = path.view();
    if (IsAscii(bytes)) return path.str();
    std::string utf8;
    for (size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<uint8_t>(bytes[i]);
        if (byte < 0x80) {
            utf8 += bytes[i++];
            continue;
        }
        // A character code page 936 lacks, as an escape. ASCII characters never travel so:
        // an escape of one (no reader makes it) is no character, lest it become a separator.
        size_t length = IsLeadByte(byte) && i + 1 < bytes.size() ? 2 : 1;
        if (EscapeLengthAt(bytes, i) != 0 && DecodeEscape(bytes, i) >= 0x80) length = 4;
        const std::string_view character = bytes.substr(i, length);
        const std::string converted = TextToUtf8(Text(character));
        if (length == 4 || converted.find(kReplacement) == std::string::npos) {
            utf8 += converted;
        } else {
            for (char c : character) utf8 += PercentEscape(static_cast<uint8_t>(c));
        }
        i += length;
    }
    return utf8;
}

bool CodePage936Host::FileExists(const Text& path) { return inner_->FileExists(Inner(path)); }

bool CodePage936Host::WriteBytesToFile(const Text& path, const ByteBlock& bytes) {
    return inner_->WriteBytesToFile(Inner(path), bytes);
}

bool CodePage936Host::RemoveFile(const Text& path) { return inner_->RemoveFile(Inner(path)); }

bool CodePage936Host::CreateFolder(const Text& path) { return inner_->CreateFolder(Inner(path)); }

bool CodePage936Host::SetFileAttributesOf(const Text& path, uint32_t attributes) {
    return inner_->SetFileAttributesOf(Inner(path), attributes);
}

Text CodePage936Host::GetCurrentFolder() {
    std::string ignored;
    return FromUtf8(inner_->GetCurrentFolder().str(), ignored).value_or(Text("."));
}

std::unique_ptr<HostFile> CodePage936Host::OpenFileForReading(const Text& path) {
    return inner_->OpenFileForReading(Inner(path));
}

std::unique_ptr<HostFile> CodePage936Host::CreateFileForWriting(const Text& path,
                                                                uint32_t attributes) {
    return inner_->CreateFileForWriting(Inner(path), attributes);
}

}  // namespace setup::mksetup
