// Fuzz target: arbitrary bytes as the archive of the extraction component on the simulated
// host. Whatever the bytes: a result of 0 or 1, progress that only climbs and ends with one
// closing event, no change outside the target folder, and no file longer than the sizes its
// members declare (all of it exactly, when the result is 1).
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../support/guarded_host.h"
#include "archive/zip_component.h"
#include "archive/zip_member_info.h"
#include "archive/zip_reader.h"
#include "fuzz_check.h"
#include "support/sim/sim_host.h"

namespace setup {
namespace {

namespace fs = std::filesystem;

const Text kArchive = "C:\\pkg.zip";
const Text kTarget = "C:\\T";
constexpr int64_t kDiskSpace = 64LL << 20;

struct Disk {
    Disk() {
        std::string pattern = (fs::temp_directory_path() / "zip-fuzz-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        host = std::make_unique<SimHost>(root);
        // The simulated host's own folders (desktops, profile, Start menus, temporary
        // folder), there from the start, empty.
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

// What the members declare, per output path (normalised): the sum of their sizes.
std::map<std::string, int64_t> DeclaredSizes(SimHost& host) {
    std::map<std::string, int64_t> declared;
    ZipArchiveHandle archive = OpenArchive(host, kArchive);
    if (!archive) return declared;
    for (int32_t i = 0; i < MemberCountOf(*archive) && i < 100000; ++i) {
        const MemberLookup lookup = GetMemberInfo(*archive, i);
        if (!lookup.ok()) break;
        if ((lookup.info.attributes & kAttributeDirectory) != 0) continue;
        std::string name = lookup.info.name;
        for (char& c : name) {
            if (c == '/') c = '\\';
        }
        declared[testing::NormalisedWindowsPath(kTarget.str() + "\\" + name)] +=
            lookup.info.uncompressedSize;
    }
    return declared;
}

}  // namespace
}  // namespace setup

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace setup;
    Disk& disk = TheDisk();
    SimHost& sim = *disk.host;
    std::error_code ignored;
    const std::string driveC = sim.PosixPath("C:\\");
    fs::remove_all(sim.PosixPath(kTarget), ignored);
    sim.WriteBytesToFile(kArchive,
                         ByteBlock(std::string_view(reinterpret_cast<const char*>(data), size)));

    testing::GuardedHost guarded(sim);
    guarded.allowedFolder = kTarget.str();
    guarded.diskFreeBytes = kDiskSpace;
    ZipComponent component(guarded);
    std::vector<int> events;
    component.BindExtractProgress([&events](int percent) -> std::optional<bool> {
        events.push_back(percent);
        return std::nullopt;
    });
    const int result = ExtractZipToFolder(component, kArchive, kTarget);

    FUZZ_CHECK(result == 0 || result == 1, "result %d", result);
    FUZZ_CHECK(guarded.escapes.empty(), "wrote outside the target: %s",
               guarded.escapes.front().c_str());
    FUZZ_CHECK(!guarded.diskFilled, "more than %lld bytes written", (long long)kDiskSpace);
    FUZZ_CHECK(!events.empty(), "no closing event");
    for (size_t i = 0; i < events.size(); ++i) {
        FUZZ_CHECK(events[i] >= 0 && events[i] <= 100 && (i == 0 || events[i] >= events[i - 1]),
                   "progress %d after %d", events[i], i == 0 ? -1 : events[i - 1]);
    }
    FUZZ_CHECK(result == 0 || events.back() == 100 || events.size() == 1);

    // Nothing but the archive and the target folder may exist on drive C:.
    for (const auto& entry : fs::recursive_directory_iterator(driveC)) {
        const std::string relative = fs::relative(entry.path(), driveC).generic_string();
        const bool allowed = relative == "pkg.zip" || relative == "T" ||
                             relative.rfind("T/", 0) == 0 || disk.hostFolders.count(relative) != 0;
        FUZZ_CHECK(allowed, "unexpected %s on drive C:", relative.c_str());
    }

    const std::map<std::string, int64_t> declared = DeclaredSizes(sim);
    for (const auto& [path, bytes] : guarded.bytesWritten) {
        const auto member = declared.find(path);
        FUZZ_CHECK(member != declared.end(), "%s written but no member names it", path.c_str());
        FUZZ_CHECK(bytes <= member->second, "%s: %lld bytes, %lld declared", path.c_str(),
                   (long long)bytes, (long long)member->second);
        if (result == 1) {
            FUZZ_CHECK(bytes == member->second, "%s: %lld bytes, %lld declared", path.c_str(),
                       (long long)bytes, (long long)member->second);
        }
    }
    return 0;
}
