// Fuzz target: arbitrary bytes as a solid payload and its file list, extracted by the solid
// reader on the simulated host. The input's first two bytes (little-endian) give the list's
// length; the list follows, then the payload. Whatever the bytes: a result of 0 or 1,
// progress that only climbs and ends at 100, no change outside the target folder, and no
// file longer than its list line says (exactly that long when the result is 1).
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../support/guarded_host.h"
#include "archive/solid_index.h"
#include "archive/solid_payload_reader.h"
#include "archive/zip_component.h"
#include "fuzz_check.h"
#include "support/sim/sim_host.h"

namespace setup {
namespace {

namespace fs = std::filesystem;

const Text kTarget = "C:\\T";
constexpr int64_t kDiskSpace = 64LL << 20;

struct Disk {
    Disk() {
        std::string pattern = (fs::temp_directory_path() / "solid-fuzz-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        host = std::make_unique<SimHost>(root);
        const std::string driveC = host->PosixPath("C:\\");
        for (const auto& entry : fs::recursive_directory_iterator(driveC)) {
            hostFolders.insert(fs::relative(entry.path(), driveC).generic_string());
        }
    }
    std::string root;
    std::unique_ptr<SimHost> host;
    std::set<std::string> hostFolders;
};

Disk& TheDisk() {
    static Disk* disk = [] {
        auto* d = new Disk;
        std::atexit([] { fs::remove_all(TheDisk().root); });
        return d;
    }();
    return *disk;
}

}  // namespace
}  // namespace setup

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace setup;
    if (size < 2) return 0;
    const size_t listSize = std::min<size_t>(data[0] | data[1] << 8, size - 2);
    const std::string_view list(reinterpret_cast<const char*>(data + 2), listSize);
    const std::string_view payload(reinterpret_cast<const char*>(data + 2 + listSize),
                                   size - 2 - listSize);

    Disk& disk = TheDisk();
    SimHost& sim = *disk.host;
    std::error_code ignored;
    const std::string driveC = sim.PosixPath("C:\\");
    fs::remove_all(sim.PosixPath(kTarget), ignored);

    testing::GuardedHost guarded(sim);
    guarded.allowedFolder = kTarget.str();
    guarded.diskFreeBytes = kDiskSpace;
    ZipComponent component(guarded);
    std::vector<int> events;
    component.BindExtractProgress([&events](int percent) -> std::optional<bool> {
        events.push_back(percent);
        return std::nullopt;
    });
    const int result = ExtractSolidImageToFolder(component, ImageBytes(ByteBlock(payload)),
                                                 ByteBlock(list), kTarget);

    FUZZ_CHECK(result == 0 || result == 1, "result %d", result);
    FUZZ_CHECK(guarded.escapes.empty(), "wrote outside the target: %s",
               guarded.escapes.front().c_str());
    FUZZ_CHECK(!guarded.diskFilled, "more than %lld bytes written", (long long)kDiskSpace);
    FUZZ_CHECK(!events.empty(), "no closing event");
    for (size_t i = 0; i < events.size(); ++i) {
        FUZZ_CHECK(events[i] >= 0 && events[i] <= 100 && (i == 0 || events[i] >= events[i - 1]),
                   "progress %d after %d", events[i], i == 0 ? -1 : events[i - 1]);
    }
    FUZZ_CHECK(events.back() == 100, "progress ends at %d", events.back());

    for (const auto& entry : fs::recursive_directory_iterator(driveC)) {
        const std::string relative = fs::relative(entry.path(), driveC).generic_string();
        const bool allowed = relative == "T" || relative.rfind("T/", 0) == 0 ||
                             disk.hostFolders.count(relative) != 0;
        FUZZ_CHECK(allowed, "unexpected %s on drive C:", relative.c_str());
    }

    std::string problem;
    const std::optional<SolidIndex> index = ParseSolidIndex(list, problem);
    std::map<std::string, int64_t> declared;
    if (index) {
        for (const SolidEntry& entry : index->entries) {
            if (entry.folder) continue;
            declared[testing::NormalisedWindowsPath(kTarget.str() + "\\" + entry.name)] =
                static_cast<int64_t>(entry.size);
        }
    }
    for (const auto& [path, bytes] : guarded.bytesWritten) {
        const auto line = declared.find(path);
        FUZZ_CHECK(line != declared.end(), "%s written but no line names it", path.c_str());
        FUZZ_CHECK(bytes <= line->second, "%s: %lld bytes, %lld listed", path.c_str(),
                   (long long)bytes, (long long)line->second);
        if (result == 1) {
            FUZZ_CHECK(bytes == line->second, "%s: %lld bytes, %lld listed", path.c_str(),
                       (long long)bytes, (long long)line->second);
        }
    }
    return 0;
}
