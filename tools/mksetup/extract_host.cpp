#include "extract_host.h"

#include <cstdio>
#include <filesystem>

#include "code_page.h"

namespace setup::mksetup {

namespace {

bool IsAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<uint8_t>(c) >= 0x80) return false;
    }
    return true;
}

std::string PercentEscape(uint8_t byte) {
    char escape[4];
    std::snprintf(escape, sizeof escape, "%%%02X", byte);
    return escape;
}

}  // namespace

CodePage936Host::CodePage936Host()
    : inner_(SimHost::OverPosixFileSystem()), toUtf8_(iconv_open("UTF-8", "CP936")) {}

CodePage936Host::~CodePage936Host() {
    if (toUtf8_ != reinterpret_cast<iconv_t>(-1)) iconv_close(toUtf8_);
}

std::optional<Text> CodePage936Host::FromUtf8(const std::string& utf8, std::string& error) {
    if (IsAscii(utf8)) return Text(utf8);
    const std::optional<std::string> converted = Utf8ToCodePage936(utf8, error);
    if (!converted) return std::nullopt;
    return Text(*converted);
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
        const size_t length = IsLeadByte(byte) && i + 1 < bytes.size() ? 2 : 1;
        char out[8];
        char* in = const_cast<char*>(bytes.data() + i);
        size_t inLeft = length;
        char* to = out;
        size_t outLeft = sizeof out;
        iconv(toUtf8_, nullptr, nullptr, nullptr, nullptr);
        const bool converted =
            toUtf8_ != reinterpret_cast<iconv_t>(-1) &&
            iconv(toUtf8_, &in, &inLeft, &to, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
        if (converted) {
            utf8.append(out, sizeof out - outLeft);
        } else {
            for (size_t k = 0; k < length; ++k)
                utf8 += PercentEscape(static_cast<uint8_t>(bytes[i + k]));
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
