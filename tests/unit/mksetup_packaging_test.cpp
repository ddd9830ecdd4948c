// mksetup as a publisher gets it: installed by `cmake --install`, from the Debian package
// and the Windows zip of scripts/make-packages; each finds its stub in its own layout and
// builds the example. And the README's recipe for a CI pipeline, run as written with a
// throwaway signing identity.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mksetup_fake_stubs.h"
#include "mksetup_test_support.h"

namespace setup {
namespace {

using testing::CommandRun;
using testing::FakeStub;
using testing::ReadFile;
using testing::WriteFile;
namespace fs = std::filesystem;

const std::string kSource = MKSETUP_SOURCE_DIR;
const char* const kLicences[] = {"zlib",  "minizip",      "openssl",  "Apache-2.0",
                                 "cli11", "tomlplusplus", "mingw-w64"};

class MksetupPackagingTest : public testing::TempFolderTest {
  protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        // Told apart by their machine and version; made here, as the real ones need the
        // Windows builds.
        WriteFile(Path("stub32.exe"), FakeStub(testing::kMachineI386, {{9, 8, 7, 6}}));
        WriteFile(Path("stub64.exe"), FakeStub(testing::kMachineAmd64, {{9, 8, 7, 6}}));
        fs::create_directories(Path("hello-payload/Hello"));
        WriteFile(Path("hello-payload/Hello/Hello.exe"), "the program");
    }

    std::string Path(const std::string& name) const { return root_ + "/" + name; }

