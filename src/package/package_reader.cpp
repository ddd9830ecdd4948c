#include "package/package_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "package/integrity.h"
#include "package/marker_pairs.h"
#include "package/overlay.h"
#include "package/package_format.h"
#include "package/package_options.h"
#include "package/uninstaller_image.h"
#include "text/user_texts.h"

namespace setup {

namespace {

namespace format = package_format;

// Bytes scanned per step: small enough that the digest of a step's install data finds it
// still in the processor's cache.
constexpr int64_t kScanStep = 256 * 1024;

// Where a section's content lies in the package; size -1 when the section is missing.
struct Section {
    int64_t begin = 0;
    int64_t size = -1;
};

// What the reader finds in the package, with the integrity code of the install data.
struct PackageSections {
    Section check;
    Text code;
    std::array<Section, format::kFieldCount> fields;
    Section options;
    Section fileList;
    Section uninstaller;
};

// The package's bytes through views of the image, each view taken once, in order.
class PackageWindow {
  public:
    PackageWindow(FileImage* image, int64_t offset, int64_t size)
        : image_(image), offset_(offset), size_(size) {}

    // A view holding at least [from, min(to, size)), taken anew when the one held ends
    // before that. Empty when the image fails.
    const ByteBlock& Cover(int64_t from, int64_t to) {
        to = std::min(to, size_);
        if (from >= begin_ && to <= begin_ + view_.size()) return view_;
        view_ = ByteBlock();
        const auto count =
            static_cast<int32_t>(std::min<int64_t>(FileImage::kStreamView, size_ - from));
        if (count > 0 && count >= to - from) view_ = image_->View(offset_ + from, count);
        begin_ = from;
        if (view_.size() != count) view_ = ByteBlock();
        return view_;
    }
    int64_t begin() const { return begin_; }
    std::span<const uint8_t> Bytes(int64_t from, int64_t to) const {
        return view_.span().subspan(static_cast<size_t>(from - begin_),
                                    static_cast<size_t>(to - from));
    }

