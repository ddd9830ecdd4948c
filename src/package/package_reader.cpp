#include "package/package_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "package/integrity.h"
#include "package/marker_pairs.h"
#include "package/overlay.h"
#include "package/package_format.h"

namespace setup {

namespace {

namespace format = package_format;

constexpr int kErrorIconFlags = 16;
const char kRefusalTitle[] = "安装程序已经损坏";
const char kDamagedMessageTail[] = "\r\n安装程序不完整！无法安装，请重新下载！";
const char kIncompleteMessageTail[] = "\r\n\r\n安装程序已经损坏！无法安装，请重新下载！";

const char kDefaultLicenseTitle[] = "许可协议";
const char kDefaultLicenseText[] = "软件使用许可协议：无";
const char kDefaultInstallTitle[] = "安装";
const char kDefaultInstallText[] = "欢迎软件安装使用本软件";

// Bytes scanned per step: small enough that the digest of a step's install data finds it
// still in the processor's cache.
constexpr int64_t kScanStep = 256 * 1024;

std::span<const uint8_t> Bytes(const ByteBlock& block, int64_t from, int64_t to) {
    return block.span().subspan(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

// What the reader cuts out of the package, with the integrity code of the install data.
struct PackageSections {
    Text checkText;
    Text code;
    std::array<ByteBlock, format::kFieldCount> fields;
};

// One pass over the package does the work of fourteen BytesBetween calls (the check text
// and the install data in the whole package, each field in the install data, each from its
// block's first byte) and of IntegrityCode of the install data. The payload comes first in
// the install data, so a search per field would walk all of it again for every later field.
PackageSections ScanPackage(const ByteBlock& package) {
    MarkerPairSearch search(package);
    const int check = search.Add({format::kCheckStart, format::kCheckEnd});
    const int data = search.Add({format::kInstallDataStart, format::kInstallDataEnd});
    std::array<int, format::kFieldCount> fields;
    for (int i = 0; i < format::kFieldCount; ++i) {
        fields[i] = search.Add({format::kFields[i].startTag, format::kFields[i].endTag}, data);
    }

    // The digest takes each step of the install data before the scan does: it reads memory
    // at its own slow pace, and the scan then finds the step in the processor's cache. In
    // the step where the install data turns out to end, the digest goes back to where the
    // step began and takes only the bytes before the end tag.
    IntegrityHasher hasher;
    int64_t hashedTo = -1;  // the digest holds the install data up to here
    for (int64_t limit = kScanStep;; limit += kScanStep) {
        const int64_t stepEnd = std::min<int64_t>(limit, package.size());
        const bool ahead = hashedTo >= 0 && !search.Found(data) && stepEnd > hashedTo;
        std::optional<IntegrityHasher> stepStart;
        if (ahead) {
            stepStart.emplace(hasher);
            hasher.Update(Bytes(package, hashedTo, stepEnd));
        }
        search.ScanTo(limit);
        const int64_t begin = search.ContentBegin(data);
        const int64_t knownTo = search.ContentKnownTo(data);
        if (ahead && knownTo < stepEnd) {
            hasher = *stepStart;
            hasher.Update(Bytes(package, hashedTo, knownTo));
            hashedTo = knownTo;
        } else if (ahead) {
            hashedTo = stepEnd;
        } else if (begin >= 0) {
            // The step where the install data begins: everything the scan has passed in it
            // is certainly part of it.
            hashedTo = std::max(hashedTo, begin);
            hasher.Update(Bytes(package, hashedTo, std::max(hashedTo, knownTo)));
            hashedTo = std::max(hashedTo, knownTo);
        }
        if (search.Finished()) break;
    }

    PackageSections sections;
    sections.checkText = BytesToText(search.Content(check));
    // Without its end tag the install data is missing, and its code that of no bytes.
    sections.code = search.Found(data) ? hasher.Finish() : IntegrityCode(ByteBlock());
    for (int i = 0; i < format::kFieldCount; ++i) sections.fields[i] = search.Content(fields[i]);
    return sections;
}

bool Refuse(Host& host, const Text& message) {
    host.ShowMessageBox(message, kErrorIconFlags, kRefusalTitle);
    host.ExitProgram(0);
    return false;
}

}  // namespace

bool ReadSetupPackage(Host& host, PackageFields& out, Text* verifiedCode) {
    // The package stays in the mapping; every value below is a slice of it.
    const ByteBlock package = FindOverlayPackage(host.MapExecutableImage()).value_or(ByteBlock());

    const PackageSections sections = ScanPackage(package);
    const Text& code = sections.code;
    if (verifiedCode != nullptr) *verifiedCode = code;
    if (CompareTexts(code, sections.checkText) != 0) {
        return Refuse(host, JoinTexts(host.GetExecutableName(), "\r\n", code, kDamagedMessageTail));
    }

    const auto& field = sections.fields;
    auto text = [&field](format::FieldIndex index) { return BytesToText(field[index]); };
    PackageFields fields;
    fields.PayloadZip = field[format::kPayloadZip];
    if (BytesEqual(fields.PayloadZip, ByteBlock())) {
        return Refuse(host, JoinTexts(host.GetExecutableName(), kIncompleteMessageTail));
    }

    fields.LicenseTitle = text(format::kLicenseTitle);
    fields.LicenseText = text(format::kLicenseText);
    if (fields.LicenseTitle.empty()) fields.LicenseTitle = kDefaultLicenseTitle;
    if (fields.LicenseText.empty()) fields.LicenseText = kDefaultLicenseText;

    fields.InstallTitle = text(format::kInstallTitle);
    fields.InstallText = text(format::kInstallText);
    if (fields.InstallTitle.empty()) fields.InstallTitle = kDefaultInstallTitle;
    if (fields.InstallText.empty()) fields.InstallText = kDefaultInstallText;

    fields.IconImage = field[format::kIconImage];
    fields.CoverImage = field[format::kCoverImage];

    fields.RunAfterInstall = text(format::kRunAfterInstall);
    fields.ProcessesToEnd = text(format::kProcessesToEnd);
    fields.DesktopShortcut = text(format::kDesktopShortcut);
    fields.SoftwareName = text(format::kSoftwareName);
    fields.ErrorPageAddress = text(format::kErrorPageAddress);

    out = std::move(fields);
    return true;
}

}  // namespace setup
