#include "zip_test_host.h"

#include <stdlib.h>

#include <filesystem>

namespace setup::testing {

namespace fs = std::filesystem;

SimDisk::SimDisk() {
    std::string pattern = (fs::temp_directory_path() / "zip-test-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    host_ = std::make_unique<SimHost>(root_);
}

SimDisk::~SimDisk() {
    host_.reset();
    std::error_code ignored;
    // Read-only files and folders are removable by their owner on POSIX.
    fs::remove_all(root_, ignored);
}

void SimDisk::Write(const Text& path, const std::string& bytes) {
    host_->WriteBytesToFile(path, ByteBlock(std::string_view(bytes)));
}

std::string SimDisk::Read(const Text& path) {
    std::unique_ptr<HostFile> file = host_->OpenFileForReading(path);
    if (!file) return "<missing>";
    std::string bytes;
    char buffer[4096];
    for (int64_t got; (got = file->Read(buffer, sizeof buffer)) > 0;) bytes.append(buffer, got);
    return bytes;
}

std::set<std::string> SimDisk::Tree() const {
    std::set<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
        entries.insert(fs::relative(entry.path(), root_).generic_string());
    }
    return entries;
}

namespace {

class RecordingFile final : public ForwardingFile {
  public:
    RecordingFile(std::unique_ptr<HostFile> inner, RecordingHost& host, std::string path)
        : ForwardingFile(std::move(inner)), host_(host), path_(std::move(path)) {}

    int64_t Read(void* buffer, int64_t count) override {
        if (host_.failReadsAfter >= 0 && host_.readsSeen++ >= host_.failReadsAfter) return -1;
        return Inner().Read(buffer, count);
    }
    int64_t Write(const void* buffer, int64_t count) override {
        host_.writes[path_].push_back(count);
        auto limit = host_.failWritesAfter.find(path_);
        if (limit != host_.failWritesAfter.end() && written_ + count > limit->second) {
            const int64_t fits = limit->second - written_;
            if (fits > 0) written_ += Inner().Write(buffer, fits);
            return -1;
        }
        const int64_t put = Inner().Write(buffer, count);
        if (put > 0) written_ += put;
        return put;
    }

  private:
    RecordingHost& host_;
    std::string path_;
    int64_t written_ = 0;
};

}  // namespace

std::unique_ptr<HostFile> RecordingHost::OpenFileForReading(const Text& path) {
    std::unique_ptr<HostFile> file = inner_.OpenFileForReading(path);
    if (!file) return nullptr;
    return std::make_unique<RecordingFile>(std::move(file), *this, path.str());
}

std::unique_ptr<HostFile> RecordingHost::CreateFileForWriting(const Text& path, uint32_t a) {
    std::unique_ptr<HostFile> file = inner_.CreateFileForWriting(path, a);
    if (!file) return nullptr;
    return std::make_unique<RecordingFile>(std::move(file), *this, path.str());
}

}  // namespace setup::testing