    // A shell command in the test's folder, with the stubs named for the install rules.
    CommandRun Shell(const std::string& command) {
        const std::string stubs = "MKSETUP_STUB32='" + Path("stub32.exe") + "' MKSETUP_STUB64='" +
                                  Path("stub64.exe") + "' ";
        const std::string out = Path("stdout"), err = Path("stderr");
        const std::string line =
            "cd '" + root_ + "' && " + stubs + command + " >" + out + " 2>" + err;
        const int status = std::system(line.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
    }

    // The example's settings built by the mksetup at `mksetup`, given no stub: it has to find
    // the i686 one in its own layout.
    void ExpectBuildsExampleWithStub32(const std::string& mksetup) {
        const CommandRun build =
            Shell("'" + mksetup + "' build " + kSource + "/examples/hello/setup.toml --payload '" +
                  Path("hello-payload") + "' -o '" + Path("hello-setup.exe") + "'");
        ASSERT_EQ(build.exitCode, 0) << build.err;
        const std::string stub = ReadFile(Path("stub32.exe"));
        EXPECT_EQ(ReadFile(Path("hello-setup.exe")).substr(0, stub.size()), stub);
        const CommandRun inspect =
            Shell("'" + mksetup + "' inspect '" + Path("hello-setup.exe") + "'");
        EXPECT_NE(inspect.out.find("integrity: ok"), std::string::npos) << inspect.out;
    }

    // PREFIX/share/mksetup holds both stubs, PREFIX/share/doc/mksetup the licence texts.
    void ExpectInstalledLayout(const std::string& prefix) {
        EXPECT_EQ(ReadFile(prefix + "/share/mksetup/setup-stub.exe"), ReadFile(Path("stub32.exe")));
        EXPECT_EQ(ReadFile(prefix + "/share/mksetup/setup-stub-x64.exe"),
                  ReadFile(Path("stub64.exe")));
        const std::string copyright = ReadFile(prefix + "/share/doc/mksetup/copyright");
        for (const char* name : kLicences) {
            const std::string file = std::string("licences/") + name + ".txt";
            EXPECT_GT(fs::file_size(prefix + "/share/doc/mksetup/" + file), 100u) << file;
            EXPECT_NE(copyright.find(file), std::string::npos) << file;
        }
    }

    // The layout cmake --install makes under PREFIX.
    CommandRun Install(const std::string& prefix) {
        return Shell(MKSETUP_CMAKE " --install '" MKSETUP_BUILD_DIR "' --prefix '" + prefix + "'");
    }

    // scripts/make-packages on this build and the test's stubs; the Windows build is
    // `winBuild`.
    CommandRun MakePackages(const std::string& winBuild) {
        return Shell("MKSETUP_NATIVE_BUILD='" MKSETUP_BUILD_DIR "' MKSETUP_WIN_BUILD='" + winBuild +
                     "' MKSETUP_PACKAGES='" + Path("packages") +
                     "' MKSETUP_DEB_COMPRESSION=gzip bash " + kSource +
                     "/scripts/make-packages --no-build");
    }
};

// cmake --install lays out bin/, share/mksetup/ and share/doc/mksetup/; the installed mksetup
// names the stubs it finds there and builds with the i686 one.
TEST_F(MksetupPackagingTest, CmakeInstallFindsTheStubInShare) {
    const CommandRun install = Install(Path("prefix"));
    ASSERT_EQ(install.exitCode, 0) << install.err;
    EXPECT_EQ(install.err, "");
    ASSERT_TRUE(fs::is_regular_file(Path("prefix/bin/mksetup")));
    ExpectInstalledLayout(Path("prefix"));
    const CommandRun version = Shell(Path("prefix/bin/mksetup") + " --version");
    EXPECT_NE(version.out.find("  setup-stub-x64.exe  9.8.7.6 (x86_64) " + Path("prefix") +
                               "/share/mksetup/setup-stub-x64.exe\n"),
              std::string::npos)
        << version.out;
    ExpectBuildsExampleWithStub32(Path("prefix/bin/mksetup"));
}

// A stub that is not there is left out with a warning naming how to build it; the rest
// installs.
TEST_F(MksetupPackagingTest, CmakeInstallWarnsOfAMissingStub) {
    fs::remove(Path("stub64.exe"));
    const CommandRun install = Install(Path("prefix"));
    ASSERT_EQ(install.exitCode, 0) << install.err;
    EXPECT_NE(
        install.err.find("setup-stub-x64.exe not installed: " + Path("stub64.exe") + " is missing"),
        std::string::npos)
        << install.err;
    EXPECT_TRUE(fs::is_regular_file(Path("prefix/share/mksetup/setup-stub.exe")));
    EXPECT_FALSE(fs::exists(Path("prefix/share/mksetup/setup-stub-x64.exe")));
}

std::string DebField(const CommandRun& fields, const std::string& name) {
    const size_t at = fields.out.find(name + ": ");
    if (at == std::string::npos) return "(no " + name + ")";
    const size_t start = at + name.size() + 2;
    return fields.out.substr(start, fields.out.find('\n', start) - start);
}

// The Debian package: its control fields, and the mksetup unpacked from it builds the example
// with the stub in its /usr/share/mksetup. Without a Windows build the zip is skipped, and
// said so.
TEST_F(MksetupPackagingTest, DebianPackageUnpacksToAWorkingMksetup) {
    const CommandRun made = MakePackages(Path("no-windows-build"));
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    EXPECT_NE(made.out.find("no Windows build of mksetup (" + Path("no-windows-build") +
                            "/tools/mksetup/mksetup.exe is missing): the zip is skipped"),
              std::string::npos)
        << made.out;
    const std::string arch = Shell("dpkg --print-architecture").out;
    const std::string deb = Path("packages/mksetup_" MKSETUP_EXPECTED_VERSION "_" +
                                 arch.substr(0, arch.find('\n')) + ".deb");
    ASSERT_TRUE(fs::is_regular_file(deb)) << made.out;
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(Path("packages")), {}).size(), 1u);

    const CommandRun fields = Shell("dpkg-deb -f '" + deb + "'");
    ASSERT_EQ(fields.exitCode, 0) << fields.err;
    EXPECT_EQ(DebField(fields, "Package"), "mksetup");
    EXPECT_EQ(DebField(fields, "Version"), MKSETUP_EXPECTED_VERSION);
    EXPECT_EQ(DebField(fields, "Architecture"), arch.substr(0, arch.find('\n')));
    // The C library always; a sanitizer build also needs the sanitizers' shared libraries.
    EXPECT_NE(DebField(fields, "Depends").find("libc6 (>= "), std::string::npos) << fields.out;
    EXPECT_NE(DebField(fields, "Maintainer").find('@'), std::string::npos);

    ASSERT_EQ(Shell("dpkg-deb -x '" + deb + "' root").exitCode, 0);
    ExpectInstalledLayout(Path("root/usr"));
    ExpectBuildsExampleWithStub32(Path("root/usr/bin/mksetup"));
}

