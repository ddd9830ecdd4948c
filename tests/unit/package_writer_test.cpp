#include "package/package_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "package_test_support.h"

namespace setup {
namespace {

using namespace std::string_literals;
using testing::FakePeImage;
using testing::ReadFile;
using testing::WithOverlay;
namespace format = package_format;

PackageFields SampleFields() {
    PackageFields fields;
    fields.PayloadZip = ByteBlock("PK\x03\x04\0\0<zip>\0data"s);
    fields.LicenseTitle = "软件许可";
    fields.LicenseText = "第一条\r\n第二条";
    fields.InstallTitle = "安装向导";
    fields.InstallText = "欢迎";
    fields.IconImage = ByteBlock("\0\0\x01\0icon"s);
    fields.CoverImage = ByteBlock("\x89PNG\r\n\x1a\n\0cover"s);
    fields.RunAfterInstall = "bin\\hello.exe";
    fields.ProcessesToEnd = "hello.exe,helper.exe";
    fields.DesktopShortcut = "bin\\hello.exe|你好|问候程序";
    fields.SoftwareName = "你好软件";
    fields.ErrorPageAddress = "https://example.com/help";
    return fields;
}

bool SameFields(const PackageFields& a, const PackageFields& b) {
    return a.PayloadZip.Whole().view() == b.PayloadZip.Whole().view() &&
           a.LicenseTitle == b.LicenseTitle && a.LicenseText == b.LicenseText &&
           a.InstallTitle == b.InstallTitle && a.InstallText == b.InstallText &&
           a.IconImage.view() == b.IconImage.view() && a.CoverImage.view() == b.CoverImage.view() &&
           a.RunAfterInstall == b.RunAfterInstall && a.ProcessesToEnd == b.ProcessesToEnd &&
           a.DesktopShortcut == b.DesktopShortcut && a.SoftwareName == b.SoftwareName &&
           a.ErrorPageAddress == b.ErrorPageAddress && a.Options.Scope == b.Options.Scope &&
           a.Options.Uninstall.Enabled == b.Options.Uninstall.Enabled &&
           a.Options.Uninstall.DisplayName == b.Options.Uninstall.DisplayName &&
           a.Options.Uninstall.Publisher == b.Options.Uninstall.Publisher &&
           a.Options.Uninstall.Version == b.Options.Uninstall.Version &&
           a.Options.Uninstall.Icon == b.Options.Uninstall.Icon &&
           a.Options.StartMenu.Enabled == b.Options.StartMenu.Enabled &&
           a.Options.StartMenu.Folder == b.Options.StartMenu.Folder &&
           a.Options.StartMenu.Name == b.Options.StartMenu.Name;
}

class PackageWriterTest : public testing::PackageReaderFixture {
  protected:
    // Writes the installer for a fresh host; the error is kept.
    bool Write(const PackageFields& fields, const std::string& stub = FakePeImage()) {
        NewHost();
        return WriteInstaller(ByteBlock(stub), fields, InstallerPath(), error_);
    }
    bool ReadBack() { return ReadSetupPackage(*host_, fields_).Accepted(); }

    // Nothing in the output folder: neither the installer nor a temporary file.
    void ExpectNoOutput() {
        const auto folder = std::filesystem::path(InstallerPath()).parent_path();
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            ADD_FAILURE() << "left behind: " << entry.path();
        }
    }

