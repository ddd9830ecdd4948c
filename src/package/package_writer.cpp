#include "package/package_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <system_error>

#include "host/stdio_file.h"
#include "package/integrity.h"
#include "package/overlay.h"
#include "package/package_format.h"
#include "package/package_options.h"
#include "package/uninstaller_image.h"
#include "text/window_scan.h"

namespace setup {

namespace {

namespace format = package_format;

std::span<const uint8_t> Bytes(std::string_view bytes) {
    return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

std::span<const uint8_t> Content(const PackageFields& fields, int index) {
    switch (index) {
        case format::kPayloadZip:
            return {};  // a range of an image, read in views: see ForEachContentPiece
        case format::kLicenseTitle:
            return Bytes(fields.LicenseTitle.view());
        case format::kLicenseText:
            return Bytes(fields.LicenseText.view());
        case format::kInstallTitle:
            return Bytes(fields.InstallTitle.view());
        case format::kInstallText:
            return Bytes(fields.InstallText.view());
        case format::kIconImage:
            return fields.IconImage.span();
        case format::kCoverImage:
            return fields.CoverImage.span();
        case format::kRunAfterInstall:
            return Bytes(fields.RunAfterInstall.view());
        case format::kProcessesToEnd:
            return Bytes(fields.ProcessesToEnd.view());
        case format::kDesktopShortcut:
            return Bytes(fields.DesktopShortcut.view());
        case format::kSoftwareName:
            return Bytes(fields.SoftwareName.view());
        case format::kErrorPageAddress:
            return Bytes(fields.ErrorPageAddress.view());
        default:
            return {};
    }
}

// The tags whose own place lies after the content of `field` (or of the options section),
// none of which the format allows inside that content. The options section's tags are among
// them whether the section is written or not: the reader looks for it in every package.
// (End tags before their own start tag would not mislead the
// reader, which looks for an end tag only after its start tag; the format forbids them
// anyway, and no real payload is the worse for it.)
std::vector<std::string_view> TagsPlacedAfter(int field) {
    std::vector<std::string_view> tags;
    for (int later = field; later < format::kFieldCount; ++later) {
        if (later > field) tags.push_back(format::kFields[later].startTag);
        tags.push_back(format::kFields[later].endTag);
    }
    if (field < format::kOptionsSection) tags.push_back(format::kOptionsStart);
    tags.push_back(format::kOptionsEnd);
    tags.push_back(format::kUninstallerStart);
    tags.push_back(format::kUninstallerEnd);
    tags.push_back(format::kFileListStart);
    tags.push_back(format::kFileListEnd);
    tags.push_back(format::kInstallDataEnd);
    tags.push_back(format::kCheckStart);
    tags.push_back(format::kCheckEnd);
    return tags;
}

// Every tag begins with "<" and holds no other "<" (code page 936 trail bytes are 0x40 and
// above), so an occurrence cannot straddle a content and its neighbouring tags: scanning each
// content alone finds every collision. One pass per content, stopping only at "<".
std::optional<TagCollision> FindTagIn(std::span<const uint8_t> content,
                                      const std::vector<std::string_view>& tags) {
    if (content.empty()) return std::nullopt;
    const uint8_t* const begin = content.data();
    const uint8_t* const end = begin + content.size();
    for (const uint8_t* at = begin;; ++at) {
        at = static_cast<const uint8_t*>(std::memchr(at, '<', static_cast<size_t>(end - at)));
        if (at == nullptr) return std::nullopt;
        const size_t left = static_cast<size_t>(end - at);
        for (std::string_view tag : tags) {
            if (tag.size() <= left && std::memcmp(at, tag.data(), tag.size()) == 0) {
                return TagCollision{tag, 0, at - begin};
            }
        }
        if (at + 1 == end) return std::nullopt;
    }
}

// The same in bytes too large to be seen at once, in views of the image read through the
// one sliding-window scan (text/window_scan.h): the first tag found is the first in the
// bytes.
std::optional<TagCollision> FindTagInImage(const ImageBytes& content,
                                           const std::vector<std::string_view>& tags) {
    size_t longest = 0;
    for (std::string_view tag : tags) longest = std::max(longest, tag.size());
    int64_t read = 0;
    std::optional<TagCollision> found;
    const int64_t step = std::clamp<int64_t>(content.size(), 1, FileImage::kStreamView);
    ScanInWindows(
        longest, static_cast<size_t>(step),
        [&content, &read](std::span<uint8_t> into) -> std::optional<size_t> {
            const auto count = static_cast<int32_t>(
                std::min<int64_t>(static_cast<int64_t>(into.size()), content.size() - read));
            if (count == 0) return 0;
            const ByteBlock view = content.image()->View(content.offset() + read, count);
            // Unreadable: the write will say so.
            if (view.size() != count) return std::nullopt;
            std::memcpy(into.data(), view.span().data(), static_cast<size_t>(count));
            read += count;
            return static_cast<size_t>(count);
        },
        [&tags, &found](std::string_view window, uint64_t start) {
            const std::span<const uint8_t> bytes(
                reinterpret_cast<const uint8_t*>(window.data()), window.size());
            found = FindTagIn(bytes, tags);
            if (found) found->offset += static_cast<int64_t>(start);
            return found.has_value();
        });
    return found;
}

// Those after the file list's content: it is the last section of the install data.
std::vector<std::string_view> FileListTagsAfter() {
    return {format::kFileListEnd, format::kInstallDataEnd, format::kCheckStart, format::kCheckEnd};
}

std::string NameOfTag(std::string_view tag) {
    for (const format::FieldSection& section : format::kFields) {
        if (tag == section.startTag) return "the start tag of " + std::string(section.member);
        if (tag == section.endTag) return "the end tag of " + std::string(section.member);
    }
    if (tag == format::kOptionsStart) return "the start tag of the options section";
    if (tag == format::kOptionsEnd) return "the end tag of the options section";
    if (tag == format::kUninstallerStart) return "the start tag of the uninstaller section";
    if (tag == format::kUninstallerEnd) return "the end tag of the uninstaller section";
    if (tag == format::kFileListStart) return "the start tag of the file list section";
    if (tag == format::kFileListEnd) return "the end tag of the file list section";
    if (tag == format::kInstallDataEnd) return "the end tag of the install-data section";
    if (tag == format::kCheckStart) return "the start tag of the check section";
    if (tag == format::kCheckEnd) return "the end tag of the check section";
    return "a tag";
}

void PutWord(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// An output file that disappears unless Commit() renames it into place.
class PendingFile {
  public:
    explicit PendingFile(std::string finalPath)
        : finalPath_(std::move(finalPath)), tempPath_(finalPath_ + ".partial") {}
    ~PendingFile() {
        if (file_ != nullptr) std::fclose(file_);
        std::error_code ignored;
        if (!committed_) std::filesystem::remove(PathFromUtf8(tempPath_), ignored);
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool Open(std::string& error) {
        file_ = OpenStdioFile(PathFromUtf8(tempPath_), "wb");
        if (file_ == nullptr) return Fail(tempPath_, error);
        writer_.Reset(file_);
        return true;
    }
    bool Write(std::span<const uint8_t> bytes, std::string& error) {
        return writer_.Write(bytes.data(), bytes.size()) || Fail(tempPath_, error);
    }
    bool Commit(std::string& error) {
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!closed) return Fail(tempPath_, error);
        std::error_code renameError;
        std::filesystem::rename(PathFromUtf8(tempPath_), PathFromUtf8(finalPath_), renameError);
        if (renameError) {
            error = "cannot write " + finalPath_ + ": " + renameError.message();
            return false;
        }
        committed_ = true;
        return true;
    }

  private:
    static bool Fail(const std::string& path, std::string& error) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }

    std::string finalPath_;
    std::string tempPath_;
    std::FILE* file_ = nullptr;
    StdioWriter writer_;
    bool committed_ = false;
};

}  // namespace

std::optional<TagCollision> FindTagCollision(const PackageFields& fields) {
    for (int field = 0; field < format::kFieldCount; ++field) {
        const std::vector<std::string_view> tags = TagsPlacedAfter(field);
        std::optional<TagCollision> found;
        if (field == format::kPayloadZip) {
            found = FindTagInImage(fields.PayloadZip, tags);
        } else {
            found = FindTagIn(Content(fields, field), tags);
        }
        if (found) {
            found->field = field;
            return found;
        }
    }
    const Text options = OptionsContent(fields.Options);
    if (auto found = FindTagIn(Bytes(options.view()), TagsPlacedAfter(format::kOptionsSection))) {
        found->field = format::kOptionsSection;
        return found;
    }
    if (auto found = FindTagIn(Bytes(fields.FileList.view()), FileListTagsAfter())) {
        found->field = format::kFileListSection;
        return found;
    }
    return std::nullopt;
}

std::string DescribeTagCollision(const TagCollision& collision) {
    const std::string_view holder =
        collision.field == format::kOptionsSection    ? std::string_view("Options")
        : collision.field == format::kFileListSection ? std::string_view("FileList")
                                                      : format::kFields[collision.field].member;
    return std::string(holder) + " holds " + NameOfTag(collision.tag) + " at byte " +
           std::to_string(collision.offset) +
           " of its content, before the tag's own place: the installer finds tags by searching "
           "from the start, so the package format allows no tag there";
}

namespace {

using PieceSink = std::function<bool(std::span<const uint8_t>)>;

// The options section, tags included; empty when every option has its default, so that a
// package without options is the twelve fields alone, which readers that know no options
// read as well.
std::string OptionsSection(const PackageFields& fields) {
    const Text content = OptionsContent(fields.Options);
    if (content.empty()) return {};
    return std::string(format::kOptionsStart) + content.str() + std::string(format::kOptionsEnd);
}

// The uninstaller section, tags included; empty when the package carries no uninstaller.
std::string UninstallerSection(const PackageFields& fields) {
    if (fields.Uninstaller.empty()) return {};
    return std::string(format::kUninstallerStart) +
           std::string(StuffedBytes(fields.Uninstaller.view()).view()) +
           std::string(format::kUninstallerEnd);
}

// The file list of a solid payload; nothing for a ZIP payload.
std::string FileListSection(const PackageFields& fields) {
    if (fields.FileList.empty()) return {};
    return std::string(format::kFileListStart) + std::string(fields.FileList.view()) +
           std::string(format::kFileListEnd);
}

// The install-data section's content in stored order, handed over in pieces that point into
// `fields`, the tag constants and views of the payload: nothing is copied, and the payload
// is never in memory whole. False when a view fails or `sink` answers false.
bool ForEachInstallDataPiece(const PackageFields& fields, const PieceSink& sink) {
    for (int field = 0; field < format::kFieldCount; ++field) {
        if (!sink(Bytes(format::kFields[field].startTag))) return false;
        const bool content = field == format::kPayloadZip
                                 ? fields.PayloadZip.empty() || fields.PayloadZip.ForEachPiece(sink)
                                 : sink(Content(fields, field));
        if (!content || !sink(Bytes(format::kFields[field].endTag))) return false;
    }
    const std::string options = OptionsSection(fields);
    const std::string uninstaller = UninstallerSection(fields);
    const std::string fileList = FileListSection(fields);
    return sink(Bytes(options)) && sink(Bytes(uninstaller)) && sink(Bytes(fileList));
}

int64_t InstallDataSize(const PackageFields& fields) {
    int64_t size = fields.PayloadZip.size();
    for (int field = 0; field < format::kFieldCount; ++field) {
        size += static_cast<int64_t>(format::kFields[field].startTag.size() +
                                     Content(fields, field).size() +
                                     format::kFields[field].endTag.size());
    }
    return size +
           static_cast<int64_t>(OptionsSection(fields).size() + UninstallerSection(fields).size() +
                                FileListSection(fields).size());
}

// The whole package in order, the check text computed on the way: the install data, framed
// by its tags, then the check section.
bool ForEachPackagePiece(const PackageFields& fields, const PieceSink& sink) {
    IntegrityHasher hasher;
    if (!sink(Bytes(format::kInstallDataStart))) return false;
    const bool data = ForEachInstallDataPiece(fields, [&](std::span<const uint8_t> piece) {
        hasher.Update(piece);
        return sink(piece);
    });
    if (!data) return false;
    const Text checkText = hasher.Finish();
    return sink(Bytes(format::kInstallDataEnd)) && sink(Bytes(format::kCheckStart)) &&
           sink(Bytes(checkText.view())) && sink(Bytes(format::kCheckEnd));
}

int64_t PackageSize(const PackageFields& fields) {
    return static_cast<int64_t>(format::kInstallDataStart.size() + format::kInstallDataEnd.size() +
                                format::kCheckStart.size() + format::kCheckEnd.size()) +
           format::kCheckTextLength + InstallDataSize(fields);
}

}  // namespace

ByteBlock BuildPackage(const PackageFields& fields) {
    std::vector<uint8_t> package;
    ForEachPackagePiece(fields, [&package](std::span<const uint8_t> piece) {
        package.insert(package.end(), piece.begin(), piece.end());
        return true;
    });
    return ByteBlock(std::move(package));
}

std::optional<InstallerWriteFailure> WriteInstallerFile(const ByteBlock& stub,
                                                        const PackageFields& fields,
                                                        const std::string& outputPath,
                                                        bool tagsChecked) {
    using enum InstallerWriteFault;
    if (fields.PayloadZip.empty()) {
        return InstallerWriteFailure{Fields,
                                     "the payload is empty: the installer would refuse to run"};
    }
    if (const auto option = OptionWithLineBreak(fields.Options)) {
        return InstallerWriteFailure{
            Fields, "Options: the value of " + std::string(*option) +
                        " holds a line break, which would end its line in the options section "
                        "and leave the rest to be read as another option"};
    }
    if (auto collision = tagsChecked ? std::nullopt : FindTagCollision(fields)) {
        return InstallerWriteFailure{Fields, DescribeTagCollision(*collision)};
    }
    const auto imageEnd = PeImageEnd(stub);
    if (!imageEnd) return InstallerWriteFailure{Stub, "the stub is not a PE image"};
    if (*imageEnd != stub.size()) {
        // The package must start where the last section ends, so trailing bytes (a COFF
        // symbol table, an earlier package, a signature) cannot stay.
        return InstallerWriteFailure{
            Stub, "the stub has " + std::to_string(stub.size() - *imageEnd) +
                      " bytes after its last section (symbols, a package or a signature): use a "
                      "stripped, unsigned stub"};
    }

    // n holds the low 32 bits of a package of 4 GiB or more; the reader finds the rest
    // from the file's size (overlay.h).
    const int64_t packageSize = PackageSize(fields);
    std::vector<uint8_t> header;
    PutWord(header, format::kOverlayFormatWord);
    PutWord(header, static_cast<uint32_t>(packageSize));

    std::string error;
    PendingFile out(outputPath);
    if (!out.Open(error) || !out.Write(stub.span(), error) || !out.Write(header, error)) {
        return InstallerWriteFailure{File, error};
    }
    const bool written = ForEachPackagePiece(
        fields, [&](std::span<const uint8_t> piece) { return out.Write(piece, error); });
    // The output refused a piece, or else the payload could not be read.
    if (!written && !error.empty()) return InstallerWriteFailure{File, error};
    if (!written) return InstallerWriteFailure{PayloadRead, "cannot read the payload"};
    if (!out.Commit(error)) return InstallerWriteFailure{File, error};
    return std::nullopt;
}

bool WriteInstaller(const ByteBlock& stub, const PackageFields& fields,
                    const std::string& outputPath, std::string& error, bool tagsChecked) {
    const auto failure = WriteInstallerFile(stub, fields, outputPath, tagsChecked);
    if (failure) error = failure->message;
    return !failure;
}

}  // namespace setup
