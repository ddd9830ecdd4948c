// mksetup as a user runs it: build from a settings file, inspect the result, and one clear
// line with a non-zero exit for bad settings.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../support/zip_builder.h"
#include "mksetup_test_support.h"

namespace setup {
namespace {

using namespace std::string_literals;
using testing::FakePeImage;
using testing::ReadFile;
using testing::WriteFile;
namespace fs = std::filesystem;

using testing::CommandRun;
using testing::RunMksetup;

// The smallest payload the installer extracts: one file.
const std::string kHelloZip = testing::BuildZip({testing::TestMember::File("hello.txt", "hello")});

class MksetupTest : public testing::TempFolderTest {
  protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        WriteFile(Path("stub.exe"), FakePeImage());
        WriteFile(Path("hello.zip"), kHelloZip);
        WriteFile(Path("hello.ico"), "\0\0\1\0icon"s);
        WriteFile(Path("cover.png"), "\x89PNG\r\n\x1A\npicture"s);
        WriteFile(Path("licence.txt"), "\xEF\xBB\xBF" + Utf8(u8"第一条\n第二条\n"));
    }

    std::string Path(const std::string& name) const { return root_ + "/" + name; }

    CommandRun Mksetup(const std::string& arguments) {
        return RunMksetup(MKSETUP_PATH, arguments, root_);
    }

    CommandRun Build(const std::string& settings) {
        WriteFile(Path("settings.toml"), settings);
        return Mksetup("build " + Path("settings.toml") + " -o " + Path("out/hello-setup.exe") +
                       " --stub " + Path("stub.exe"));
    }

    // Reads the installer with the stub's own reader.
    bool ReadWithReader(const std::string& installer, PackageFields& fields) {
        SimHost host(root_ + "/sim");
        fs::copy_file(installer, root_ + "/sim/C/setup.exe", fs::copy_options::overwrite_existing);
        return ReadSetupPackage(host, fields).Accepted();
    }

