#include "folder_payload.h"

#include <cstdlib>
#include <limits>
#include <string_view>

#include "archive/zip_writer.h"
#include "byte_progress.h"
#include "code_page.h"
#include "package/package_format.h"

namespace setup::mksetup {

namespace {

namespace format = package_format;

std::vector<std::string> PackageTags() {
    std::vector<std::string> tags = {
        std::string(format::kInstallDataStart), std::string(format::kInstallDataEnd),
        std::string(format::kCheckStart), std::string(format::kCheckEnd)};
    for (const format::FieldSection& field : format::kFields) {
        tags.emplace_back(field.startTag);
        tags.emplace_back(field.endTag);
    }
    return tags;
}

std::optional<int64_t> SourceDateEpoch(std::string& error) {
    const char* value = std::getenv("SOURCE_DATE_EPOCH");
    if (value == nullptr || *value == '\0') return std::nullopt;
    char* end = nullptr;
    const long long seconds = std::strtoll(value, &end, 10);
    if (*end != '\0' || seconds < 0) {
        error = "SOURCE_DATE_EPOCH is not a number of seconds: " + std::string(value);
        return std::nullopt;
    }
    return seconds;
}

}  // namespace

std::optional<ByteBlock> ZipFolderPayload(const std::string& folder, int level,
                                          std::string& error) {
    ByteProgress progress("compressing the payload");
    ZipWriteOptions options;
    options.level = level;
    options.progress = [&progress](uint64_t done, uint64_t total) { progress.Show(done, total); };
    options.convertName = [](std::string_view name, std::string& problem) {
        return Utf8ToCodePage936(name, problem);
    };
    options.forbidden = PackageTags();
    options.latestTime = SourceDateEpoch(error);
    if (!error.empty()) return std::nullopt;
    std::optional<std::vector<uint8_t>> zip = BuildFolderZip(folder, options, error);
    if (!zip) {
        error = "payload: " + error;
        return std::nullopt;
    }
    // An installer holds fewer than 2 GiB; the count would be cut short on the way in.
    if (zip->size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        error = "payload: the archive of " + folder + " is " + std::to_string(zip->size()) +
                " bytes; an installer holds at most 2147483647";
        return std::nullopt;
    }
    return ByteBlock(std::move(*zip));
}

}  // namespace setup::mksetup
