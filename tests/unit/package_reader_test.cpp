#include "package/package_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "package_test_support.h"

namespace setup {
namespace {

using namespace std::string_literals;
using testing::CodeOf;
using testing::FakePeImage;
using testing::PackageOf;
using testing::Section;
using testing::WithOverlay;
using testing::WriteFile;
namespace format = package_format;

// Binary payload with zero bytes and a '<' that begins no tag.
const std::string kPayload = "PK\x03\x04\0\0<\0\xff\x80zip"s;

struct FieldValue {
    format::FieldIndex field;
    std::string content;
};

// Every field with a value of its own, in stored order.
std::vector<FieldValue> AllFields() {
    return {
        {format::kPayloadZip, kPayload},
        {format::kLicenseTitle, "软件许可"},
        {format::kLicenseText, "第一条\r\n第二条"},
        {format::kInstallTitle, "安装向导"},
        {format::kInstallText, "欢迎"},
        {format::kIconImage, "\0\0\x01\0icon"s},
        {format::kCoverImage, "\x89PNG\r\n\x1a\n\0cover"s},
        {format::kRunAfterInstall, "bin\\hello.exe"},
        {format::kProcessesToEnd, "hello.exe,helper.exe"},
        {format::kDesktopShortcut, "bin\\hello.exe|你好|问候程序"},
        {format::kSoftwareName, "你好软件"},
        {format::kErrorPageAddress, "https://example.com/help"},
    };
}

std::string InstallData(const std::vector<FieldValue>& values) {
    std::string data;
    for (const FieldValue& value : values) data += Section(value.field, value.content);
    return data;
}

class PackageReaderTest : public testing::PackageReaderFixture {
  protected:
    void ExpectAllFields() {
        EXPECT_EQ(fields_.PayloadZip.view(), kPayload);
        EXPECT_EQ(fields_.LicenseTitle.str(), "软件许可");
        EXPECT_EQ(fields_.LicenseText.str(), "第一条\r\n第二条");
        EXPECT_EQ(fields_.InstallTitle.str(), "安装向导");
        EXPECT_EQ(fields_.InstallText.str(), "欢迎");
        EXPECT_EQ(fields_.IconImage.view(), "\0\0\x01\0icon"s);
        EXPECT_EQ(fields_.CoverImage.view(), "\x89PNG\r\n\x1a\n\0cover"s);
        EXPECT_EQ(fields_.RunAfterInstall.str(), "bin\\hello.exe");
        EXPECT_EQ(fields_.ProcessesToEnd.str(), "hello.exe,helper.exe");
        EXPECT_EQ(fields_.DesktopShortcut.str(), "bin\\hello.exe|你好|问候程序");
        EXPECT_EQ(fields_.SoftwareName.str(), "你好软件");
        EXPECT_EQ(fields_.ErrorPageAddress.str(), "https://example.com/help");
    }
};

TEST_F(PackageReaderTest, ReadsEveryFieldOfASoundPackage) {
    ASSERT_TRUE(ReadPackage(PackageOf(InstallData(AllFields()))));
    ExpectAccepted();
    ExpectAllFields();
}

TEST_F(PackageReaderTest, ReadsFieldSectionsInAnyOrder) {
    std::vector<FieldValue> reversed = AllFields();
    std::reverse(reversed.begin(), reversed.end());
    ASSERT_TRUE(ReadPackage(PackageOf(InstallData(reversed))));
    ExpectAccepted();
    ExpectAllFields();

    std::vector<FieldValue> rotated = AllFields();
    std::rotate(rotated.begin(), rotated.begin() + 5, rotated.end());
    ASSERT_TRUE(ReadPackage(PackageOf(InstallData(rotated))));
    ExpectAllFields();
}

TEST_F(PackageReaderTest, IgnoresBytesAfterThePackage) {
    const std::string signature = "\x30\x82\x05\x00"s + std::string(2000, '\x7a');
    ASSERT_TRUE(
        ReadInstaller(WithOverlay(FakePeImage(), PackageOf(InstallData(AllFields()))) + signature));
    ExpectAccepted();
    ExpectAllFields();
}

TEST_F(PackageReaderTest, CutsTextFieldsAtAZeroByteButKeepsBlocksWhole) {
    const std::string data = Section(format::kPayloadZip, kPayload) +
                             Section(format::kSoftwareName, "你好\0hidden"s) +
                             Section(format::kLicenseTitle, "\0starts with zero"s) +
                             Section(format::kIconImage, "ic\0on"s);
    ASSERT_TRUE(ReadPackage(PackageOf(data)));
    EXPECT_EQ(fields_.SoftwareName.str(), "你好");
    EXPECT_EQ(fields_.LicenseTitle.str(), "许可协议") << "cut to empty, so the default applies";
    EXPECT_EQ(fields_.IconImage.view(), "ic\0on"s);
    EXPECT_EQ(fields_.PayloadZip.view(), kPayload);
}

TEST_F(PackageReaderTest, FillsDefaultsForMissingOrEmptyPageTexts) {
    struct Case {
        const char* name;
        std::string sections;
        const char* licenseTitle;
        const char* licenseText;
        const char* installTitle;
        const char* installText;
    };
    const std::string empty =
        Section(format::kLicenseTitle, "") + Section(format::kLicenseText, "") +
        Section(format::kInstallTitle, "") + Section(format::kInstallText, "");
    const Case cases[] = {
        {"all four missing", "", "许可协议", "软件使用许可协议：无", "安装",
         "欢迎软件安装使用本软件"},
        {"all four present but empty", empty, "许可协议", "软件使用许可协议：无", "安装",
         "欢迎软件安装使用本软件"},
        {"titles only", Section(format::kLicenseTitle, "甲") + Section(format::kInstallTitle, "乙"),
         "甲", "软件使用许可协议：无", "乙", "欢迎软件安装使用本软件"},
        {"texts only", Section(format::kLicenseText, "丙") + Section(format::kInstallText, "丁"),
         "许可协议", "丙", "安装", "丁"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ReadPackage(PackageOf(Section(format::kPayloadZip, kPayload) + c.sections)));
        EXPECT_EQ(fields_.LicenseTitle.str(), c.licenseTitle);
        EXPECT_EQ(fields_.LicenseText.str(), c.licenseText);
        EXPECT_EQ(fields_.InstallTitle.str(), c.installTitle);
        EXPECT_EQ(fields_.InstallText.str(), c.installText);
        // The other texts have no defaults.
        EXPECT_TRUE(fields_.SoftwareName.empty() && fields_.RunAfterInstall.empty() &&
                    fields_.ProcessesToEnd.empty() && fields_.DesktopShortcut.empty() &&
                    fields_.ErrorPageAddress.empty());
        EXPECT_TRUE(fields_.IconImage.empty() && fields_.CoverImage.empty());
    }
}

TEST_F(PackageReaderTest, RefusesAnyChangedByteOfTheInstallDataAsDamaged) {
    const std::string data = InstallData(AllFields());
    const std::string package = PackageOf(data);
    const size_t dataStart = format::kInstallDataStart.size();
    // Every byte of the section: payload, pictures, texts and the field tags.
    for (size_t at = 0; at < data.size(); ++at) {
        std::string damaged = package;
        damaged[dataStart + at] ^= 0x20;
        ASSERT_FALSE(ReadPackage(damaged)) << "byte " << at;
        ASSERT_NO_FATAL_FAILURE(ExpectDamaged(CodeOf(damaged.substr(dataStart, data.size()))))
            << "byte " << at;
    }
}

TEST_F(PackageReaderTest, RefusesACheckTextThatIsNotExactlyTheCode) {
    const std::string data = InstallData(AllFields());
    const std::string code = CodeOf(data);
    std::string upper = code;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    ASSERT_NE(upper, code);
    std::string oneUpper = code;
    const size_t letter = oneUpper.find_first_of("abcdef");
    oneUpper[letter] = static_cast<char>(::toupper(oneUpper[letter]));
    const std::string checkTexts[] = {upper,      oneUpper,   code.substr(0, 53),
                                      code + "0", " " + code, ""};
    for (const std::string& checkText : checkTexts) {
        SCOPED_TRACE(checkText);
        ASSERT_FALSE(ReadPackage(PackageOf(data, checkText)));
        ExpectDamaged(code);
    }
}

TEST_F(PackageReaderTest, RefusesAnEmptyOrMissingPayloadAsIncomplete) {
    const std::string rest = Section(format::kSoftwareName, "你好软件");
    for (const std::string& data : {Section(format::kPayloadZip, "") + rest, rest}) {
        ASSERT_FALSE(ReadPackage(PackageOf(data)));
        ExpectIncomplete();
    }
}

TEST_F(PackageReaderTest, ChecksTheCodeBeforeThePayload) {
    ASSERT_FALSE(ReadPackage(PackageOf(Section(format::kPayloadZip, ""), "0")));
    ExpectDamaged(CodeOf(Section(format::kPayloadZip, "")));
}

TEST_F(PackageReaderTest, RefusesMissingTruncatedOrForeignOverlaysAsDamaged) {
    const std::string installer = WithOverlay(FakePeImage(), PackageOf(InstallData(AllFields())));
    const std::string emptyCode = CodeOf("");
    const std::string cases[] = {
        "",
        "just some text, not a program",
        FakePeImage(),  // a stub without a package
        installer.substr(0, 0x100),
        installer.substr(0, FakePeImage().size() + 6),
        installer.substr(0, installer.size() - 1),
        WithOverlay(FakePeImage(), "not a package at all"),
        WithOverlay(FakePeImage(), ""),
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        ASSERT_FALSE(ReadInstaller(bytes));
        ExpectDamaged(emptyCode);
    }
}

TEST_F(PackageReaderTest, RefusesAMissingExecutableAsDamaged) {
    NewHost();
    host_->SetExecutablePath("C:\\gone.exe");
    ASSERT_FALSE(ReadSetupPackage(*host_, fields_));
    ExpectRefusal("gone.exe\r\n" + CodeOf("") + "\r\n安装程序不完整！无法安装，请重新下载！");
}

TEST_F(PackageReaderTest, LeavesTheFieldsUntouchedOnRefusal) {
    NewHost();
    WriteFile(InstallerPath(),
              WithOverlay(FakePeImage(), PackageOf(Section(format::kPayloadZip, ""))));
    fields_.SoftwareName = "before";
    ASSERT_FALSE(ReadSetupPackage(*host_, fields_));
    EXPECT_EQ(fields_.SoftwareName.str(), "before");
}

TEST_F(PackageReaderTest, GivesTheVerifiedCodeToToolsThatAskForIt) {
    const std::string data = InstallData(AllFields());
    NewHost();
    WriteFile(InstallerPath(), WithOverlay(FakePeImage(), PackageOf(data)));
    Text code;
    ASSERT_TRUE(ReadSetupPackage(*host_, fields_, &code));
    EXPECT_EQ(code.str(), CodeOf(data));
}

}  // namespace
}  // namespace setup
