// Where mksetup finds the stub when a build names none (beside itself, then in
// ../share/mksetup), and what `mksetup --version` says: its own version, each stub's version
// and machine or where it looked, and the versions of the libraries it links.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <toml++/impl/version.h>
#include <zlib.h>

#include <CLI/Version.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/zip_builder.h"
#include "mksetup_fake_stubs.h"
#include "mksetup_test_support.h"

namespace setup {
namespace {

using testing::CommandRun;
using testing::FakeStub;
using testing::kMachineAmd64;
using testing::kMachineI386;
using testing::ReadFile;
using testing::WriteFile;
namespace fs = std::filesystem;

// mksetup copied into PREFIX/bin, as an installation lays it out; the stubs of each case go
// beside it or into PREFIX/share/mksetup.
class MksetupStubLookupTest : public testing::TempFolderTest {
  protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        fs::create_directories(Path("prefix/bin"));
        fs::create_directories(Path("prefix/share/mksetup"));
        fs::copy_file(MKSETUP_PATH, Mksetup());
        WriteFile(Path("hello.zip"),
                  testing::BuildZip({testing::TestMember::File("hello.txt", "hello")}));
    }

    std::string Path(const std::string& name) const { return root_ + "/" + name; }
    std::string Mksetup() const { return Path("prefix/bin/mksetup"); }
    CommandRun Run(const std::string& arguments) {
        return testing::RunMksetup(Mksetup(), arguments, root_);
    }
};

const std::string kStub32 = FakeStub(kMachineI386, {{1, 2, 3, 4}});
const std::string kStub64 = FakeStub(kMachineAmd64, {{1, 2, 3, 5}});
const std::string kNewerStub32 = FakeStub(kMachineI386, {{2, 0, 0, 1}});

struct LookupCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // below PREFIX: path, contents
    std::string settingsStub;  // the settings' stub, below PREFIX; none when empty
    std::string optionStub;    // --stub, below PREFIX; none when empty
    std::string stubRow;       // --version's line of setup-stub.exe (PREFIX as @)
    std::string stub64Row;     // and of setup-stub-x64.exe
    std::string used;          // the stub the build takes, below PREFIX; empty: it fails
};

void PrintTo(const LookupCase& c, std::ostream* out) { *out << c.name; }

const LookupCase kLookupCases[] = {
    {"Installed",
     {{"share/mksetup/setup-stub.exe", kStub32}, {"share/mksetup/setup-stub-x64.exe", kStub64}},
     "",
     "",
     "  setup-stub.exe      1.2.3.4 (i686) @/share/mksetup/setup-stub.exe",
     "  setup-stub-x64.exe  1.2.3.5 (x86_64) @/share/mksetup/setup-stub-x64.exe",
     "share/mksetup/setup-stub.exe"},
    {"BesideMksetupFirst",
     {{"bin/setup-stub.exe", kNewerStub32}, {"share/mksetup/setup-stub.exe", kStub32}},
     "",
     "",
     "  setup-stub.exe      2.0.0.1 (i686) @/bin/setup-stub.exe",
     "  setup-stub-x64.exe  not found (looked at @/bin/setup-stub-x64.exe and "
     "@/share/mksetup/setup-stub-x64.exe)",
     "bin/setup-stub.exe"},
    {"NoVersionResourceOrNoProgram",
     {{"share/mksetup/setup-stub.exe", FakeStub(kMachineI386)},
      {"share/mksetup/setup-stub-x64.exe", "not a program"}},
     "",
     "",
     "  setup-stub.exe      no version (i686) @/share/mksetup/setup-stub.exe",
     "  setup-stub-x64.exe  not a Windows program: @/share/mksetup/setup-stub-x64.exe",
     "share/mksetup/setup-stub.exe"},
    {"SettingsBeforeDefault",
     {{"bin/setup-stub.exe", kNewerStub32}, {"mine.exe", kStub64}},
     "mine.exe",
     "",
     "  setup-stub.exe      2.0.0.1 (i686) @/bin/setup-stub.exe",
     "",
     "mine.exe"},
    {"OptionBeforeSettings",
     {{"bin/setup-stub.exe", kNewerStub32}, {"mine.exe", kStub64}, {"option.exe", kStub32}},
     "mine.exe",
     "option.exe",
     "",
     "",
     "option.exe"},
    {"None",
     {},
     "",
     "",
     "  setup-stub.exe      not found (looked at @/bin/setup-stub.exe and "
     "@/share/mksetup/setup-stub.exe)",
     "",
     ""},
};

class MksetupStubLookup : public MksetupStubLookupTest,
                          public ::testing::WithParamInterface<LookupCase> {};