  private:
    FileImage* image_;
    int64_t offset_;
    int64_t size_;
    ByteBlock view_;
    int64_t begin_ = 0;
};

// One pass over the package does the work of fifteen BytesBetween calls (the check text
// and the install data in the whole package, each field and the options in the install data,
// each from its block's first byte) and of IntegrityCode of the install data. The payload comes
// first in the install data, so a search per field would walk all of it again for every later
// field. The package is seen through views of bounded size, never as a whole: an installer may be
// many gigabytes. nullopt when a view can't be had.
std::optional<PackageSections> ScanPackage(FileImage* image, int64_t offset, int64_t size) {
    MarkerPairSearch search(size);
    const int check = search.Add({format::kCheckStart, format::kCheckEnd});
    const int data = search.Add({format::kInstallDataStart, format::kInstallDataEnd});
    std::array<int, format::kFieldCount> fields;
    for (int i = 0; i < format::kFieldCount; ++i) {
        fields[i] = search.Add({format::kFields[i].startTag, format::kFields[i].endTag}, data);
    }
    const int options = search.Add({format::kOptionsStart, format::kOptionsEnd}, data);
    const int uninstaller = search.Add({format::kUninstallerStart, format::kUninstallerEnd}, data);
    const int fileList = search.Add({format::kFileListStart, format::kFileListEnd}, data);
    // Room past a step's end for a marker that starts inside it.
    constexpr int64_t kMarkerRoom = 64;
    PackageWindow window(image, offset, size);

    // The digest takes each step of the install data before the scan does: it reads memory
    // at its own slow pace, and the scan then finds the step in the processor's cache. In
    // the step where the install data turns out to end, the digest goes back to where the
    // step began and takes only the bytes before the end tag.
    IntegrityHasher hasher;
    int64_t hashedTo = -1;  // the digest holds the install data up to here
    for (int64_t limit = kScanStep; size > 0; limit += kScanStep) {
        const int64_t stepEnd = std::min<int64_t>(limit, size);
        const ByteBlock& view = window.Cover(limit - kScanStep, stepEnd + kMarkerRoom);
        if (view.empty()) return std::nullopt;
        const bool ahead = hashedTo >= 0 && !search.Found(data) && stepEnd > hashedTo;
        std::optional<IntegrityHasher> stepStart;
        if (ahead) {
            stepStart.emplace(hasher);
            hasher.Update(window.Bytes(hashedTo, stepEnd));
        }
        search.ScanTo(limit, view, window.begin());
        const int64_t begin = search.ContentBegin(data);
        const int64_t knownTo = search.ContentKnownTo(data);
        if (ahead && knownTo < stepEnd) {
            hasher = *stepStart;
            hasher.Update(window.Bytes(hashedTo, knownTo));
            hashedTo = knownTo;
        } else if (ahead) {
            hashedTo = stepEnd;
        } else if (begin >= 0) {
            // The step where the install data begins: everything the scan has passed in it
            // is certainly part of it.
            hashedTo = std::max(hashedTo, begin);
            hasher.Update(window.Bytes(hashedTo, std::max(hashedTo, knownTo)));
            hashedTo = std::max(hashedTo, knownTo);
        }
        if (search.Finished()) break;
    }

    auto section = [&search](int pair) {
        if (!search.Found(pair)) return Section{};
        return Section{search.ContentBegin(pair),
                       search.ContentEnd(pair) - search.ContentBegin(pair)};
    };
    PackageSections sections;
    sections.check = section(check);
    // Without its end tag the install data is missing, and its code that of no bytes.
    sections.code = search.Found(data) ? hasher.Finish() : IntegrityCode(ByteBlock());
    for (int i = 0; i < format::kFieldCount; ++i) sections.fields[i] = section(fields[i]);
    sections.options = section(options);
    sections.uninstaller = section(uninstaller);
    sections.fileList = section(fileList);
    return sections;
}

PackageCheck Refusal(PackageRefusal refusal, Text message, const Text& code,
                     const char* title = kRefusalTitle) {
    PackageCheck check;
    check.refusal = refusal;
    check.title = Text(title);
    check.message = std::move(message);
    check.verifiedCode = code;
    return check;
}

}  // namespace

PackageCheck ReadSetupPackage(Host& host, PackageFields& out) {
    const std::shared_ptr<FileImage> image = host.OpenExecutableImage();
    const std::optional<OverlaySpan> span =
        image != nullptr ? FindOverlayPackage(*image) : std::nullopt;
    const int64_t packageOffset = span ? span->offset : 0;
    std::optional<PackageSections> sections =
        ScanPackage(image.get(), packageOffset, span ? span->size : 0);
    if (!sections) sections.emplace();  // unreadable: nothing found, no check text

    // A section's bytes as a block of their own; the empty block for a missing section.
    // nullopt for one too large to be a text or picture, or that can't be read.
    auto bytesOf = [&](const Section& section) -> std::optional<ByteBlock> {
        if (section.size <= 0) return ByteBlock();
        if (section.size > FileImage::kMaxView) return std::nullopt;
        ByteBlock view =
            image->View(packageOffset + section.begin, static_cast<int32_t>(section.size));
        if (view.empty()) return std::nullopt;
        return view;
    };

    const Text code = sections->code.empty() ? IntegrityCode(ByteBlock()) : sections->code;
    // A package that could not be read whole is refused as damaged, unless the system failed
    // a read of the file: then it is the file that can no longer be read, and saying the
    // download is damaged would send the user to fetch again what is sound.
    auto refuseDamaged = [&]() {
        if (ImageReadFailed(image.get())) {
            const HostFailure cause = image->ReadFailure();
            PackageCheck check = Refusal(
                PackageRefusal::Unreadable,
                JoinTexts(host.GetExecutableName(), "\r\n", kImageUnreadable,
                          Text(FailureWords(cause)), "\r\n", kImageUnreadableHint),
                code, kUnreadableTitle);
            check.cause = cause;
            return check;
        }
        return Refusal(PackageRefusal::Damaged,
                       JoinTexts(host.GetExecutableName(), "\r\n", code, kDamagedMessageTail), code);
    };
    const Text checkText = BytesToText(bytesOf(sections->check).value_or(ByteBlock()));
    if (CompareTexts(code, checkText) != 0) return refuseDamaged();

    const auto& field = sections->fields;
    std::array<ByteBlock, format::kFieldCount> small;
    for (int i = 0; i < format::kFieldCount; ++i) {
        if (i == format::kPayloadZip) continue;
        const std::optional<ByteBlock> bytes = bytesOf(field[i]);
        if (!bytes) return refuseDamaged();
        small[i] = *bytes;
    }
    const std::optional<ByteBlock> options = bytesOf(sections->options);
    if (!options) return refuseDamaged();
    const std::optional<ByteBlock> stuffed = bytesOf(sections->uninstaller);
    const std::optional<ByteBlock> uninstaller =
        stuffed ? UnstuffedBytes(stuffed->view()) : std::nullopt;
    if (!uninstaller) return refuseDamaged();
    auto text = [&small](format::FieldIndex index) { return BytesToText(small[index]); };
    PackageFields fields;
    const Section& payload = field[format::kPayloadZip];
    if (payload.size <= 0) {
        return Refusal(PackageRefusal::Incomplete,
                       JoinTexts(host.GetExecutableName(), kIncompleteMessageTail), code);
    }
    fields.PayloadZip = ImageBytes(image, packageOffset + payload.begin, payload.size);

    fields.LicenseTitle = text(format::kLicenseTitle);
    fields.LicenseText = text(format::kLicenseText);
    if (fields.LicenseTitle.empty()) fields.LicenseTitle = kDefaultLicenseTitle;
    if (fields.LicenseText.empty()) fields.LicenseText = kDefaultLicenseText;

    fields.InstallTitle = text(format::kInstallTitle);
    fields.InstallText = text(format::kInstallText);
    if (fields.InstallTitle.empty()) fields.InstallTitle = kDefaultInstallTitle;
    if (fields.InstallText.empty()) fields.InstallText = kDefaultInstallText;

    fields.IconImage = small[format::kIconImage];
    fields.CoverImage = small[format::kCoverImage];

    fields.RunAfterInstall = text(format::kRunAfterInstall);
    fields.ProcessesToEnd = text(format::kProcessesToEnd);
    fields.DesktopShortcut = text(format::kDesktopShortcut);
    fields.SoftwareName = text(format::kSoftwareName);
    fields.ErrorPageAddress = text(format::kErrorPageAddress);
    // Absent in packages that keep every default.
    fields.Options = ParseOptions(options->view());
    fields.Uninstaller = *uninstaller;
    const std::optional<ByteBlock> fileList = bytesOf(sections->fileList);
    if (!fileList) return refuseDamaged();
    fields.FileList = *fileList;

    out = std::move(fields);
    PackageCheck accepted;
    accepted.verifiedCode = code;
    return accepted;
}

}  // namespace setup
