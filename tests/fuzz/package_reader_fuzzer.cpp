// Fuzz target: the package reader on arbitrary bytes. Whatever the bytes, ReadSetupPackage
// either refuses (one error box with the fixed title, exit code 0, the fields untouched) or
// gives the twelve fields exactly as a plain tag search cuts them from the package.
//
// The first input byte chooses how the rest is used:
//   0  the whole executable image (PE headers, sections, overlay);
//   1  the package of a small PE image's overlay, as it stands (its check text rarely fits);
//   2  the same, with a correct check section put in front, so that the fields are read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "../unit/fake_pe_image.h"
#include "fuzz_check.h"
#include "image_host.h"
#include "package/integrity.h"
#include "package/overlay.h"
#include "package/package_format.h"
#include "package/package_reader.h"
#include "package/uninstaller_image.h"

namespace setup {
namespace {

namespace format = package_format;

// The bytes strictly between the first start tag and the first end tag after it.
std::optional<std::string_view> Between(std::string_view source, std::string_view start,
                                        std::string_view end) {
    const size_t open = source.find(start);
    if (open == std::string_view::npos) return std::nullopt;
    const size_t contentStart = open + start.size();
    const size_t close = source.find(end, contentStart);
    if (close == std::string_view::npos) return std::nullopt;
    return source.substr(contentStart, close - contentStart);
}

std::string_view Content(std::string_view source, std::string_view start, std::string_view end) {
    return Between(source, start, end).value_or(std::string_view());
}

std::string UpToZero(std::string_view bytes) {
    return std::string(bytes.substr(0, bytes.find('\0')));
}

struct Expected {
    bool accepted = false;
    bool incomplete = false;  // refused for an empty payload, not for the check text
    std::string fields[format::kFieldCount];
    std::string uninstaller;
};

Expected Reference(std::string_view package) {
    Expected expected;
    const std::string_view data =
        Content(package, format::kInstallDataStart, format::kInstallDataEnd);
    const std::string check = UpToZero(Content(package, format::kCheckStart, format::kCheckEnd));
    const ByteBlock dataBlock(data);
    if (IntegrityCode(dataBlock).str() != check) return expected;
    for (int i = 0; i < format::kFieldCount; ++i) {
        const format::FieldSection& field = format::kFields[i];
        const std::string_view content = Content(data, field.startTag, field.endTag);
        expected.fields[i] =
            field.kind == format::FieldKind::Text ? UpToZero(content) : std::string(content);
    }
    if (const auto stuffed = Between(data, format::kUninstallerStart, format::kUninstallerEnd)) {
        const std::optional<ByteBlock> uninstaller = UnstuffedBytes(*stuffed);
        if (!uninstaller) return expected;
        expected.uninstaller = std::string(uninstaller->view());
    }
    if (expected.fields[format::kPayloadZip].empty()) {
        expected.incomplete = true;
        return expected;
    }
    const auto fallback = [&expected](int index, const char* text) {
        if (expected.fields[index].empty()) expected.fields[index] = text;
    };
    fallback(format::kLicenseTitle, "许可协议");
    fallback(format::kLicenseText, "软件使用许可协议：无");
    fallback(format::kInstallTitle, "安装");
    fallback(format::kInstallText, "欢迎软件安装使用本软件");
    expected.accepted = true;
    return expected;
}

std::string Got(const PackageFields& f, int index) {
    switch (index) {
        case format::kPayloadZip:
            return std::string(f.PayloadZip.Whole().view());
        case format::kLicenseTitle:
            return f.LicenseTitle.str();
        case format::kLicenseText:
            return f.LicenseText.str();
        case format::kInstallTitle:
            return f.InstallTitle.str();
        case format::kInstallText:
            return f.InstallText.str();
        case format::kIconImage:
            return std::string(f.IconImage.view());
        case format::kCoverImage:
            return std::string(f.CoverImage.view());
        case format::kRunAfterInstall:
            return f.RunAfterInstall.str();
        case format::kProcessesToEnd:
            return f.ProcessesToEnd.str();
        case format::kDesktopShortcut:
            return f.DesktopShortcut.str();
        case format::kSoftwareName:
            return f.SoftwareName.str();
        case format::kErrorPageAddress:
            return f.ErrorPageAddress.str();
    }
    return {};
}

}  // namespace
}  // namespace setup

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace setup;
    if (size == 0) return 0;
    const int mode = data[0] % 3;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    static const std::string stub = testing::FakePeImage();

    std::string image;
    if (mode == 0) {
        image = std::string(rest);
    } else {
        std::string package(rest);
        if (mode == 2) {
            const std::string_view installData =
                Content(package, format::kInstallDataStart, format::kInstallDataEnd);
            package = std::string(format::kCheckStart) +
                      IntegrityCode(ByteBlock(installData)).str() + std::string(format::kCheckEnd) +
                      package;
        }
        image = testing::WithOverlay(stub, package);
    }
    const ByteBlock imageBlock{std::string_view(image)};

    // What the reader must do, from the package a plain reading of the overlay gives.
    const std::optional<ByteBlock> overlay = FindOverlayPackage(imageBlock);
    const Expected expected = Reference(overlay ? overlay->view() : std::string_view());
    if (mode != 0) FUZZ_CHECK(overlay.has_value(), "the test's own overlay was not found");

    fuzzing::ImageHost host(imageBlock);
    PackageFields fields;
    fields.SoftwareName = "untouched";
    const PackageCheck check = ReadSetupPackage(host, fields);
    const bool accepted = check.Accepted();
    const Text& code = check.verifiedCode;

    FUZZ_CHECK(host.otherCalls == 0, "the reader called an unrelated host operation");
    FUZZ_CHECK(code.size() == format::kCheckTextLength, "code of %d characters", code.size());
    FUZZ_CHECK(accepted == expected.accepted, "accepted %d, expected %d", accepted,
               expected.accepted);
    if (!accepted) {
        // The reader tells nobody: start-up shows what it returns.
        FUZZ_CHECK(host.boxes.empty() && host.exits.empty());
        FUZZ_CHECK(check.title == Text("安装程序已经损坏"));
        const std::string& message = check.message.str();
        const std::string tail =
            expected.incomplete
                ? "\r\n\r\n安装程序已经损坏！无法安装，请重新下载！"
                : "\r\n" + code.str() + "\r\n安装程序不完整！无法安装，请重新下载！";
        FUZZ_CHECK(message == "setup.exe" + tail, "message %s", message.c_str());
        FUZZ_CHECK(fields.SoftwareName == Text("untouched") && fields.PayloadZip.empty());
        return 0;
    }
    FUZZ_CHECK(host.boxes.empty() && host.exits.empty());
    for (int i = 0; i < format::kFieldCount; ++i) {
        FUZZ_CHECK(Got(fields, i) == expected.fields[i], "field %d differs", i);
    }
    FUZZ_CHECK(fields.Uninstaller.view() == expected.uninstaller, "the uninstaller differs");
    return 0;
}
