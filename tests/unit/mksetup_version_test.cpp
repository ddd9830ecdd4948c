// The installer's version resource: `mksetup build` writes the product's names from the
// settings into the stub's resources, read back here from the file as Windows reads them.
// The stub stand-in is linked by the MinGW tools from the stub's own resource script.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <filesystem>
#include <map>
#include <string>

#include "../support/pe_resources.h"
#include "../support/zip_builder.h"
#include "package/overlay.h"
#include "package_test_support.h"

namespace setup {
namespace {

using testing::ReadFile;
using testing::WriteFile;
namespace fs = std::filesystem;

using Strings = std::map<std::string, std::string>;
using Numbers = std::array<uint16_t, 4>;

struct CommandRun {
    int exitCode;
    std::string output;
};

// UTF-8 bytes whatever the compiler's execution character set.
std::string U8(std::u8string_view text) { return {text.begin(), text.end()}; }

std::string Repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

class VersionResourceTest : public testing::TempFolderTest {
  protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        stub_ = ReadFile(VERSION_STUB);
        WriteFile(Path("hello.zip"),
                  testing::BuildZip({testing::TestMember::File("Hello/hello.txt", "hello")}));
    }

    std::string Path(const std::string& name) const { return root_ + "/" + name; }

    CommandRun Run(const std::string& command) {
        const int status = std::system((command + " >" + Path("said") + " 2>&1").c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(Path("said"))};
    }

    // Builds hello-setup.exe from the stand-in stub with these settings after the usual two.
    CommandRun Build(const std::string& settings, const std::string& options = "") {
        WriteFile(Path("settings.toml"),
                  "software_name = \"Hello\"\npayload = \"hello.zip\"\n" + settings);
        return Run(MKSETUP_PATH " build " + Path("settings.toml") + " -o " +
                   Path("hello-setup.exe") + " --stub " VERSION_STUB " " + options);
    }

    // The installer's resources; every check that holds for any built installer is made here:
    // the package still reads, nothing outside the resource section moved, the reserve is
    // gone, the manifest is the stub's, and the image's checksum is right for its bytes.
    testing::PeResources Installer() {
        const std::string installer = ReadFile(Path("hello-setup.exe"));
        std::string error;
        const auto read = testing::ReadPeResources(installer, error);
        EXPECT_TRUE(read) << error;
        if (!read) return {};
        EXPECT_TRUE(FindOverlayPackage(ByteBlock(installer)).has_value());
        const auto stubRead = testing::ReadPeResources(stub_, error);
        const size_t sectionEnd = read->sectionStart + read->sectionSize;
        EXPECT_EQ(stubRead->sectionStart, read->sectionStart);
        EXPECT_EQ(installer.substr(0x400, read->sectionStart - 0x400),
                  stub_.substr(0x400, read->sectionStart - 0x400));
        EXPECT_EQ(installer.substr(sectionEnd, stub_.size() - sectionEnd),
                  stub_.substr(sectionEnd));
        std::map<std::string, std::string> resources;
        for (const auto& resource : read->resources) resources[resource.path] = resource.data;
        EXPECT_EQ(resources.count("10/VERSION_ROOM/1033"), 0u);
        EXPECT_EQ(resources["24/1/1033"], Resource(*stubRead, "24/1/1033"));
        EXPECT_EQ(read->checksum, testing::ComputePeChecksum(installer.substr(0, stub_.size()),
                                                             read->checksumOffset));
        EXPECT_TRUE(read->version.has_value());
        return *read;
    }

    static std::string Resource(const testing::PeResources& read, const std::string& path) {
        for (const auto& resource : read.resources) {
            if (resource.path == path) return resource.data;
        }
        return "(none)";
    }

    std::string stub_;
};

// The stub itself keeps its neutral names and its reserve; its checksum, as the linker wrote
// it, is what the tests' own computation gives (so that check means something below).
TEST_F(VersionResourceTest, StubKeepsNeutralNamesAndItsReserve) {
    std::string error;
    const auto stub = testing::ReadPeResources(stub_, error);
    ASSERT_TRUE(stub) << error;
    ASSERT_TRUE(stub->version);
    EXPECT_EQ(stub->version->strings.at("ProductName"), "setupkit");
    EXPECT_EQ(stub->version->strings.at("FileDescription"), "Self-extracting installer");
    EXPECT_EQ(Resource(*stub, "10/VERSION_ROOM/1033").size(), 4096u);
    EXPECT_NE(stub->checksum, 0u);
    EXPECT_EQ(stub->checksum, testing::ComputePeChecksum(stub_, stub->checksumOffset));
}

struct VersionCase {
    const char* name;
    std::string settings;
    Strings strings;  // exactly the values the StringTable holds
    Numbers fixed;    // file and product version numbers
};

void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.name; }

