#include "building/folder_payload.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "zip/zip_writer.h"
#include "platform/byte_progress.h"
#include "platform/code_page.h"
#include "host/stdio_file.h"
#include "package/package_format.h"
#include "text/wide_text.h"
#include "platform/tool_files.h"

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

// nullopt when the variable is not set.
BuildResult<std::optional<int64_t>> SourceDateEpoch() {
    const char* value = std::getenv("SOURCE_DATE_EPOCH");
    if (value == nullptr || *value == '\0') return std::optional<int64_t>();
    char* end = nullptr;
    const long long seconds = std::strtoll(value, &end, 10);
    if (*end != '\0' || seconds < 0) {
        return BuildFailure{BuildFailureKind::Usage,
                            "SOURCE_DATE_EPOCH is not a number of seconds: " + std::string(value)};
    }
    return std::optional<int64_t>(seconds);
}

}  // namespace

BuildResult<ImageBytes> ZipFolderPayload(const std::string& folder, int level) {
    const auto failure = [](std::string message) {
        return BuildFailure{BuildFailureKind::Payload, std::move(message)};
    };
    ByteProgress progress("compressing the payload");
    ZipWriteOptions options;
    options.level = level;
    options.progress = [&progress](uint64_t done, uint64_t total) { progress.Show(done, total); };
    // File names here are UTF-8; in the archive they are code page 936 where they have a
    // form there, and UTF-8 with the flag where they have none.
    options.convertName = [](std::string_view name, std::string& problem) {
        std::optional<Text> text = TextFromUtf8(name);
        if (!text) {
            problem = "the name is not valid UTF-8 at character " +
                      std::to_string(InvalidUtf8Position(name));
        }
        return text;
    };
    options.forbidden = PackageTags();
    const auto latestTime = SourceDateEpoch();
    if (!latestTime) return latestTime.failure();
    options.latestTime = *latestTime;
    // Written to a temporary file that is gone once the image of it is dropped: the archive
    // may be many gigabytes.
    std::FILE* file = OpenTemporaryStdioFile();
    if (file == nullptr) return failure("payload: no temporary file for the archive of " + folder);
    std::string error;
    const bool written = WriteFolderZip(PathFromUtf8(folder), options, file, error);
    std::shared_ptr<FileImage> image = written ? ImageOfStdioFile(file) : nullptr;
    std::fclose(file);
    if (!written) return failure("payload: " + error);
    if (image == nullptr) {
        return failure("payload: the archive of " + folder + " can't be read back");
    }
    const int64_t size = image->Size();
    return ImageBytes(std::move(image), 0, size);
}

}  // namespace setup::mksetup