    void ExpectNothingWritten() {
        const std::vector<fs::path> left(fs::directory_iterator(Path("out")), {});
        EXPECT_TRUE(left.empty()) << left.front();
    }
};

const std::string kFullSettings = Utf8(
    u8R"(
software_name = "你好"
licence_title = "许可协议·你好"
licence_text_file = "licence.txt"
install_title = "安装你好"
install_text = """欢迎
使用"""
payload = "hello.zip"
icon = "hello.ico"
cover = "cover.png"
run_after_install = "你好\\hello.exe"
processes_to_end = ["hello.exe", "helper.exe"]
error_page = "https://example.com/help"

[desktop_shortcut]
target = "你好\\hello.exe"
name = "你好"
)");

TEST_F(MksetupTest, BuildsAnInstallerThatTheReaderAndInspectRead) {
    fs::create_directory(Path("out"));
    const CommandRun build = Build(kFullSettings);
    ASSERT_EQ(build.exitCode, 0) << build.err;
    EXPECT_EQ(build.err, "");

    // The stub's reader sees the texts in code page 936, line ends as Windows wants them.
    PackageFields fields;
    ASSERT_TRUE(ReadWithReader(Path("out/hello-setup.exe"), fields));
    EXPECT_EQ(fields.PayloadZip.Whole().view(), kHelloZip);
    EXPECT_EQ(fields.SoftwareName.str(), "你好");
    EXPECT_EQ(fields.LicenseTitle.str(), "许可协议·你好");
    EXPECT_EQ(fields.LicenseText.str(), "第一条\r\n第二条\r\n");
    EXPECT_EQ(fields.InstallTitle.str(), "安装你好");
    EXPECT_EQ(fields.InstallText.str(), "欢迎\r\n使用");
    EXPECT_EQ(fields.IconImage.view(), "\0\0\1\0icon"s);
    EXPECT_EQ(fields.CoverImage.view(), "\x89PNG\r\n\x1A\npicture"s);
    EXPECT_EQ(fields.RunAfterInstall.str(), "你好\\hello.exe");
    EXPECT_EQ(fields.ProcessesToEnd.str(), "hello.exe,helper.exe");
    EXPECT_EQ(fields.DesktopShortcut.str(), "你好\\hello.exe|你好");
    EXPECT_EQ(fields.ErrorPageAddress.str(), "https://example.com/help");

    const CommandRun inspect = Mksetup("inspect " + Path("out/hello-setup.exe"));
    ASSERT_EQ(inspect.exitCode, 0) << inspect.err;
    const std::string expectedLines[] = {
        "integrity: ok (",
        "PayloadZip        " + std::to_string(kHelloZip.size()) + " bytes",
        Utf8(u8"LicenseTitle      \"许可协议·你好\""),
        Utf8(u8"LicenseText       \"第一条\\r\\n第二条\\r\\n\""),
        Utf8(u8"SoftwareName      \"你好\""),
        "IconImage         8 bytes",
        "CoverImage        15 bytes",
        "ProcessesToEnd    \"hello.exe,helper.exe\"",
        Utf8(u8"DesktopShortcut   \"你好\\hello.exe|你好\""),
    };
    for (const std::string& line : expectedLines) {
        EXPECT_NE(inspect.out.find(line), std::string::npos) << line << "\n" << inspect.out;
    }
}

// The options reach the package and inspect, and only options other than the defaults add
// the options section: a per-machine package without an uninstall entry, said or not, is byte
// for byte the one without the keys.
TEST_F(MksetupTest, OptionsReachThePackageAndInspect) {
    fs::create_directory(Path("out"));
    struct Case {
        const char* name;
        std::string before;  // top-level keys, before kFullSettings
        std::string after;   // tables, after it
        InstallScope scope;
        UninstallOptions uninstall;
        std::vector<std::string> shown;
        std::vector<std::string> notShown = {};
        StartMenuOptions startMenu = {};
    };
    const Case cases[] = {
        {"nothing said", "", "", InstallScope::Machine, {},
         {"InstallScope      machine", "Uninstall         off"}, {"DisplayName"}},
        {"machine said", "install_scope = \"machine\"\n", "[uninstall]\nenabled = false\n",
         InstallScope::Machine, {}, {"InstallScope      machine", "Uninstall         off"}},
        {"user", "install_scope = \"user\"\n", "", InstallScope::User, {},
         {"InstallScope      user"}},
        {"uninstall entry with defaults", "", "[uninstall]\nenabled = true\n",
         InstallScope::Machine, {true, "", "", "", ""},
         {"Uninstall         on ("},
         {"DisplayName", "Publisher", "DisplayVersion", "DisplayIcon"}},
        {"uninstall entry with its texts", "",
         Utf8(u8"[uninstall]\nenabled = true\ndisplay_name = \"你好 示例软件\"\n"
              u8"publisher = \"示例软件公司\"\nversion = \"1.0.0\"\n"
              u8"icon = \"你好\\\\hello.exe\"\n"),
         InstallScope::Machine,
         {true, "你好 示例软件", "示例软件公司", "1.0.0", "你好\\hello.exe"},
         {"Uninstall         on (", Utf8(u8"DisplayName       \"你好 示例软件\""),
          Utf8(u8"Publisher         \"示例软件公司\""), "DisplayVersion    \"1.0.0\"",
          Utf8(u8"DisplayIcon       \"你好\\hello.exe\"")}},
        {"inline table, one text",
         "install_scope = \"user\"\nuninstall = { enabled = true, version = \"2\" }\n", "",
         InstallScope::User, {true, "", "", "2", ""},
         {"InstallScope      user", "DisplayVersion    \"2\""}, {"DisplayName", "Publisher"}},
        {"Start menu link", "",
         Utf8(u8"[start_menu]\nenabled = true\nfolder = \"你好 工具\"\nname = \"你好\"\n"),
         InstallScope::Machine, {},
         {"StartMenu         on (", Utf8(u8"StartMenuFolder   \"你好 工具\""),
          Utf8(u8"StartMenuName     \"你好\"")},
         {}, {true, "你好 工具", "你好"}},
    };
    std::string withoutKeys;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandRun build = Build(c.before + kFullSettings + c.after);
        ASSERT_EQ(build.exitCode, 0) << build.err;
        const std::string installer = ReadFile(Path("out/hello-setup.exe"));
        PackageFields fields;
        ASSERT_TRUE(ReadWithReader(Path("out/hello-setup.exe"), fields));
        EXPECT_EQ(fields.Options.Scope, c.scope);
        const UninstallOptions& read = fields.Options.Uninstall;
        EXPECT_EQ(read.Enabled, c.uninstall.Enabled);
        EXPECT_EQ(read.DisplayName.str(), c.uninstall.DisplayName.str());
        EXPECT_EQ(read.Publisher.str(), c.uninstall.Publisher.str());
        EXPECT_EQ(read.Version.str(), c.uninstall.Version.str());
        EXPECT_EQ(read.Icon.str(), c.uninstall.Icon.str());
        EXPECT_EQ(fields.Options.StartMenu.Enabled, c.startMenu.Enabled);
        EXPECT_EQ(fields.Options.StartMenu.Folder.str(), c.startMenu.Folder.str());
        EXPECT_EQ(fields.Options.StartMenu.Name.str(), c.startMenu.Name.str());
        const bool defaults = c.scope == InstallScope::Machine && !c.uninstall.Enabled &&
                              !c.startMenu.Enabled;
        const bool hasSection = installer.find(package_format::kOptionsStart) != std::string::npos;
        EXPECT_EQ(hasSection, !defaults);
        if (withoutKeys.empty()) withoutKeys = installer;
        EXPECT_EQ(installer == withoutKeys, defaults);

        const CommandRun inspect = Mksetup("inspect " + Path("out/hello-setup.exe"));
        ASSERT_EQ(inspect.exitCode, 0) << inspect.err;
        for (const std::string& line : c.shown) {
            EXPECT_NE(inspect.out.find("  " + line), std::string::npos)
                << line << "\n" << inspect.out;
        }
        for (const std::string& name : c.notShown) {
            EXPECT_EQ(inspect.out.find("  " + name + " "), std::string::npos)
                << name << "\n" << inspect.out;
        }
    }
}