    std::string error_;
};

TEST_F(PackageWriterTest, WritesStubAndPackageThatTheReaderReadsBack) {
    const PackageFields fields = SampleFields();
    ASSERT_TRUE(Write(fields)) << error_;
    EXPECT_EQ(ReadFile(InstallerPath()), WithOverlay(FakePeImage(), BuildPackage(fields).view()));
    ASSERT_TRUE(ReadBack());
    ExpectAccepted();
    EXPECT_TRUE(SameFields(fields_, fields));
    EXPECT_FALSE(std::filesystem::exists(InstallerPath() + ".partial"));
}

TEST_F(PackageWriterTest, ReplacesAnExistingFile) {
    NewHost();
    testing::WriteFile(InstallerPath(), "an older installer, longer than nothing");
    ASSERT_TRUE(Write(SampleFields())) << error_;
    ASSERT_TRUE(ReadBack());
}

TEST_F(PackageWriterTest, LeavesTheEmptyPageTextsEmptyForTheReaderToDefault) {
    PackageFields fields;
    fields.PayloadZip = ByteBlock(std::string_view("PK\x05\x06"));
    ASSERT_TRUE(Write(fields)) << error_;
    ASSERT_TRUE(ReadBack());
    EXPECT_EQ(fields_.LicenseTitle.str(), "许可协议");
    EXPECT_EQ(fields_.InstallText.str(), "欢迎软件安装使用本软件");
    EXPECT_TRUE(fields_.SoftwareName.empty());
}

// Options travel in their own section after the twelfth field, written only when one differs
// from its default: a package with the defaults is byte for byte the twelve sections alone.
TEST_F(PackageWriterTest, WritesTheOptionsSectionOnlyForOptionsOtherThanTheDefaults) {
    PackageFields fields = SampleFields();
    // The twelve sections, made by hand in stored order.
    const std::string contents[format::kFieldCount] = {
        std::string(fields.PayloadZip.Whole().view()),
        fields.LicenseTitle.str(),
        fields.LicenseText.str(),
        fields.InstallTitle.str(),
        fields.InstallText.str(),
        std::string(fields.IconImage.view()),
        std::string(fields.CoverImage.view()),
        fields.RunAfterInstall.str(),
        fields.ProcessesToEnd.str(),
        fields.DesktopShortcut.str(),
        fields.SoftwareName.str(),
        fields.ErrorPageAddress.str()};
    std::string twelve;
    for (int field = 0; field < format::kFieldCount; ++field) {
        twelve += testing::Section(static_cast<format::FieldIndex>(field), contents[field]);
    }
    EXPECT_EQ(std::string(BuildPackage(fields).view()), testing::PackageOf(twelve));

    // Each option differing from its default is a line, in the table's order whatever order
    // they were set in; the others are left out.
    struct Case {
        const char* name;
        PackageOptions options;
        std::string section;  // tags included
    };
    const auto uninstall = [](UninstallOptions u) {
        PackageOptions options;
        options.Uninstall = std::move(u);
        return options;
    };
    const auto startMenu = [](StartMenuOptions m) {
        PackageOptions options;
        options.StartMenu = std::move(m);
        return options;
    };
    PackageOptions everything =
        uninstall({true, "你好 示例软件", "示例公司", "1.0.0", "bin\\a.exe"});
    everything.Scope = InstallScope::User;
    const Case cases[] = {
        {"per-user", {InstallScope::User, {}, {}}, "<安装选项>scope=user</安装选项>"},
        {"uninstall entry alone", uninstall({true, "", "", "", ""}),
         "<安装选项>uninstall=1</安装选项>"},
        {"every option", everything,
         "<安装选项>scope=user\r\nuninstall=1\r\nuninstall_display_name=你好 示例软件\r\n"
         "uninstall_publisher=示例公司\r\nuninstall_version=1.0.0\r\n"
         "uninstall_icon=bin\\a.exe</安装选项>"},
        {"some texts, '=' kept in a value", uninstall({true, "", "A=B", "", "i.ico"}),
         "<安装选项>uninstall=1\r\nuninstall_publisher=A=B\r\nuninstall_icon=i.ico</安装选项>"},
        {"Start menu link", startMenu({true, "你好 工具", "你好"}),
         "<安装选项>start_menu=1\r\nstart_menu_folder=你好 工具\r\nstart_menu_name=你好</安装选项>"},
        {"Start menu link with its defaults", startMenu({true, "", ""}),
         "<安装选项>start_menu=1</安装选项>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fields.Options = c.options;
        EXPECT_EQ(std::string(BuildPackage(fields).view()), testing::PackageOf(twelve + c.section));
        ASSERT_TRUE(Write(fields)) << error_;
        fields_ = PackageFields();
        ASSERT_TRUE(ReadBack());
        ExpectAccepted();
        EXPECT_TRUE(SameFields(fields_, fields));
    }
}

struct CollisionCase {
    const char* name;
    format::FieldIndex field;  // where the tag is put
    std::string tag;
    std::string_view expectedTag;
    bool breaksReading;  // whether the reader would cut a wrong field
};

// A tag inside a content before the tag's own place is refused. Most would make the reader
// cut a wrong field; an end tag before its start tag is harmless to the reader, which
// looks for end tags only after their start tags, but the format forbids it all the same.
TEST_F(PackageWriterTest, RefusesATagBeforeItsOwnPlace) {
    const CollisionCase cases[] = {
        {"later start tag in the payload", format::kPayloadZip, "<软件名称>",
         format::kFields[format::kSoftwareName].startTag, true},
        {"own end tag in the payload", format::kPayloadZip, "</安装程序文件>",
         format::kFields[format::kPayloadZip].endTag, true},
        {"install-data end tag in the icon", format::kIconImage, "</安装数据>",
         format::kInstallDataEnd, true},
        {"check start tag in the cover", format::kCoverImage, "<完整性校验>", format::kCheckStart,
         true},
        {"check end tag in the cover", format::kCoverImage, "</完整性校验>", format::kCheckEnd,
         false},
        {"later end tag in a text", format::kLicenseText, "</安装出错打开指定网页>",
         format::kFields[format::kErrorPageAddress].endTag, false},
        // The options' tags count even in a package without options: the reader looks for
        // them in every package, and would take these for the package's own.
        {"options section in a text", format::kLicenseText, "<安装选项>scope=user</安装选项>",
         format::kOptionsStart, true},
        {"options end tag in the payload", format::kPayloadZip, "</安装选项>", format::kOptionsEnd,
         false},
    };
    for (const CollisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        PackageFields fields = SampleFields();
        const std::string prefix = "head\0<"s;  // a stray '<' before the tag
        if (c.field == format::kPayloadZip) fields.PayloadZip = ByteBlock(prefix + c.tag + "tail");
        if (c.field == format::kIconImage) fields.IconImage = ByteBlock(prefix + c.tag + "tail");
        if (c.field == format::kCoverImage) fields.CoverImage = ByteBlock(prefix + c.tag + "tail");
        if (c.field == format::kLicenseText) fields.LicenseText = Text("head<" + c.tag + "tail");
        const size_t offset = c.field == format::kLicenseText ? 5 : prefix.size();

        const auto collision = FindTagCollision(fields);
        ASSERT_TRUE(collision.has_value());
        EXPECT_EQ(collision->field, c.field);
        EXPECT_EQ(collision->tag, c.expectedTag);
        EXPECT_EQ(collision->offset, static_cast<int64_t>(offset));

        EXPECT_FALSE(Write(fields));
        EXPECT_EQ(error_, DescribeTagCollision(*collision));
        EXPECT_NE(error_.find(format::kFields[c.field].member), std::string::npos) << error_;
        EXPECT_NE(error_.find(std::to_string(offset)), std::string::npos) << error_;
        ExpectNoOutput();

        // Written anyway, the package would not give back what was put in.
        testing::WriteFile(InstallerPath(),
                           WithOverlay(FakePeImage(), BuildPackage(fields).view()));
        fields_ = PackageFields();
        EXPECT_EQ(!(ReadBack() && SameFields(fields_, fields)), c.breaksReading);
        std::filesystem::remove(InstallerPath());
    }
}

// The mirror cases: tags whose own place lies before the content are harmless, since every
// search has passed them already.
TEST_F(PackageWriterTest, AcceptsTagsAfterTheirOwnPlace) {
    const std::pair<format::FieldIndex, std::string> cases[] = {
        {format::kPayloadZip, "<安装数据>"},
        {format::kPayloadZip, "<安装程序文件>"},
        {format::kCoverImage, "<软件图标></软件图标></许可协议标题>"},
        {format::kSoftwareName, "<安装后运行></创建桌面快捷方式>"},
        {format::kErrorPageAddress, "<软件名称></软件名称><安装出错打开指定网页>"},
    };
    for (const auto& [field, tags] : cases) {
        SCOPED_TRACE(tags);
        PackageFields fields = SampleFields();
        if (field == format::kPayloadZip) fields.PayloadZip = ByteBlock("PK" + tags);
        if (field == format::kCoverImage) fields.CoverImage = ByteBlock("GIF" + tags);
        if (field == format::kSoftwareName) fields.SoftwareName = Text("名" + tags);
        if (field == format::kErrorPageAddress) fields.ErrorPageAddress = Text("http" + tags);
        EXPECT_FALSE(FindTagCollision(fields).has_value());
        ASSERT_TRUE(Write(fields)) << error_;
        ASSERT_TRUE(ReadBack());
        EXPECT_TRUE(SameFields(fields_, fields));
    }
}

TEST_F(PackageWriterTest, RefusesWhatTheInstallerCouldNotUse) {
    PackageFields noPayload = SampleFields();
    noPayload.PayloadZip = ByteBlock();
    struct Case {
        const char* name;
        PackageFields fields;
        std::string stub;
        const char* errorPart;
    };
    // A line break in an option's value would end its line early and make the rest a line
    // of its own: "x\r\nscope=user" would turn a per-machine package per-user.
    const auto withOption = [](void (*set)(UninstallOptions&)) {
        PackageFields fields = SampleFields();
        fields.Options.Uninstall.Enabled = true;
        set(fields.Options.Uninstall);
        return fields;
    };
    const std::string stub = FakePeImage();
    const Case cases[] = {
        {"empty payload", noPayload, stub, "payload is empty"},
        {"option value with CR LF",
         withOption([](UninstallOptions& u) { u.DisplayName = "x\r\nscope=user"; }), stub,
         "the value of uninstall_display_name holds a line break"},
        {"option value with LF", withOption([](UninstallOptions& u) { u.Publisher = "A\nB"; }),
         stub, "the value of uninstall_publisher holds a line break"},
        {"option value with CR", withOption([](UninstallOptions& u) { u.Icon = "a.exe\r"; }), stub,
         "the value of uninstall_icon holds a line break"},
        {"stub not a PE image", SampleFields(), "MZ but nothing else", "not a PE image"},
        {"stub with a symbol table or package", SampleFields(),
         WithOverlay(stub, BuildPackage(SampleFields()).view()), "bytes after its last section"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Write(c.fields, c.stub));
        EXPECT_NE(error_.find(c.errorPart), std::string::npos) << error_;
        ExpectNoOutput();
    }
}

// A solid payload's index is the last section of the install data, and its tags may occur
// nowhere before it, options or no options.
TEST_F(PackageWriterTest, WritesTheFileListLastAndKeepsItsTagsOutOfEarlierContent) {
    PackageFields fields = SampleFields();
    fields.FileList = ByteBlock(std::string_view("D\t0\t0\t0\tbin\r\nF\t5\t0\t1\tbin\\a.exe"));
    const std::string package(BuildPackage(fields).view());
    const std::string section = std::string(format::kFileListStart) +
                                "D\t0\t0\t0\tbin\r\nF\t5\t0\t1\tbin\\a.exe" +
                                std::string(format::kFileListEnd) +
                                std::string(format::kInstallDataEnd);
    EXPECT_NE(package.find(section), std::string::npos);
    EXPECT_FALSE(FindTagCollision(fields).has_value());

    const std::pair<std::string_view, int> cases[] = {
        {format::kFileListStart, format::kPayloadZip},
        {format::kFileListEnd, format::kPayloadZip},
        {format::kFileListStart, format::kLicenseText},
    };
    for (const auto& [tag, field] : cases) {
        SCOPED_TRACE(std::string(tag) + " in field " + std::to_string(field));
        PackageFields holding = fields;
        if (field == format::kPayloadZip) holding.PayloadZip = ByteBlock("\xFD" "7zXZ" + std::string(tag));
        if (field == format::kLicenseText) holding.LicenseText = Text("licence" + std::string(tag));
        const auto collision = FindTagCollision(holding);
        ASSERT_TRUE(collision.has_value());
        EXPECT_EQ(collision->tag, tag);
        EXPECT_EQ(collision->field, field);
        EXPECT_NE(DescribeTagCollision(*collision).find("file list section"), std::string::npos);
    }
}

TEST_F(PackageWriterTest, ReportsAnUnwritableOutput) {
    std::string error;
    EXPECT_FALSE(WriteInstaller(ByteBlock(FakePeImage()), SampleFields(),
                                root_ + "/no/such/folder/setup.exe", error));
    EXPECT_NE(error.find("cannot write " + root_ + "/no/such/folder/setup.exe"), std::string::npos)
        << error;
}

}  // namespace
}  // namespace setup
