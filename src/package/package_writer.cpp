#include "package/package_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "package/integrity.h"
#include "package/overlay.h"
#include "package/package_format.h"

namespace setup {

namespace {

namespace format = package_format;

std::span<const uint8_t> Bytes(std::string_view bytes) {
    return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

std::span<const uint8_t> Content(const PackageFields& fields, int index) {
    switch (index) {
        case format::kPayloadZip:
            return fields.PayloadZip.span();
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

// The tags whose own place lies after the content of `field`, none of which the format
// allows inside that content. (End tags before their own start tag would not mislead today's
// reader, which looks for an end tag only after its start tag; the format forbids them
// anyway, and no real payload is the worse for it.)
std::vector<std::string_view> TagsPlacedAfter(int field) {
    std::vector<std::string_view> tags;
    for (int later = field; later < format::kFieldCount; ++later) {
        if (later > field) tags.push_back(format::kFields[later].startTag);
        tags.push_back(format::kFields[later].endTag);
    }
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

std::string NameOfTag(std::string_view tag) {
    for (const format::FieldSection& section : format::kFields) {
        if (tag == section.startTag) return "the start tag of " + std::string(section.member);
        if (tag == section.endTag) return "the end tag of " + std::string(section.member);
    }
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
        if (!committed_) std::remove(tempPath_.c_str());
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool Open(std::string& error) {
        file_ = std::fopen(tempPath_.c_str(), "wb");
        if (file_ == nullptr) return Fail(tempPath_, error);
        return true;
    }
    bool Write(std::span<const uint8_t> bytes, std::string& error) {
        if (bytes.empty()) return true;
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
            return Fail(tempPath_, error);
        }
        return true;
    }
    bool Commit(std::string& error) {
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!closed) return Fail(tempPath_, error);
        std::error_code renameError;
        std::filesystem::rename(tempPath_, finalPath_, renameError);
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
    bool committed_ = false;
};

}  // namespace

std::optional<TagCollision> FindTagCollision(const PackageFields& fields) {
    for (int field = 0; field < format::kFieldCount; ++field) {
        if (auto found = FindTagIn(Content(fields, field), TagsPlacedAfter(field))) {
            found->field = field;
            return found;
        }
    }
    return std::nullopt;
}

std::string DescribeTagCollision(const TagCollision& collision) {
    return std::string(format::kFields[collision.field].member) + " holds " +
           NameOfTag(collision.tag) + " at byte " + std::to_string(collision.offset) +
           " of its content, before the tag's own place: the installer finds tags by searching "
           "from the start, so the package format allows no tag there";
}

std::vector<std::span<const uint8_t>> InstallDataPieces(const PackageFields& fields) {
    std::vector<std::span<const uint8_t>> pieces;
    pieces.reserve(3 * format::kFieldCount);
    for (int field = 0; field < format::kFieldCount; ++field) {
        pieces.push_back(Bytes(format::kFields[field].startTag));
        pieces.push_back(Content(fields, field));
        pieces.push_back(Bytes(format::kFields[field].endTag));
    }
    return pieces;
}

namespace {

// The package as pieces: install data framed by its tags, then the check section. The check
// text is held by the caller.
std::vector<std::span<const uint8_t>> PackagePieces(const PackageFields& fields,
                                                    const Text& checkText) {
    std::vector<std::span<const uint8_t>> pieces{Bytes(format::kInstallDataStart)};
    for (auto piece : InstallDataPieces(fields)) pieces.push_back(piece);
    pieces.push_back(Bytes(format::kInstallDataEnd));
    pieces.push_back(Bytes(format::kCheckStart));
    pieces.push_back(Bytes(checkText.view()));
    pieces.push_back(Bytes(format::kCheckEnd));
    return pieces;
}

Text CheckTextOf(const PackageFields& fields) {
    IntegrityHasher hasher;
    for (auto piece : InstallDataPieces(fields)) hasher.Update(piece);
    return hasher.Finish();
}

}  // namespace

ByteBlock BuildPackage(const PackageFields& fields) {
    const Text checkText = CheckTextOf(fields);
    std::vector<uint8_t> package;
    for (auto piece : PackagePieces(fields, checkText)) {
        package.insert(package.end(), piece.begin(), piece.end());
    }
    return ByteBlock(std::move(package));
}

bool WriteInstaller(const ByteBlock& stub, const PackageFields& fields,
                    const std::string& outputPath, std::string& error) {
    if (fields.PayloadZip.empty()) {
        error = "the payload is empty: the installer would refuse to run";
        return false;
    }
    if (auto collision = FindTagCollision(fields)) {
        error = DescribeTagCollision(*collision);
        return false;
    }
    const auto imageEnd = PeImageEnd(stub);
    if (!imageEnd) {
        error = "the stub is not a PE image";
        return false;
    }
    if (*imageEnd != stub.size()) {
        // The package must start where the last section ends, so trailing bytes (a COFF
        // symbol table, an earlier package, a signature) cannot stay.
        error = "the stub has " + std::to_string(stub.size() - *imageEnd) +
                " bytes after its last section (symbols, a package or a signature): use a "
                "stripped, unsigned stub";
        return false;
    }

    const Text checkText = CheckTextOf(fields);
    const auto pieces = PackagePieces(fields, checkText);
    int64_t packageSize = 0;
    for (auto piece : pieces) packageSize += static_cast<int64_t>(piece.size());
    const int64_t total = stub.size() + format::kOverlayHeaderSize + packageSize;
    if (total > std::numeric_limits<int32_t>::max()) {
        error = "the installer would be " + std::to_string(total) +
                " bytes; the installer reads at most 2147483647";
        return false;
    }

    std::vector<uint8_t> header;
    PutWord(header, format::kOverlayFormatWord);
    PutWord(header, static_cast<uint32_t>(packageSize));

    PendingFile out(outputPath);
    if (!out.Open(error) || !out.Write(stub.span(), error) || !out.Write(header, error)) {
        return false;
    }
    for (auto piece : pieces) {
        if (!out.Write(piece, error)) return false;
    }
    return out.Commit(error);
}

}  // namespace setup