TEST_F(MksetupTest, TakesTheStubFromTheSettingsWhenNoneIsGiven) {
    fs::create_directory(Path("out"));
    WriteFile(Path("settings.toml"), "payload = \"hello.zip\"\nstub = \"stub.exe\"\n");
    const CommandRun build =
        Mksetup("build " + Path("settings.toml") + " -o " + Path("out/hello-setup.exe"));
    ASSERT_EQ(build.exitCode, 0) << build.err;
    EXPECT_EQ(ReadFile(Path("out/hello-setup.exe")).substr(0, FakePeImage().size()), FakePeImage());
}

TEST_F(MksetupTest, PayloadOnTheCommandLineReplacesTheSettingsPayload) {
    fs::create_directories(Path("out"));
    fs::create_directories(Path("built/App"));
    WriteFile(Path("built/App/app.exe"), "MZ built just now");
    WriteFile(Path("settings.toml"), kFullSettings);
    const CommandRun build =
        Mksetup("build " + Path("settings.toml") + " -o " + Path("out/hello-setup.exe") +
                " --stub " + Path("stub.exe") + " --payload " + Path("built"));
    ASSERT_EQ(build.exitCode, 0) << build.err;
    PackageFields fields;
    ASSERT_TRUE(ReadWithReader(Path("out/hello-setup.exe"), fields));
    EXPECT_NE(fields.PayloadZip.Whole().view(), kHelloZip);
    EXPECT_NE(fields.PayloadZip.Whole().view().find("App/app.exe"), std::string_view::npos);
    EXPECT_EQ(fields.SoftwareName.str(), "你好");  // the rest still comes from the settings

    const CommandRun missing =
        Mksetup("build " + Path("settings.toml") + " -o " + Path("out/other-setup.exe") +
                " --stub " + Path("stub.exe") + " --payload " + Path("nothing-here"));
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_NE(missing.err.find("nothing-here"), std::string::npos) << missing.err;
    EXPECT_FALSE(fs::exists(Path("out/other-setup.exe")));
}

