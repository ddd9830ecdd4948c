#include "stub_location.h"

#include <unistd.h>

#include <climits>
#include <filesystem>

namespace setup::mksetup {

namespace fs = std::filesystem;

std::string ExecutableFolder() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    return fs::path(std::string(buffer, static_cast<size_t>(length))).parent_path().string();
}

std::vector<std::string> StubCandidates(const std::string& name) {
    const fs::path folder = ExecutableFolder();
    return {(folder / name).string(),
            (folder.parent_path() / "share" / "mksetup" / name).lexically_normal().string()};
}

std::optional<std::string> FindDefaultStub(const std::string& name) {
    for (const std::string& candidate : StubCandidates(name)) {
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) return candidate;
    }
    return std::nullopt;
}

}  // namespace setup::mksetup
