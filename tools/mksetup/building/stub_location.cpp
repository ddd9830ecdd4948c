#include "building/stub_location.h"

#include <filesystem>

#include "host/stdio_file.h"
#include "platform/tool_files.h"

namespace setup::mksetup {

namespace fs = std::filesystem;

std::vector<std::string> StubCandidates(const std::string& name) {
    const fs::path folder = PathFromUtf8(ExecutableFolder());
    return {PathToUtf8(folder / name),
            PathToUtf8((folder.parent_path() / "share" / "mksetup" / name).lexically_normal())};
}

std::optional<std::string> FindDefaultStub(const std::string& name) {
    for (const std::string& candidate : StubCandidates(name)) {
        std::error_code error;
        if (fs::is_regular_file(PathFromUtf8(candidate), error)) return candidate;
    }
    return std::nullopt;
}

}  // namespace setup::mksetup