TEST_F(MksetupTest, InspectReportsARefusedInstallerAndFailsInTheInstallersWords) {
    fs::create_directory(Path("out"));
    ASSERT_EQ(Build(kFullSettings).exitCode, 0);
    std::string damaged = ReadFile(Path("out/hello-setup.exe"));
    damaged[FakePeImage().size() + 40] ^= 1;  // inside the install data
    WriteFile(Path("damaged.exe"), damaged);
    WriteFile(Path("empty-payload.exe"),
              testing::WithOverlay(FakePeImage(), testing::PackageOf(testing::Section(
                                                      package_format::kPayloadZip, ""))));

    struct Case {
        std::string file;
        std::string message;
    };
    const Case cases[] = {
        {"damaged.exe", Utf8(u8"安装程序不完整！无法安装，请重新下载！")},
        {"stub.exe", "stub.exe\n" + testing::CodeOf("") + "\n"},
        {"empty-payload.exe",
         Utf8(u8"empty-payload.exe\n\n安装程序已经损坏！无法安装，请重新下载！")},
    };
    for (const Case& c : cases) {
        const CommandRun inspect = Mksetup("inspect " + Path(c.file));
        EXPECT_NE(inspect.exitCode, 0) << c.file;
        // The message box text, its line ends shown as the terminal's.
        std::string shown = inspect.out;
        std::erase(shown, '\r');
        EXPECT_NE(shown.find(c.message), std::string::npos) << shown;
        EXPECT_EQ(std::count(inspect.err.begin(), inspect.err.end(), '\n'), 1) << inspect.err;
    }
}

struct BadSettings {
    const char* name;
    std::string settings;
    std::string errorPart;
};

