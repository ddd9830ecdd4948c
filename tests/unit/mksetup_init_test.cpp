// `mksetup init`: a commented settings file and a payload folder holding the software's own,
// empty, folder, which `mksetup build` takes as they are; every setting the reader knows is in the
// file, with what it does and its default, and its example values build too; an existing settings
// file is never overwritten.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fake_pe_image.h"
#include "mksetup_test_support.h"

namespace setup {
namespace {

using namespace std::string_literals;
using testing::CommandRun;
using testing::ReadFile;
using testing::WriteFile;
namespace fs = std::filesystem;

class MksetupInitTest : public testing::TempFolderTest {
  protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        WriteFile(Path("stub.exe"), testing::FakePeImage());
    }
    std::string Path(const std::string& name) const { return root_ + "/" + name; }

    // mksetup started in the folder `cwd` (below the test's folder).
    CommandRun Run(const std::string& cwd, const std::string& arguments) {
        fs::create_directories(Path(cwd));
        return testing::RunMksetup(MKSETUP_PATH, arguments, root_, "cd '" + Path(cwd) + "' &&");
    }
};

struct InitCase {
    const char* name;
    std::string cwd;       // where mksetup runs, below the test's folder
    std::string argument;  // init's folder; none when empty
    std::string folder;    // where the files land, below the test's folder
    std::string softwareName;
};

void PrintTo(const InitCase& c, std::ostream* out) { *out << c.name; }

const InitCase kInitCases[] = {
    {"CurrentFolder", "My App", "", "My App", "My App"},
    {"NewNestedFolder", "work", "new/Deeper_1.0", "work/new/Deeper_1.0", "Deeper_1.0"},
    {"FolderEndingInSlash", "work", "Tool/", "work/Tool", "Tool"},
    {"NameNeedingQuotes", "work", Utf8(u8"'项目 \"x\"'"), Utf8(u8"work/项目 \"x\""), "MySoftware"},
};

class MksetupInitThenBuild : public MksetupInitTest,
                             public ::testing::WithParamInterface<InitCase> {};

// What init writes builds at once, named after the folder where that is a plain name.
TEST_P(MksetupInitThenBuild, WritesSettingsThatBuildAsTheyAre) {
    const InitCase& c = GetParam();
    const CommandRun init = Run(c.cwd, "init " + c.argument);
    ASSERT_EQ(init.exitCode, 0) << init.err;
    const std::string folder = Path(c.folder);
    EXPECT_TRUE(fs::is_regular_file(folder + "/setup.toml"));
    // The software's own folder, empty: the installer extracts the payload into Program Files.
    const std::vector<fs::path> payload(fs::directory_iterator(folder + "/payload"), {});
    ASSERT_EQ(payload.size(), 1u);
    EXPECT_EQ(payload[0].filename(), c.softwareName);
    EXPECT_TRUE(fs::is_directory(payload[0]));
    EXPECT_TRUE(fs::is_empty(payload[0]));
    EXPECT_NE(ReadFile(folder + "/setup.toml").find("software_name = \"" + c.softwareName + "\"\n"),
              std::string::npos);

    const CommandRun build = Run(c.folder, "build setup.toml --stub " + Path("stub.exe"));
    ASSERT_EQ(build.exitCode, 0) << build.err;
    const std::string installer = folder + "/" + c.softwareName + "-setup.exe";
    ASSERT_TRUE(fs::exists(installer)) << build.out;
    const CommandRun inspect = Run(c.folder, "inspect '" + installer + "'");
    ASSERT_EQ(inspect.exitCode, 0) << inspect.out << inspect.err;
    EXPECT_NE(inspect.out.find("  SoftwareName      \"" + c.softwareName + "\"\n"),
              std::string::npos)
        << inspect.out;
    EXPECT_NE(inspect.out.find("integrity: ok"), std::string::npos) << inspect.out;
}

INSTANTIATE_TEST_SUITE_P(Folders, MksetupInitThenBuild, ::testing::ValuesIn(kInitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A settings file already there, or a link by that name, stays as it was: one line, exit 1,
// and no payload folder made.
TEST_F(MksetupInitTest, RefusesToOverwriteSettings) {
    fs::create_directories(Path("file"));
    WriteFile(Path("file/setup.toml"), "software_name = \"Mine\"\n");
    fs::create_directories(Path("link"));
    fs::create_symlink(Path("elsewhere.toml"), Path("link/setup.toml"));
    for (const std::string folder : {"file", "link"}) {
        const CommandRun init = Run(".", "init " + folder);
        EXPECT_EQ(init.exitCode, 1) << folder;
        EXPECT_EQ(init.err, "mksetup: " + folder +
                                "/setup.toml exists already; init leaves it as it is (remove it, "
                                "or choose another folder)\n");
        EXPECT_FALSE(fs::exists(Path(folder + "/payload"))) << folder;
    }
    EXPECT_EQ(ReadFile(Path("file/setup.toml")), "software_name = \"Mine\"\n");
    EXPECT_FALSE(fs::exists(Path("elsewhere.toml")));
}

// The keys the settings reader takes, read from its source: a key added there and not to
// init's file fails here.
std::vector<std::string> ReaderKeys() {
    const std::string source = ReadFile(MKSETUP_SOURCE_DIR "/tools/mksetup/building/settings.cpp");
    std::vector<std::string> keys;
    const std::regex key(R"re(\{"([a-z_]+)", [A-Z][A-Za-z]*\()re");  // {"key", Handler(
    const std::regex part(R"re(\{"([a-z_]+)", &shortcut\.)re");
    for (const std::regex* pattern : {&key, &part}) {
        for (auto m = std::sregex_iterator(source.begin(), source.end(), *pattern);
             m != std::sregex_iterator(); ++m) {
            keys.push_back((*m)[1]);
        }
    }
    return keys;
}

// Every key is in the file, set or commented out, in a paragraph whose comment names its
// default or says it is required.
TEST_F(MksetupInitTest, EverySettingIsThereWithItsDefault) {
    ASSERT_EQ(Run(".", "init").exitCode, 0);
    const std::string settings = ReadFile(Path("setup.toml"));
    std::vector<std::string> paragraphs;
    for (size_t at = 0; at < settings.size();) {
        const size_t end = std::min(settings.find("\n\n", at), settings.size());
        paragraphs.push_back(settings.substr(at, end - at));
        at = end + 2;
    }
    const std::vector<std::string> keys = ReaderKeys();
    ASSERT_GE(keys.size(), 25u) << "the reader's keys were not found in settings.cpp";
    for (const std::string& key : keys) {
        const std::regex line("(^|\n)(# )?(" + key + " = |\\[" + key + "\\])");
        const auto holder =
            std::find_if(paragraphs.begin(), paragraphs.end(),
                         [&](const std::string& p) { return std::regex_search(p, line); });
        ASSERT_NE(holder, paragraphs.end()) << key << " is not in the settings file";
        EXPECT_TRUE(holder->find("efault") != std::string::npos ||
                    holder->find("Required") != std::string::npos)
            << key << ": no default named in\n"
            << *holder;
    }
}

// The commented examples are valid as written: uncommented (one of each text and its file,
// the files they name made) they build, and the installer carries them.
TEST_F(MksetupInitTest, CommentedExamplesBuildWhenUncommented) {
    ASSERT_EQ(Run("Demo", "init").exitCode, 0);
    std::istringstream lines(ReadFile(Path("Demo/setup.toml")));
    const std::regex example(R"(# ([a-z_]+ = .*|\[(desktop_shortcut|uninstall|start_menu)\]))");
    std::string uncommented, line;
    std::set<std::string> keys;
    for (std::smatch m; std::getline(lines, line);) {
        const bool isFile = line.find("_text_file = ") != std::string::npos;
        if (std::regex_match(line, m, example) && !isFile) {
            uncommented += m[1].str() + "\n";
            keys.insert(m[1].str().substr(0, m[1].str().find(' ')));
        } else {
            uncommented += line + "\n";
        }
    }
    // The three tables and their parts among them (the uninstall table's icon shares its name
    // with the window's; its publisher and version, and the link's description, share theirs
    // with the installer file's names; the Start menu table's enabled and name with the
    // others').
    EXPECT_EQ(keys.size(), 25u) << uncommented;
    WriteFile(Path("Demo/setup.toml"), uncommented);
    WriteFile(Path("Demo/icon.ico"), "\0\0\1\0icon"s);
    WriteFile(Path("Demo/cover.png"), "\x89PNG\r\n\x1A\npicture"s);
    fs::copy_file(Path("stub.exe"), Path("Demo/setup-stub.exe"));

    const CommandRun build = Run("Demo", "build setup.toml -o demo.exe");
    ASSERT_EQ(build.exitCode, 0) << build.err << uncommented;
    const CommandRun inspect = Run("Demo", "inspect demo.exe");
    ASSERT_EQ(inspect.exitCode, 0) << inspect.err;
    for (const std::string& field : {
             Utf8(u8"  LicenseTitle      \"许可协议\""),
             Utf8(u8"  LicenseText       \"软件使用许可协议：无\""),
             Utf8(u8"  InstallText       \"欢迎软件安装使用本软件\""),
             "  RunAfterInstall   \"Demo\\Demo.exe\""s,
             "  ProcessesToEnd    \"Demo.exe\""s,
             "  DesktopShortcut   \"Demo\\Demo.exe|Demo|Demo\""s,
             "  IconImage         8 bytes"s,
             "  Uninstall         on (an entry in the installed programs, and uninstall.exe)"s,
             "  DisplayName       \"Demo\""s,
             "  Publisher         \"Demo\""s,
             "  DisplayVersion    \"1.0\""s,
             "  DisplayIcon       \"Demo\\Demo.exe\""s,
             "  StartMenu         on (a link in the Start menu's programs folder)"s,
             "  StartMenuFolder   \"Demo\""s,
             "  StartMenuName     \"Demo\""s,
         }) {
        EXPECT_NE(inspect.out.find(field + "\n"), std::string::npos)
            << "missing: " << field << "\nin:\n"
            << inspect.out;
    }
}

}  // namespace
}  // namespace setup
