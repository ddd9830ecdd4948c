// ToolHost's files on Linux: the POSIX file layer, drive Z: as "/".
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "host/registry_api.h"
#include "text/wide_text.h"
#include "platform/tool_host.h"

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

bool NoLeadByte(uint8_t) { return false; }

}  // namespace

// The file layer takes UTF-8 paths (no double-byte code page): every path given to it
// passes through ToUtf8 first.
ToolHost::ToolHost() : files_("/nonexistent", NoLeadByte), registry_(EmptyRegistry()) {
    files_.MapDrive('Z', "/");
    files_.SetCurrentFolder("Z:\\");
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) != nullptr) files_.SetCurrentFolder(Text(buffer));
}

ToolHost::~ToolHost() = default;

std::optional<Text> ToolHost::OnDriveZ(const std::string& posixPath, std::string& error) {
    std::string path = "Z:" + std::filesystem::absolute(posixPath).lexically_normal().string();
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return FromUtf8(path, error);
}

std::string ToolHost::ToUtf8(const Text& path) {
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
        size_t length = IsCodePage936LeadByte(byte) && i + 1 < bytes.size() ? 2 : 1;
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

void ToolHost::SetExecutable(const std::string& posixPath) {
    executablePath_ = Text(std::filesystem::absolute(posixPath).lexically_normal().string());
    const Text full = files_.FullPath(executablePath_);
    if (!full.empty()) executablePath_ = full;
}

bool ToolHost::RefuseLinksBelowLocal(const std::string& posixFolder) {
    std::error_code ignored;
    std::filesystem::create_directories(posixFolder, ignored);
    std::string error;
    const std::optional<Text> folder = OnDriveZ(posixFolder, error);
    return folder && RefuseLinksBelow(*folder);
}

bool ToolHost::RefuseLinksBelow(const Text& folder) {
    return files_.RefuseLinksBelow(Inner(folder));
}

uint32_t ToolHost::GetOwnProcessIdFromWindow(WindowHandle window) {
    return window == nullptr ? 0 : static_cast<uint32_t>(::getpid());
}

// ---- Files ----

bool ToolHost::FileExists(const Text& path) { return files_.FileExists(Inner(path)); }

bool ToolHost::WriteBytesToFile(const Text& path, const ByteBlock& bytes) {
    return files_.WriteBytesToFile(Inner(path), bytes);
}

bool ToolHost::RemoveFile(const Text& path) { return files_.RemoveFile(Inner(path)); }

bool ToolHost::CreateFolder(const Text& path) { return files_.CreateFolder(Inner(path)); }

bool ToolHost::RemoveFolder(const Text& path) { return files_.RemoveFolder(Inner(path)); }

bool ToolHost::SetFileAttributesOf(const Text& path, uint32_t attributes) {
    return files_.SetFileAttributesOf(Inner(path), attributes);
}

Text ToolHost::GetCurrentFolder() {
    std::string ignored;
    return FromUtf8(files_.GetCurrentFolder().str(), ignored).value_or(Text("."));
}

std::unique_ptr<HostFile> ToolHost::OpenFileForReading(const Text& path) {
    return files_.OpenFileForReading(Inner(path));
}

std::unique_ptr<HostFile> ToolHost::CreateFileForWriting(const Text& path, uint32_t attributes) {
    return files_.CreateFileForWriting(Inner(path), attributes);
}

bool ToolHost::RenameFile(const Text& from, const Text& to, bool replace) {
    return files_.RenameFile(Inner(from), Inner(to), replace);
}

bool ToolHost::FlushVolumeOf(const Text& path) { return files_.FlushVolumeOf(Inner(path)); }

std::optional<uint64_t> ToolHost::FreeBytesAt(const Text& path) {
    return files_.FreeBytesAt(Inner(path));
}

std::shared_ptr<FileImage> ToolHost::OpenExecutableImage() {
    return files_.OpenImage(executablePath_);
}

HostFailure ToolHost::LastFailure() const {
    HostFailure failure = files_.LastFailure();
    // Named as the installer's code names paths, as every path it is given.
    if (!failure.where.empty())
        failure.where = TextFromUtf8(failure.where.str()).value_or(failure.where);
    return failure;
}

Text ToolHost::PathForMessages(const Text& path) {
    const std::string posix = files_.PosixPath(Inner(path));
    if (posix.empty()) return path;
    std::string ignored;
    return FromUtf8(posix, ignored).value_or(path);
}

}  // namespace setup::mksetup