TEST_F(MksetupTest, AnswersBadSettingsWithOneLineAndNoOutput) {
    using testing::BuildZip;
    using testing::TestMember;
    // A stored member holding a tag: its data begins at byte 35 (30 + "t.txt").
    TestMember tagged = TestMember::File("t.txt", "<软件名称>x</软件名称>");
    tagged.method = 0;
    WriteFile(Path("tagged.zip"), BuildZip({tagged}));
    WriteFile(Path("empty.zip"), "");
    // Payloads the installer would refuse before writing a file.
    TestMember encrypted = TestMember::File("secret.txt", "x");
    encrypted.flags = 1;
    WriteFile(Path("encrypted.zip"), BuildZip({TestMember::File("a.txt", "a"), encrypted}));
    WriteFile(Path("climbing.zip"), BuildZip({TestMember::File("../evil.txt", "x")}));
    WriteFile(Path("truncated.zip"), BuildZip({TestMember::File("a.txt", "a")}).substr(0, 40));
    // Named as the installer reads names (code page 936), shown in UTF-8; control characters
    // meant for the terminal are not passed on.
    WriteFile(Path("forbidden.zip"), BuildZip({TestMember::File("数据/a|b.txt", "x")}));
    WriteFile(Path("escape.zip"), BuildZip({TestMember::File("a\x1B[2Jb.txt", "x")}));
    // Files where the installer places its uninstaller, as Windows would open them.
    WriteFile(Path("uninstaller.zip"), BuildZip({TestMember::File("Demo/Demo.exe", "MZ"),
                                                 TestMember::File("demo/UNINSTALL.EXE", "MZ")}));
    WriteFile(Path("dotted.zip"), BuildZip({TestMember::File("Demo/./uninstall.exe. ", "MZ")}));
    WriteFile(Path("short.zip"), BuildZip({TestMember::File("Demo/UNINST~1.EXE", "MZ")}));
    WriteFile(Path("record.zip"), BuildZip({TestMember::File("Demo/Uninstall.Dat", "forged")}));
    fs::create_directories(Path("folder/Demo"));
    WriteFile(Path("folder/Demo/Uninstall.exe"), "MZ");
    const std::string uninstaller = "software_name = \"Demo\"\n[uninstall]\nenabled = true\n";
    // A cover larger than the installer reads of anything but the payload (sparse).
    WriteFile(Path("huge.bmp"), "BM");
    fs::resize_file(Path("huge.bmp"), (64 << 20) + 1);
    const BadSettings cases[] = {
        {"missing payload file", "payload = \"nothere.zip\"", "payload: cannot open"},
        {"missing icon file", "payload = \"hello.zip\"\nicon = \"nothere.ico\"",
         "icon: cannot open"},
        {"missing licence file", "payload = \"hello.zip\"\nlicence_text_file = \"no.txt\"",
         "licence_text_file: cannot read"},
        {"no payload key", "software_name = \"x\"", "payload is missing"},
        {"unknown key", "payload = \"hello.zip\"\nsoftware_nmae = \"x\"",
         ":2: unknown key \"software_nmae\""},
        {"unknown shortcut key", "payload = \"hello.zip\"\n[desktop_shortcut]\nicon = \"x\"",
         "unknown key \"desktop_shortcut.icon\""},
        {"wrong type", "payload = \"hello.zip\"\nprocesses_to_end = \"a.exe\"",
         "processes_to_end must be an array of strings"},
        {"text not in code page 936", Utf8(u8"payload = \"hello.zip\"\ninstall_title = \"安装 😀\""),
         "install_title: the character"},
        {"zero character", "payload = \"hello.zip\"\nsoftware_name = \"a\\u0000b\"",
         "software_name: holds a zero character"},
        {"tag inside the payload", "payload = \"tagged.zip\"", "payload: byte 35 begins"},
        {"encrypted member", "payload = \"encrypted.zip\"",
         "encrypted.zip: the installer would refuse it: member 1 (secret.txt): encrypted"},
        {"name out of the folder", "payload = \"climbing.zip\"",
         "the installer would refuse it: member 0 (../evil.txt): name climbs out with \"..\""},
        {"no directory", "payload = \"truncated.zip\"", "the installer would refuse it: the"},
        {"forbidden character", "payload = \"forbidden.zip\"",
         Utf8(u8"member 0 (数据/a|b.txt): name has a character Windows forbids")},
        {"control character", "payload = \"escape.zip\"", "member 0 (a?[2Jb.txt): name has a"},
        {"empty payload", "payload = \"empty.zip\"", "payload:"},
        {"a member at the uninstaller's place", "payload = \"uninstaller.zip\"\n" + uninstaller,
         "uninstaller.zip: member 1 (demo/UNINSTALL.EXE) lies where the installer places its "
         "uninstaller ([uninstall] enabled = true)"},
        {"the uninstaller's place with dots", "payload = \"dotted.zip\"\n" + uninstaller,
         "member 0 (Demo/./uninstall.exe. ) lies where"},
        {"the uninstaller's short name", "payload = \"short.zip\"\n" + uninstaller,
         "member 0 (Demo/UNINST~1.EXE) lies where"},
        {"a member at the uninstaller's record", "payload = \"record.zip\"\n" + uninstaller,
         "member 0 (Demo/Uninstall.Dat) lies where"},
        {"a file at the uninstaller's place", "payload = \"folder\"\n" + uninstaller,
         "folder/Demo/Uninstall.exe lies where the installer places its uninstaller"},
        {"cover past 64 MB", "payload = \"hello.zip\"\ncover = \"huge.bmp\"",
         "cover: 67108865 bytes; the installer reads at most 67108864"},
        {"not TOML", "payload = ", "settings.toml:1"},
        {"scope not a choice", "payload = \"hello.zip\"\ninstall_scope = \"users\"",
         ":2: install_scope must be \"machine\""},
        {"scope in other letters", "payload = \"hello.zip\"\ninstall_scope = \"User\"",
         "install_scope must be"},
        {"scope not a string", "payload = \"hello.zip\"\ninstall_scope = 1",
         "install_scope must be"},
        {"uninstall text without enabled",
         "payload = \"hello.zip\"\n[uninstall]\npublisher = \"Me\"",
         ":3: uninstall.publisher is given, but uninstall.enabled is not true: set enabled = "
         "true in [uninstall]"},
        {"uninstall text with enabled false",
         "payload = \"hello.zip\"\n[uninstall]\nenabled = false\nversion = \"1\"",
         ":4: uninstall.version is given, but uninstall.enabled is not true"},
        {"uninstall unknown key",
         "payload = \"hello.zip\"\n[uninstall]\nenabled = true\nname = \"x\"",
         ":4: unknown key \"uninstall.name\""},
        {"uninstall enabled not a bool", "payload = \"hello.zip\"\n[uninstall]\nenabled = 1",
         ":3: uninstall.enabled must be true or false"},
        {"uninstall text not a string",
         "payload = \"hello.zip\"\n[uninstall]\nenabled = true\nversion = 1.0",
         ":4: uninstall.version must be a string"},
        {"uninstall not a table", "payload = \"hello.zip\"\nuninstall = true",
         ":2: uninstall must be a table"},
        {"uninstall text with a line break",
         "payload = \"hello.zip\"\n[uninstall]\nenabled = true\ndisplay_name = \"a\\nb\"",
         ":4: uninstall.display_name holds a line break"},
        {"uninstall text not in code page 936",
         Utf8(u8"payload = \"hello.zip\"\n[uninstall]\nenabled = true\npublisher = \"😀\""),
         "uninstall.publisher: the character"},
        {"Start menu names without enabled",
         "payload = \"hello.zip\"\n[start_menu]\nname = \"Hello\"",
         ":3: start_menu.name is given, but start_menu.enabled is not true: set enabled = true "
         "in [start_menu]"},
        {"Start menu folder with a separator",
         "payload = \"hello.zip\"\n[start_menu]\nenabled = true\nfolder = \"A\\\\B\"",
         ":4: start_menu.folder holds a path separator"},
        {"Start menu folder climbing", "payload = \"hello.zip\"\n[start_menu]\nenabled = true\nfolder = \"..\"",
         ":4: start_menu.folder ends in a dot"},
        {"Start menu name with a forbidden character",
         "payload = \"hello.zip\"\n[start_menu]\nenabled = true\nname = \"a:b\"",
         ":4: start_menu.name holds \":\""},
        {"Start menu name of a device",
         "payload = \"hello.zip\"\n[start_menu]\nenabled = true\nname = \"com1.txt\"",
         ":4: start_menu.name is the name of a device"},
        {"Start menu name with a line break",
         "payload = \"hello.zip\"\n[start_menu]\nenabled = true\nname = \"a\\nb\"",
         ":4: start_menu.name holds a control character"},
        {"Start menu unknown key",
         "payload = \"hello.zip\"\n[start_menu]\nenabled = true\nicon = \"x\"",
         ":4: unknown key \"start_menu.icon\""},
        {"Start menu name not in code page 936",
         Utf8(u8"payload = \"hello.zip\"\n[start_menu]\nenabled = true\nname = \"😀\""),
         "start_menu.name: the character"},
        {"uninstall text holding a tag",
         Utf8(u8"payload = \"hello.zip\"\n[uninstall]\nenabled = true\nversion = \"1</安装选项>\""),
         "uninstall.version: byte 1 begins"},
    };
    for (const BadSettings& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Path("out"));
        fs::create_directory(Path("out"));
        const CommandRun build = Build(c.settings);
        EXPECT_NE(build.exitCode, 0);
        EXPECT_EQ(build.out, "");
        EXPECT_EQ(std::count(build.err.begin(), build.err.end(), '\n'), 1) << build.err;
        EXPECT_EQ(build.err.rfind("mksetup: ", 0), 0u) << build.err;
        EXPECT_NE(build.err.find(c.errorPart), std::string::npos) << build.err;
        ExpectNothingWritten();
    }
}

