// ToolHost's files on Windows: the installer's own Windows host, on the paths as they are.
#include <windows.h>

#include <filesystem>

#include "host/registry_api.h"
#include "host/stdio_file.h"
#include "host/win32/wide.h"
#include "host/win32/win32_file.h"
#include "host/win32/win32_host.h"
#include "text/wide_text.h"
#include "tool_host.h"

namespace setup::mksetup {

namespace {

std::wstring FullPath(const std::wstring& path) {
    const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return {};
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return {};
    full.resize(length);
    return full;
}

bool SameCaseBlind(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() &&
           ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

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

void ToolHost::RefuseLinksBelow(const std::string& folder) {
    linkFreeFolder_ = FullPath(PathFromUtf8(AbsoluteUtf8(folder)).wstring());
    while (linkFreeFolder_.size() > 3 && linkFreeFolder_.back() == L'\\')
        linkFreeFolder_.pop_back();
}

// Each level below the refused folder, down to the path itself, must be no reparse point: a
// symbolic link or junction planted there would carry the writes elsewhere.
bool ToolHost::ThroughNoLink(const Text& path) {
    refused_ = false;
    if (linkFreeFolder_.empty()) return true;
    const std::wstring full = FullPath(Wide(path));
    const size_t root = linkFreeFolder_.size();
    if (full.size() <= root || full[root] != L'\\' ||
        !SameCaseBlind(std::wstring_view(full).substr(0, root), linkFreeFolder_)) {
        return true;
    }
    for (size_t at = full.find(L'\\', root + 1);; at = full.find(L'\\', at + 1)) {
        const std::wstring level = full.substr(0, at);
        const DWORD attributes = ::GetFileAttributesW(level.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            refused_ = true;
            refusal_ = HostFailure{FailureKind::Denied, kErrorStoppedOnSymlink,
                                   DescribeWindowsError(kErrorStoppedOnSymlink), {}};
            return false;
        }
        if (at == std::wstring::npos) return true;
    }
}

uint32_t ToolHost::GetOwnProcessIdFromWindow(WindowHandle window) {
    return window == nullptr ? 0 : static_cast<uint32_t>(::GetCurrentProcessId());
}

// ---- Files ----

bool ToolHost::FileExists(const Text& path) {
    refused_ = false;
    return files_->FileExists(path);
}

bool ToolHost::WriteBytesToFile(const Text& path, const ByteBlock& bytes) {
    return ThroughNoLink(path) && files_->WriteBytesToFile(path, bytes);
}

bool ToolHost::RemoveFile(const Text& path) {
    return ThroughNoLink(path) && files_->RemoveFile(path);
}

bool ToolHost::CreateFolder(const Text& path) {
    return ThroughNoLink(path) && files_->CreateFolder(path);
}

bool ToolHost::RemoveFolder(const Text& path) {
    return ThroughNoLink(path) && files_->RemoveFolder(path);
}

bool ToolHost::SetFileAttributesOf(const Text& path, uint32_t attributes) {
    return ThroughNoLink(path) && files_->SetFileAttributesOf(path, attributes);
}

Text ToolHost::GetCurrentFolder() { return files_->GetCurrentFolder(); }

std::unique_ptr<HostFile> ToolHost::OpenFileForReading(const Text& path) {
    refused_ = false;
    return files_->OpenFileForReading(path);
}

std::unique_ptr<HostFile> ToolHost::CreateFileForWriting(const Text& path, uint32_t attributes) {
    if (!ThroughNoLink(path)) return nullptr;
    return files_->CreateFileForWriting(path, attributes);
}

std::shared_ptr<FileImage> ToolHost::OpenExecutableImage() {
    const std::wstring path = PathFromUtf8(executablePath_.str()).wstring();
    const UniqueKernelHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                nullptr));
    if (!file) return nullptr;
    return MapFileImage(file.get());
}

HostFailure ToolHost::LastFailure() const { return refused_ ? refusal_ : files_->LastFailure(); }

Text ToolHost::PathForMessages(const Text& path) { return path; }

}  // namespace setup::mksetup
