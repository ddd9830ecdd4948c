#include "package/package_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "package/integrity.h"
#include "package_test_support.h"

namespace setup {
namespace {

using namespace std::string_literals;
using testing::CodeOf;
using testing::FakePeImage;
using testing::LittleEndian32;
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
        EXPECT_EQ(fields_.PayloadZip.Whole().view(), kPayload);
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

// The options section after the twelfth field: names the reader knows are taken, others are
// ignored (a later installer's options must not break this one), and without a section, or
// with a value that is not exactly "user", the installation is per-machine; without exactly
// "uninstall=1" there is no uninstall entry.
TEST_F(PackageReaderTest, ReadsTheOptionsItKnowsAndIgnoresTheRest) {
    struct Case {
        const char* name;
        std::string options;  // the section, tags included
        InstallScope scope;
        UninstallOptions uninstall = {};
    };
    const Case cases[] = {
        {"no section", "", InstallScope::Machine},
        {"per-user", "<安装选项>scope=user</安装选项>", InstallScope::User},
        {"per-machine named", "<安装选项>scope=machine</安装选项>", InstallScope::Machine},
        {"unknown names around it",
         "<安装选项>uninstall.name=卸载\r\nscope=user\r\nfuture=1=2\r\n</安装选项>",
         InstallScope::User},
        {"no assignment", "<安装选项>scope user\r\nscope</安装选项>", InstallScope::Machine},
        {"other letter case", "<安装选项>scope=User</安装选项>", InstallScope::Machine},
        {"blank around the value", "<安装选项>scope= user</安装选项>", InstallScope::Machine},
        {"name in other letters", "<安装选项>Scope=user</安装选项>", InstallScope::Machine},
        {"empty section", "<安装选项></安装选项>", InstallScope::Machine},
        {"last one wins", "<安装选项>scope=user\r\nscope=machine</安装选项>",
         InstallScope::Machine},
        {"without its end tag", "<安装选项>scope=user", InstallScope::Machine},
        {"uninstall entry",
         "<安装选项>uninstall=1\r\nuninstall_display_name=你好 软件\r\nuninstall_publisher=公司"
         "\r\nuninstall_version=2.0 (x=1)\r\nuninstall_icon=你好\\你好.exe</安装选项>",
         InstallScope::Machine,
         {true, "你好 软件", "公司", "2.0 (x=1)", "你好\\你好.exe"}},
        {"uninstall entry only with exactly 1",
         "<安装选项>uninstall=true\r\nuninstall_version=1</安装选项>",
         InstallScope::Machine,
         {false, "", "", "1", ""}},
        {"uninstall with a blank", "<安装选项>uninstall=1 </安装选项>", InstallScope::Machine},
        {"empty values", "<安装选项>uninstall=\r\nuninstall_icon=</安装选项>",
         InstallScope::Machine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ReadPackage(PackageOf(InstallData(AllFields()) + c.options)));
        ExpectAccepted();
        ExpectAllFields();
        EXPECT_EQ(fields_.Options.Scope, c.scope);
        const UninstallOptions& read = fields_.Options.Uninstall;
        EXPECT_EQ(read.Enabled, c.uninstall.Enabled);
        EXPECT_EQ(read.DisplayName.str(), c.uninstall.DisplayName.str());
        EXPECT_EQ(read.Publisher.str(), c.uninstall.Publisher.str());
        EXPECT_EQ(read.Version.str(), c.uninstall.Version.str());
        EXPECT_EQ(read.Icon.str(), c.uninstall.Icon.str());
    }
}

// The uninstaller section after the options: its stuffed bytes come back as they were, none
// is an empty uninstaller, and a stuffing the writer never makes (the package's code may
// still fit it) is refused as damage rather than placed.
TEST_F(PackageReaderTest, ReadsTheCarriedUninstallerAndRefusesAStuffingNoWriterMakes) {
    struct Case {
        const char* name;
        std::string section;  // tags included
        std::optional<std::string> uninstaller;  // nullopt: refused
    };
    const std::string start(format::kUninstallerStart), end(format::kUninstallerEnd);
    const Case cases[] = {
        {"none", "", ""},
        {"plain", start + "MZ image" + end, "MZ image"},
        {"stuffed", start + "MZ\x1B\x1C\x1B\x3B" + end, "MZ<\x1B"},
        {"escape at the end", start + "MZ\x1B" + end, std::nullopt},
        {"escape before another byte", start + "MZ\x1B" + "A" + end, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = InstallData(AllFields()) + c.section;
        ASSERT_EQ(ReadPackage(PackageOf(data)), c.uninstaller.has_value());
        if (c.uninstaller) {
            EXPECT_EQ(fields_.Uninstaller.view(), *c.uninstaller);
            ExpectAllFields();
        } else {
            ExpectDamaged(CodeOf(data));
        }
    }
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
    EXPECT_EQ(fields_.PayloadZip.Whole().view(), kPayload);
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
    check_ = ReadSetupPackage(*host_, fields_);
    ASSERT_FALSE(check_.Accepted());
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
    const PackageCheck check = ReadSetupPackage(*host_, fields_);
    ASSERT_TRUE(check.Accepted());
    EXPECT_EQ(check.verifiedCode.str(), CodeOf(data));
    // A refused package still gives the code it computed.
    WriteFile(InstallerPath(), WithOverlay(FakePeImage(), PackageOf(data, "0")));
    const PackageCheck refused = ReadSetupPackage(*host_, fields_);
    ASSERT_FALSE(refused.Accepted());
    EXPECT_EQ(refused.verifiedCode.str(), CodeOf(data));
}

// Counts the views taken of an image, and the most bytes they held at once.
struct ViewCounts {
    int64_t views = 0;
    int64_t held = 0;
    int64_t mostHeld = 0;
};

class CountingImage final : public FileImage {
  public:
    CountingImage(std::shared_ptr<FileImage> inner, std::shared_ptr<ViewCounts> counts)
        : inner_(std::move(inner)), counts_(std::move(counts)) {}
    int64_t Size() const override { return inner_->Size(); }
    ByteBlock View(int64_t offset, int32_t count) override {
        auto view = std::make_shared<ByteBlock>(inner_->View(offset, count));
        if (view->empty()) return {};
        ++counts_->views;
        counts_->held += view->size();
        counts_->mostHeld = std::max(counts_->mostHeld, counts_->held);
        const uint8_t* data = view->data();
        const int32_t size = view->size();
        std::shared_ptr<const void> owner(data, [view, counts = counts_](const void*) {
            counts->held -= view->size();
        });
        return ByteBlock::Borrow(std::move(owner), data, size);
    }

  private:
    std::shared_ptr<FileImage> inner_;
    std::shared_ptr<ViewCounts> counts_;
};

// A file of `head`, `zeros` zero bytes and `tail`, without the zeros in memory or on disk.
class HoleImage final : public FileImage {
  public:
    HoleImage(std::string head, int64_t zeros, std::string tail)
        : head_(std::move(head)), zeros_(zeros), tail_(std::move(tail)),
          zeroView_(std::make_shared<std::vector<uint8_t>>(kMaxView)) {}
    int64_t Size() const override {
        return static_cast<int64_t>(head_.size() + tail_.size()) + zeros_;
    }
    ByteBlock View(int64_t offset, int32_t count) override {
        if (offset < 0 || count <= 0 || count > kMaxView || offset > Size() - count) return {};
        const auto headSize = static_cast<int64_t>(head_.size());
        if (offset >= headSize && offset + count <= headSize + zeros_) {
            return ByteBlock::Borrow(zeroView_, zeroView_->data(), count);
        }
        std::vector<uint8_t> bytes(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) bytes[i] = At(offset + i);
        return ByteBlock(std::move(bytes));
    }

  private:
    uint8_t At(int64_t offset) const {
        const auto headSize = static_cast<int64_t>(head_.size());
        if (offset < headSize) return static_cast<uint8_t>(head_[offset]);
        if (offset < headSize + zeros_) return 0;
        return static_cast<uint8_t>(tail_[offset - headSize - zeros_]);
    }
    std::string head_;
    int64_t zeros_;
    std::string tail_;
    std::shared_ptr<std::vector<uint8_t>> zeroView_;
};

// An installer of more than 4 GiB: its size no longer fits the overlay's 32-bit word, which
// keeps the low bits, and the reader sees it through views without ever holding more than
// two of them. Bytes after the package (a signature) leave room for several sizes; the one
// ending in the check section's end tag wins.
TEST_F(PackageReaderTest, ReadsAnInstallerOfMoreThan4GiBThroughBoundedViews) {
    constexpr int64_t kZeros = (int64_t{1} << 32) + (3 << 20) + 12345;
    const std::string payloadHead = "PK\x03\x04 large payload";
    const std::string before = std::string(format::kInstallDataStart) +
                               std::string(format::kFields[format::kPayloadZip].startTag) +
                               payloadHead;
    std::string after = std::string(format::kFields[format::kPayloadZip].endTag);
    for (int field = 1; field < format::kFieldCount; ++field) {
        after += Section(static_cast<format::FieldIndex>(field),
                         field == format::kSoftwareName ? "大软件" : "");
    }
    IntegrityHasher hasher;
    auto hash = [&hasher](std::string_view bytes) {
        hasher.Update({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    };
    hash(std::string_view(before).substr(format::kInstallDataStart.size()));
    const std::string zeros(16 << 20, '\0');
    for (int64_t left = kZeros; left > 0; left -= static_cast<int64_t>(zeros.size())) {
        hash(std::string_view(zeros).substr(0, static_cast<size_t>(std::min<int64_t>(
                                                    left, static_cast<int64_t>(zeros.size())))));
    }
    hash(after);
    const std::string code = hasher.Finish().str();
    after += std::string(format::kInstallDataEnd) + std::string(format::kCheckStart) + code +
             std::string(format::kCheckEnd);
    const int64_t packageSize = static_cast<int64_t>(before.size() + after.size()) + kZeros;
    const std::string head = FakePeImage() + LittleEndian32(format::kOverlayFormatWord) +
                             LittleEndian32(static_cast<uint32_t>(packageSize)) + before;

    NewHost();
    WriteFile(InstallerPath(), "MZ");  // the file the host opens; its bytes come from the hook
    auto counts = std::make_shared<ViewCounts>();
    host_->OnOpenExecutableImage([&, counts](std::shared_ptr<FileImage>) {
        auto image = std::make_shared<HoleImage>(head, kZeros, after + std::string(3000, 'S'));
        return std::make_shared<CountingImage>(std::move(image), counts);
    });
    const PackageCheck check = ReadSetupPackage(*host_, fields_);
    ASSERT_TRUE(check.Accepted());
    ExpectAccepted();
    EXPECT_EQ(check.verifiedCode.str(), code);
    EXPECT_EQ(fields_.SoftwareName.str(), "大软件");
    EXPECT_EQ(fields_.PayloadZip.size(), static_cast<int64_t>(payloadHead.size()) + kZeros);
    EXPECT_EQ(fields_.PayloadZip.offset(), static_cast<int64_t>(head.size() - payloadHead.size()));
    EXPECT_GE(counts->views, packageSize / FileImage::kStreamView);
    EXPECT_LE(counts->mostHeld, 2 * int64_t{FileImage::kStreamView});
    EXPECT_EQ(fields_.PayloadZip.image()->View(fields_.PayloadZip.offset(), 4).view(),
              "PK\x03\x04");
}

}  // namespace
}  // namespace setup