std::string WithPrefix(std::string text, const std::string& prefix) {
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
        text.replace(at, 1, prefix);
        at += prefix.size();
    }
    return text;
}

TEST_P(MksetupStubLookup, VersionShowsAndBuildTakesTheStubFoundFirst) {
    const LookupCase& c = GetParam();
    const std::string prefix = Path("prefix");
    for (const auto& [path, contents] : c.files) WriteFile(prefix + "/" + path, contents);

    const CommandRun version = Run("--version");
    ASSERT_EQ(version.exitCode, 0) << version.err;
    for (const std::string& row : {c.stubRow, c.stub64Row}) {
        if (row.empty()) continue;
        EXPECT_NE(version.out.find(WithPrefix(row, prefix) + "\n"), std::string::npos)
            << "missing: " << WithPrefix(row, prefix) << "\nin:\n"
            << version.out;
    }

    std::string settings = "software_name = \"Hello\"\npayload = \"hello.zip\"\n";
    if (!c.settingsStub.empty()) settings += "stub = \"prefix/" + c.settingsStub + "\"\n";
    WriteFile(Path("setup.toml"), settings);
    const std::string option = c.optionStub.empty() ? "" : " --stub " + prefix + "/" + c.optionStub;
    const CommandRun build = Run("build " + Path("setup.toml") + " -o " + Path("out.exe") + option);
    if (c.used.empty()) {
        EXPECT_EQ(build.exitCode, 1);
        EXPECT_EQ(build.err, WithPrefix("mksetup: stub: no setup-stub.exe at @/bin/setup-stub.exe "
                                        "nor at @/share/mksetup/setup-stub.exe (give it with "
                                        "--stub)\n",
                                        prefix));
        EXPECT_FALSE(fs::exists(Path("out.exe")));
        return;
    }
    ASSERT_EQ(build.exitCode, 0) << build.err;
    const std::string stub = ReadFile(prefix + "/" + c.used);
    EXPECT_EQ(ReadFile(Path("out.exe")).substr(0, stub.size()), stub);
}

INSTANTIATE_TEST_SUITE_P(Layouts, MksetupStubLookup, ::testing::ValuesIn(kLookupCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The first line names the project's version; each library its own, as the headers and the
// linked libraries of this build give them.
TEST_F(MksetupStubLookupTest, VersionNamesMksetupAndItsLibraries) {
    const CommandRun version = Run("--version");
    ASSERT_EQ(version.exitCode, 0) << version.err;
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out.substr(0, version.out.find('\n')), "mksetup " MKSETUP_EXPECTED_VERSION);
    const std::string rows[] = {
        "  zlib                " + std::string(zlibVersion()),
        "  minizip             " MKSETUP_EXPECTED_MINIZIP_VERSION,
        "  OpenSSL libcrypto   " + std::string(OpenSSL_version(OPENSSL_VERSION)),
        "  CLI11               " CLI11_VERSION,
        "  toml++              " + std::to_string(TOML_LIB_MAJOR) + "." +
            std::to_string(TOML_LIB_MINOR) + "." + std::to_string(TOML_LIB_PATCH),
    };
    for (const std::string& row : rows) {
        EXPECT_NE(version.out.find("\n" + row + "\n"), std::string::npos)
            << "missing: " << row << "\nin:\n"
            << version.out;
    }
}

// The real stubs carry the project's version in their version resource, when this machine
// has built them (presets win32 and win64).
TEST_F(MksetupStubLookupTest, VersionReadsTheRealStubs) {
    const std::string built[] = {MKSETUP_SOURCE_DIR "/build/win32/src/app/setup-stub.exe",
                                 MKSETUP_SOURCE_DIR "/build/win64/src/app/setup-stub.exe"};
    if (!fs::exists(built[0]) || !fs::exists(built[1])) {
        GTEST_SKIP() << "the real stubs are not built (" << built[0] << ", " << built[1] << ")";
    }
    fs::copy_file(built[0], Path("prefix/bin/setup-stub.exe"));
    fs::copy_file(built[1], Path("prefix/share/mksetup/setup-stub-x64.exe"));
    const CommandRun version = Run("--version");
    ASSERT_EQ(version.exitCode, 0) << version.err;
    EXPECT_NE(version.out.find("  setup-stub.exe      " MKSETUP_EXPECTED_VERSION ".0 (i686) "),
              std::string::npos)
        << version.out;
    EXPECT_NE(version.out.find("  setup-stub-x64.exe  " MKSETUP_EXPECTED_VERSION ".0 (x86_64) "),
              std::string::npos)
        << version.out;
}

}  // namespace
}  // namespace setup
