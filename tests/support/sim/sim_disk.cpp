#include "support/sim/sim_disk.h"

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

}  // namespace setup::testing
