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

std::optional<ImageBytes> ZipFolderPayload(const std::string& folder, int level,
                                           std::string& error) {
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
    options.latestTime = SourceDateEpoch(error);
    if (!error.empty()) return std::nullopt;
    // Written to a temporary file that is gone once the image of it is dropped: the archive
    // may be many gigabytes.
    std::FILE* file = OpenTemporaryStdioFile();
    if (file == nullptr) {
        error = "payload: no temporary file for the archive of " + folder;
        return std::nullopt;
    }
    const bool written = WriteFolderZip(PathFromUtf8(folder), options, file, error);
    std::shared_ptr<FileImage> image = written ? ImageOfStdioFile(file) : nullptr;
    std::fclose(file);
    if (!written) {
        error = "payload: " + error;
        return std::nullopt;
    }
    if (image == nullptr) {
        error = "payload: the archive of " + folder + " can't be read back";
        return std::nullopt;
    }
    const int64_t size = image->Size();
    return ImageBytes(std::move(image), 0, size);
}

}  // namespace setup::mksetup