// With a Windows build, the zip holds mksetup.exe beside both stubs (where it looks first)
// and the licence texts.
TEST_F(MksetupPackagingTest, WindowsZipHoldsMksetupStubsAndLicences) {
    fs::create_directories(Path("win64/tools/mksetup"));
    WriteFile(Path("win64/tools/mksetup/mksetup.exe"), FakeStub(testing::kMachineAmd64));
    const CommandRun made = MakePackages(Path("win64"));
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    const std::string name = "mksetup-" MKSETUP_EXPECTED_VERSION "-windows-x64";
    const std::string zip = Path("packages/" + name + ".zip");
    ASSERT_TRUE(fs::is_regular_file(zip)) << made.out;
    ASSERT_EQ(Shell("unzip -q '" + zip + "' -d unzipped").exitCode, 0);
    const std::string folder = Path("unzipped/" + name);
    const std::pair<std::string, std::string> same[] = {
        {"mksetup.exe", "win64/tools/mksetup/mksetup.exe"},
        {"setup-stub.exe", "stub32.exe"},
        {"setup-stub-x64.exe", "stub64.exe"}};
    for (const auto& [inZip, original] : same) {
        EXPECT_EQ(ReadFile(folder + "/" + inZip), ReadFile(Path(original))) << inZip;
    }
    for (const char* licence : kLicences) {
        EXPECT_TRUE(fs::is_regular_file(folder + "/licences/" + licence + ".txt")) << licence;
    }
    EXPECT_TRUE(fs::is_regular_file(folder + "/copyright.txt"));
}

// The recipe in the README is the script the next test runs, word for word.
TEST_F(MksetupPackagingTest, ReadmeShowsTheCiRecipeVerbatim) {
    const std::string recipe = ReadFile(kSource + "/examples/ci/build-installer.sh");
    ASSERT_FALSE(recipe.empty());
    EXPECT_NE(ReadFile(kSource + "/README.md").find("```sh\n" + recipe + "```\n"),
              std::string::npos);
}

// The recipe run as a CI job runs it: mksetup from an installation on PATH, the identity and
// its password from the environment. The installer verifies against the throwaway
// certificate; the identity does not outlive the job step; a wrong password fails the job
// and leaves no installer.
TEST_F(MksetupPackagingTest, CiRecipeBuildsSignsAndInspects) {
    WriteFile(Path("stub32.exe"), testing::SignableStub());
    ASSERT_EQ(Install(Path("prefix")).exitCode, 0);
    WriteFile(Path("password.txt"), "ci secret\nci secret\n");
    const std::string identity[] = {
        "openssl req -x509 -newkey rsa:2048 -days 2 -subj /CN=mksetup-ci-test "
        "-addext extendedKeyUsage=codeSigning -keyout key.pem -out cert.pem "
        "-passout file:password.txt",
        "openssl pkcs12 -export -inkey key.pem -in cert.pem -out identity.p12 "
        "-passin file:password.txt -passout file:password.txt",
    };
    for (const std::string& command : identity) {
        ASSERT_EQ(Shell(command).exitCode, 0) << command;
    }
    fs::create_directories(Path("job-tmp"));
    WriteFile(Path("settings.toml"), "software_name = \"Hello\"\npayload = \"hello-payload\"\n");
    const auto job = [&](const std::string& password, const std::string& output) {
        return Shell("PATH='" + Path("prefix/bin") + "':\"$PATH\" TMPDIR='" + Path("job-tmp") +
                     "' SIGNING_PKCS12_BASE64=\"$(base64 -w0 identity.p12)\" SIGNING_PASSWORD='" +
                     password + "' sh " + kSource +
                     "/examples/ci/build-installer.sh settings.toml " + output);
    };

    const CommandRun run = job("ci secret", "out/Hello-setup.exe");
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("integrity: ok"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("signature: present, Authenticode"), std::string::npos) << run.out;
    const CommandRun verify = Shell("osslsigncode verify -CAfile cert.pem -in out/Hello-setup.exe");
    EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
    EXPECT_TRUE(fs::is_empty(Path("job-tmp")));

    const CommandRun refused = job("not the password", "out/Other-setup.exe");
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_FALSE(fs::exists(Path("out/Other-setup.exe")));
    EXPECT_TRUE(fs::is_empty(Path("job-tmp")));
}

}  // namespace
}  // namespace setup