class VersionTexts : public VersionResourceTest,
                     public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTexts, ReadBackFromTheInstaller) {
    const VersionCase& c = GetParam();
    const CommandRun build = Build(c.settings);
    ASSERT_EQ(build.exitCode, 0) << build.output;
    const testing::PeResources installer = Installer();
    ASSERT_TRUE(installer.version);
    EXPECT_EQ(installer.version->strings, c.strings);
    EXPECT_EQ(installer.version->fileVersion, c.fixed);
    EXPECT_EQ(installer.version->productVersion, c.fixed);
    EXPECT_EQ(installer.version->table, "080404B0");
    EXPECT_EQ(installer.version->translations, std::vector<uint32_t>{0x04B00804});
}

const Strings kFileNames = {{"InternalName", "hello-setup"},
                            {"OriginalFilename", "hello-setup.exe"}};

Strings With(Strings strings) {
    strings.insert(kFileNames.begin(), kFileNames.end());
    return strings;
}

const std::string kLongChinese = Repeat(U8(u8"版"), 256);
const std::string kLongVersion = "1.2.3.4-" + Repeat("x", 248);

INSTANTIATE_TEST_SUITE_P(
    Mksetup, VersionTexts,
    ::testing::Values(
        VersionCase{"Defaults",
                    "",
                    With({{"ProductName", "Hello"}, {"FileDescription", "Hello"}}),
                    {0, 0, 0, 0}},
        VersionCase{"TopLevelSettings",
                    "product_name = \"Hello Suite\"\npublisher = \"Example Ltd\"\n"
                    "version = \"3.2.1.7\"\ndescription = \"Hello Suite Setup\"\n"
                    "copyright = \"(c) 2026 Example Ltd\"\n",
                    With({{"ProductName", "Hello Suite"},
                          {"FileDescription", "Hello Suite Setup"},
                          {"CompanyName", "Example Ltd"},
                          {"FileVersion", "3.2.1.7"},
                          {"ProductVersion", "3.2.1.7"},
                          {"LegalCopyright", "(c) 2026 Example Ltd"}}),
                    {3, 2, 1, 7}},
        // [uninstall]'s texts come before the top-level ones; the description follows the
        // product name when not given.
        VersionCase{"UninstallEntryFirst",
                    "product_name = \"Not This\"\npublisher = \"Nor This\"\nversion = \"9.9\"\n"
                    "[uninstall]\nenabled = true\ndisplay_name = \"Hello Pro\"\n"
                    "publisher = \"Hello Inc\"\nversion = \"2.5.1-beta\"\n",
                    With({{"ProductName", "Hello Pro"},
                          {"FileDescription", "Hello Pro"},
                          {"CompanyName", "Hello Inc"},
                          {"FileVersion", "2.5.1-beta"},
                          {"ProductVersion", "2.5.1-beta"}}),
                    {2, 5, 1, 0}},
        VersionCase{"ChineseAndBeyondCodePage936",
                    U8(u8"product_name = \"示例软件\"\npublisher = \"北京示例科技有限公司\"\n"
                       u8"description = \"示例软件 安装程序 🙂\"\ncopyright = \"© 2026 "
                       u8"示例\"\n"
                       u8"version = \"10.0\"\n"),
                    With({{"ProductName", U8(u8"示例软件")},
                          {"FileDescription", U8(u8"示例软件 安装程序 🙂")},
                          {"CompanyName", U8(u8"北京示例科技有限公司")},
                          {"FileVersion", "10.0"},
                          {"ProductVersion", "10.0"},
                          {"LegalCopyright", U8(u8"© 2026 示例")}}),
                    {10, 0, 0, 0}},
        // Every text at the longest allowed: the stub's reserve holds them all.
        VersionCase{"EveryTextAtItsLongest",
                    "product_name = \"" + kLongChinese + "\"\npublisher = \"" + kLongChinese +
                        "\"\ndescription = \"" + kLongChinese + "\"\ncopyright = \"" +
                        kLongChinese + "\"\nversion = \"" + kLongVersion + "\"\n",
                    With({{"ProductName", kLongChinese},
                          {"FileDescription", kLongChinese},
                          {"CompanyName", kLongChinese},
                          {"FileVersion", kLongVersion},
                          {"ProductVersion", kLongVersion},
                          {"LegalCopyright", kLongChinese}}),
                    {1, 2, 3, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

// The uninstaller an installation places is the installer's image with its record: it
// carries the same names, which the uninstall's consent prompt and Task Manager show.
TEST_F(VersionResourceTest, PlacedUninstallerCarriesTheNames) {
    const CommandRun build =
        Build(U8(u8"description = \"示例软件\"\n[uninstall]\nenabled = true\n"
                 u8"display_name = \"示例软件\"\npublisher = \"示例公司\"\n"));
    ASSERT_EQ(build.exitCode, 0) << build.output;
    const CommandRun install =
        Run(MKSETUP_PATH " install " + Path("hello-setup.exe") + " " + Path("into"));
    ASSERT_EQ(install.exitCode, 0) << install.output;
    std::string error;
    const auto read = testing::ReadPeResources(ReadFile(Path("into/Hello/uninstall.exe")), error);
    ASSERT_TRUE(read && read->version) << error;
    EXPECT_EQ(read->version->strings.at("ProductName"), U8(u8"示例软件"));
    EXPECT_EQ(read->version->strings.at("CompanyName"), U8(u8"示例公司"));
}

struct RefusalCase {
    const char* name;
    std::string settings;
    std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class VersionRefusals : public VersionResourceTest,
                        public ::testing::WithParamInterface<RefusalCase> {};

// One line naming the setting, and no installer.
TEST_P(VersionRefusals, NameTheSetting) {
    const RefusalCase& c = GetParam();
    const CommandRun build = Build(c.settings);
    EXPECT_EQ(build.exitCode, 1) << build.output;
    EXPECT_NE(build.output.find(c.message), std::string::npos) << build.output;
    EXPECT_FALSE(fs::exists(Path("hello-setup.exe")));
}

INSTANTIATE_TEST_SUITE_P(
    Mksetup, VersionRefusals,
    ::testing::Values(
        RefusalCase{"ProductNameOneTooLong", "product_name = \"" + Repeat(U8(u8"版"), 257) + "\"\n",
                    "product_name: 257 characters (UTF-16 units); the installer's version "
                    "resource holds at most 256"},
        RefusalCase{"UninstallNameOneTooLong",
                    "[uninstall]\nenabled = true\ndisplay_name = \"" + Repeat("a", 257) + "\"\n",
                    "uninstall.display_name: 257 characters"},
        // Characters beyond the basic plane take two units each.
        RefusalCase{"DescriptionCountedInUnits",
                    "description = \"" + Repeat(U8(u8"🙂"), 129) + "\"\n",
                    "description: 258 characters (UTF-16 units)"},
        RefusalCase{"VersionNumberTooLarge", "version = \"70000.1\"\n",
                    "version: \"70000.1\" has a number larger than 65535"},
        RefusalCase{"LineBreak", "copyright = \"a\\nb\"\n",
                    "copyright holds a line break; it must be one line"}),
    [](const auto& info) { return std::string(info.param.name); });

// --sign names the program in the signature (what the consent prompt shows), and the signed
// file keeps the version resource.
TEST_F(VersionResourceTest, SignatureCarriesTheDescription) {
    const std::string make =
        "cd " + root_ +
        " && openssl req -x509 -newkey rsa:2048 -days 2 -nodes -subj /CN=mksetup-version-test "
        "-addext extendedKeyUsage=codeSigning -keyout key.pem -out cert.pem";
    ASSERT_EQ(Run(make).exitCode, 0);
    const CommandRun build =
        Build(U8(u8"description = \"示例软件 安装程序\"\n"),
              "--sign --sign-cert " + Path("cert.pem") + " --sign-key " + Path("key.pem"));
    ASSERT_EQ(build.exitCode, 0) << build.output;
    const CommandRun verify =
        Run("osslsigncode verify -CAfile " + Path("cert.pem") + " -in " + Path("hello-setup.exe"));
    EXPECT_EQ(verify.exitCode, 0) << verify.output;
    EXPECT_NE(verify.output.find(U8(u8"Text description: 示例软件 安装程序\n")), std::string::npos)
        << verify.output;
    std::string error;
    const auto read = testing::ReadPeResources(ReadFile(Path("hello-setup.exe")), error);
    ASSERT_TRUE(read && read->version) << error;
    EXPECT_EQ(read->version->strings.at("FileDescription"), U8(u8"示例软件 安装程序"));
}

}  // namespace
}  // namespace setup