// A stub unfit for an installer is named by its path, one that cannot be read comes with how
// to give another, and a file that cannot be written is reported in the system's words with
// no stub named.
TEST_F(MksetupTest, OnlyAStubsFailureNamesTheStub) {
    WriteFile(Path("trailing.exe"), FakePeImage() + "extra");
    WriteFile(Path("not-pe.exe"), "MZ but nothing else");
    struct Case {
        const char* name;
        std::string stub;
        std::string output;
        std::string line;  // after "mksetup: "
    };
    const Case cases[] = {
        {"bytes after the last section", Path("trailing.exe"), Path("out/a.exe"),
         Path("trailing.exe") +
             ": the stub has 5 bytes after its last section (symbols, a package or a "
             "signature): use a stripped, unsigned stub"},
        {"no PE image", Path("not-pe.exe"), Path("out/a.exe"),
         Path("not-pe.exe") + ": the stub's resources cannot be rewritten: not a PE image"},
        {"no such stub", Path("missing.exe"), Path("out/a.exe"),
         "stub: cannot open " + Path("missing.exe") +
             ": No such file or directory (give it with --stub)"},
        {"no such output folder", Path("stub.exe"), Path("gone/a.exe"),
         "cannot write " + Path("gone/a.exe") + ".partial: No such file or directory"},
    };
    WriteFile(Path("settings.toml"), "payload = \"hello.zip\"\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Path("out"));
        fs::create_directory(Path("out"));
        const CommandRun build =
            Mksetup("build " + Path("settings.toml") + " -o " + c.output + " --stub " + c.stub);
        EXPECT_EQ(build.exitCode, 1);
        EXPECT_EQ(build.err, "mksetup: " + c.line + "\n");
        ExpectNothingWritten();
    }
}

