// ToolHost's files on Windows: the installer's own Windows host, on the paths as they are.
#include <windows.h>

#include <filesystem>

#include "host/registry_api.h"
#include "host/stdio_file.h"
#include "host/win32/wide.h"
#include "host/win32/win32_file.h"
#include "host/win32/win32_host.h"
#include "text/wide_text.h"
#include "platform/tool_host.h"

namespace setup::mksetup {

namespace {

std::string AbsoluteUtf8(const std::string& utf8) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(PathFromUtf8(utf8), error);
    return PathToUtf8(error ? PathFromUtf8(utf8) : absolute.lexically_normal());
}

}  // namespace

ToolHost::ToolHost() : files_(std::make_unique<Win32Host>()), registry_(EmptyRegistry()) {}

ToolHost::~ToolHost() = default;

std::optional<Text> ToolHost::OnDriveZ(const std::string& path, std::string& error) {
    return FromUtf8(AbsoluteUtf8(path), error);
}

std::string ToolHost::ToUtf8(const Text& path) { return TextToUtf8(path); }

void ToolHost::SetExecutable(const std::string& path) {
    executablePath_ = Text(AbsoluteUtf8(path));
}

bool ToolHost::RefuseLinksBelowLocal(const std::string& folder) {
    const std::string absolute = AbsoluteUtf8(folder);
    std::error_code ignored;
    std::filesystem::create_directories(PathFromUtf8(absolute), ignored);
    std::string error;
    const std::optional<Text> path = FromUtf8(absolute, error);
    return path && files_->RefuseLinksBelow(*path);
}

// Each level below the folder is opened from the one above it, at the moment of each call
// (host/win32/confined_files.h).
bool ToolHost::RefuseLinksBelow(const Text& folder) { return files_->RefuseLinksBelow(folder); }

uint32_t ToolHost::GetOwnProcessIdFromWindow(WindowHandle window) {
    return window == nullptr ? 0 : static_cast<uint32_t>(::GetCurrentProcessId());
}

// ---- Files ----

bool ToolHost::FileExists(const Text& path) { return files_->FileExists(path); }

bool ToolHost::WriteBytesToFile(const Text& path, const ByteBlock& bytes) {
    return files_->WriteBytesToFile(path, bytes);
}

bool ToolHost::RemoveFile(const Text& path) { return files_->RemoveFile(path); }

bool ToolHost::CreateFolder(const Text& path) { return files_->CreateFolder(path); }

bool ToolHost::RemoveFolder(const Text& path) { return files_->RemoveFolder(path); }

bool ToolHost::SetFileAttributesOf(const Text& path, uint32_t attributes) {
    return files_->SetFileAttributesOf(path, attributes);
}

Text ToolHost::GetCurrentFolder() { return files_->GetCurrentFolder(); }

std::unique_ptr<HostFile> ToolHost::OpenFileForReading(const Text& path) {
    return files_->OpenFileForReading(path);
}

std::unique_ptr<HostFile> ToolHost::CreateFileForWriting(const Text& path, uint32_t attributes) {
    return files_->CreateFileForWriting(path, attributes);
}

bool ToolHost::RenameFile(const Text& from, const Text& to, bool replace) {
    return files_->RenameFile(from, to, replace);
}

bool ToolHost::FlushVolumeOf(const Text& path) { return files_->FlushVolumeOf(path); }

std::optional<uint64_t> ToolHost::FreeBytesAt(const Text& path) {
    return files_->FreeBytesAt(path);
}

Text ToolHost::GetTemporaryFolder() { return files_->GetTemporaryFolder(); }

std::shared_ptr<FileImage> ToolHost::OpenExecutableImage() {
    const std::wstring path = PathFromUtf8(executablePath_.str()).wstring();
    const UniqueKernelHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                nullptr));
    if (!file) return nullptr;
    return ReadFileImage(file.get());
}

HostFailure ToolHost::LastFailure() const { return files_->LastFailure(); }

Text ToolHost::PathForMessages(const Text& path) { return path; }

}  // namespace setup::mksetup
