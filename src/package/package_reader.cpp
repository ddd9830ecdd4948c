#include "package/package_reader.h"

#include "package/integrity.h"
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

ByteBlock Between(const ByteBlock& source, std::string_view startTag, std::string_view endTag) {
    int32_t unusedPosition = 0;
    return BytesBetween(source, ByteBlock(startTag), ByteBlock(endTag), 0, false, unusedPosition);
}

ByteBlock Field(const ByteBlock& installData, format::FieldIndex index) {
    const format::FieldSection& section = format::kFields[index];
    return Between(installData, section.startTag, section.endTag);
}

Text TextField(const ByteBlock& installData, format::FieldIndex index) {
    return BytesToText(Field(installData, index));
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

    const Text checkText = BytesToText(Between(package, format::kCheckStart, format::kCheckEnd));
    const ByteBlock installData =
        Between(package, format::kInstallDataStart, format::kInstallDataEnd);
    const Text code = IntegrityCode(installData);
    if (verifiedCode != nullptr) *verifiedCode = code;
    if (CompareTexts(code, checkText) != 0) {
        return Refuse(host, JoinTexts(host.GetExecutableName(), "\r\n", code, kDamagedMessageTail));
    }

    PackageFields fields;
    fields.PayloadZip = Field(installData, format::kPayloadZip);
    if (BytesEqual(fields.PayloadZip, ByteBlock())) {
        return Refuse(host, JoinTexts(host.GetExecutableName(), kIncompleteMessageTail));
    }

    fields.LicenseTitle = TextField(installData, format::kLicenseTitle);
    fields.LicenseText = TextField(installData, format::kLicenseText);
    if (fields.LicenseTitle.empty()) fields.LicenseTitle = kDefaultLicenseTitle;
    if (fields.LicenseText.empty()) fields.LicenseText = kDefaultLicenseText;

    fields.InstallTitle = TextField(installData, format::kInstallTitle);
    fields.InstallText = TextField(installData, format::kInstallText);
    if (fields.InstallTitle.empty()) fields.InstallTitle = kDefaultInstallTitle;
    if (fields.InstallText.empty()) fields.InstallText = kDefaultInstallText;

    fields.IconImage = Field(installData, format::kIconImage);
    fields.CoverImage = Field(installData, format::kCoverImage);

    fields.RunAfterInstall = TextField(installData, format::kRunAfterInstall);
    fields.ProcessesToEnd = TextField(installData, format::kProcessesToEnd);
    fields.DesktopShortcut = TextField(installData, format::kDesktopShortcut);
    fields.SoftwareName = TextField(installData, format::kSoftwareName);
    fields.ErrorPageAddress = TextField(installData, format::kErrorPageAddress);

    out = std::move(fields);
    return true;
}

}  // namespace setup