TEST_F(MksetupTest, AnUninstallerOfThePayloadsOwnIsRefusedOnlyWhereTheInstallerPlacesOne) {
    using testing::BuildZip;
    using testing::TestMember;
    WriteFile(Path("uninstaller.zip"), BuildZip({TestMember::File("Demo/uninstall.exe", "MZ")}));
    WriteFile(Path("nearby.zip"), BuildZip({TestMember::File("Demo/bin/uninstall.exe", "MZ"),
                                            TestMember::File("Demo/uninstall.exe.txt", "x"),
                                            TestMember::File("Other/uninstall.exe", "MZ")}));
    fs::create_directories(Path("out"));
    // Without an uninstaller of the installer's, the payload's own is just a file.
    EXPECT_EQ(Build("software_name = \"Demo\"\npayload = \"uninstaller.zip\"\n").exitCode, 0);
    const CommandRun nearby = Build(
        "software_name = \"Demo\"\npayload = \"nearby.zip\"\n[uninstall]\nenabled = true\n");
    EXPECT_EQ(nearby.exitCode, 0) << nearby.err;
    const CommandRun refused = Build(
        "software_name = \"Demo\"\npayload = \"uninstaller.zip\"\n[uninstall]\nenabled = true\n");
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.err.find("member 0 (Demo/uninstall.exe) lies where"), std::string::npos)
        << refused.err;
}

TEST_F(MksetupTest, NamesTheCharacterThatCodePage936Lacks) {
    fs::create_directory(Path("out"));
    const CommandRun build = Build(Utf8(u8"payload = \"hello.zip\"\nsoftware_name = \"Aé😀\""));
    EXPECT_NE(build.exitCode, 0);
    // (Outside the macro, whose text of the condition is a code page 936 string.)
    const std::string expected = Utf8(u8"the character 😀 (U+1F600) at character 3");
    EXPECT_NE(build.err.find(expected), std::string::npos) << build.err;
}

}  // namespace
}  // namespace setup
