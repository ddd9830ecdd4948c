// `mksetup build --sign`: osslsigncode signs the finished installer with a certificate made
// here; the signature verifies, the package still reads, `mksetup inspect` sees the
// signature, and every failure leaves the output as it was.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../support/zip_builder.h"
#include "fake_pe_image.h"
#include "mksetup_fake_stubs.h"
#include "package/overlay.h"
#include "package/package_format.h"
#include "package/uninstaller_image.h"
#include "package_test_support.h"

namespace setup {
namespace {

using namespace std::string_literals;
using testing::FakePeImage;
using testing::PutLittleEndian;
using testing::ReadFile;
using testing::SignableStub;
using testing::WriteFile;
namespace fs = std::filesystem;

struct CommandRun {
    int exitCode;
    std::string output;  // standard output and error together
};

// The suite's certificate folder, one per process: named before any test runs, as the cases'
// options name its files.
const std::string& IdentityFolder() {
    static const std::string folder =
        (fs::temp_directory_path() / ("mksetup-signtest-" + std::to_string(::getpid()))).string();
    return folder;
}

std::string Identity(const std::string& name) { return IdentityFolder() + "/" + name; }

class MksetupSignTest : public testing::TempFolderTest {
  protected:
    // One test certificate per process: a self-signed code-signing certificate whose key is
    // protected by the password in password.txt, the same key unprotected, and both in a
    // PKCS #12 file under that password. Made in SetUp, so that a failure fails the test.
    static void MakeIdentity() {
        if (identityMade_) return;
        fs::remove_all(IdentityFolder());
        ASSERT_TRUE(fs::create_directory(IdentityFolder())) << IdentityFolder();
        // openssl reads the second line of a file given to both -passin and -passout.
        WriteFile(Identity("password.txt"), "correct horse\ncorrect horse\n");
        const std::string openssl = "cd " + IdentityFolder() + " && openssl ";
        const std::string commands[] = {
            openssl +
                "req -x509 -newkey rsa:2048 -days 2 -subj /CN=mksetup-test-publisher "
                "-addext extendedKeyUsage=codeSigning -keyout key.pem -out cert.pem "
                "-passout file:password.txt",
            openssl + "pkey -in key.pem -passin file:password.txt -out plain-key.pem",
            openssl +
                "pkcs12 -export -inkey key.pem -in cert.pem -out identity.p12 "
                "-passin file:password.txt -passout file:password.txt",
        };
        for (const std::string& command : commands) {
            ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
        }
        identityMade_ = true;
    }
    static void TearDownTestSuite() {
        fs::remove_all(IdentityFolder());
        identityMade_ = false;
    }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(MakeIdentity());
        TempFolderTest::SetUp();
        fs::create_directory(Path("out"));
        WriteFile(Path("stub.exe"), SignableStub());
        WriteFile(Path("hello.zip"),
                  testing::BuildZip({testing::TestMember::File("hello.txt", "hello")}));
        WriteFile(Path("settings.toml"),
                  "software_name = \"Hello\"\npayload = \"hello.zip\"\n"
                  "licence_text = \"The licence.\"\n");
    }

    std::string Path(const std::string& name) const { return root_ + "/" + name; }

    CommandRun Run(const std::string& command) {
        const int status = std::system((command + " >" + Path("said") + " 2>&1").c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(Path("said"))};
    }

    // `mksetup build` into out/hello-setup.exe; `before` goes in front (environment).
    CommandRun Build(const std::string& options, const std::string& before = "") {
        return Run(before + MKSETUP_PATH " build " + Path("settings.toml") + " -o " +
                   Path("out/hello-setup.exe") + " --stub " + Path("stub.exe") + " " + options);
    }

    CommandRun Verify(const std::string& installer) {
        return Run("osslsigncode verify -CAfile " + Identity("cert.pem") + " -in " + installer);
    }

    static inline bool identityMade_ = false;

    std::vector<std::string> FilesInOut() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Path("out"))) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }
};

// The package bytes of an installer, as the installer's reader finds them.
std::string PackageOf(const std::string& installer) {
    const auto package = FindOverlayPackage(ByteBlock(ReadFile(installer)));
    return package ? std::string(package->view()) : "(no package)";
}

struct SigningCase {
    const char* name;
    std::string options;
    std::string environment;
};

void PrintTo(const SigningCase& c, std::ostream* out) { *out << c.name; }

class SigningWays : public MksetupSignTest, public ::testing::WithParamInterface<SigningCase> {};

// Each way of naming the signer gives an installer that osslsigncode verifies, that carries
// the unsigned build's package unchanged, and that inspect reads and calls signed.
TEST_P(SigningWays, SignedInstallerVerifiesAndStillReads) {
    const SigningCase& c = GetParam();
    ASSERT_EQ(Build("").exitCode, 0);
    const std::string unsignedPackage = PackageOf(Path("out/hello-setup.exe"));
    const CommandRun inspectUnsigned = Run(MKSETUP_PATH " inspect " + Path("out/hello-setup.exe"));
    EXPECT_NE(inspectUnsigned.output.find("\nsignature: none\n"), std::string::npos)
        << inspectUnsigned.output;

    const CommandRun build = Build("--sign " + c.options, c.environment);
    ASSERT_EQ(build.exitCode, 0) << build.output;
    EXPECT_NE(build.output.find("signed)"), std::string::npos) << build.output;
    EXPECT_EQ(FilesInOut(), std::vector<std::string>{"hello-setup.exe"});

    const CommandRun verify = Verify(Path("out/hello-setup.exe"));
    EXPECT_EQ(verify.exitCode, 0) << verify.output;
    EXPECT_EQ(PackageOf(Path("out/hello-setup.exe")), unsignedPackage);
    const CommandRun inspect = Run(MKSETUP_PATH " inspect " + Path("out/hello-setup.exe"));
    EXPECT_EQ(inspect.exitCode, 0) << inspect.output;
    EXPECT_NE(inspect.output.find("the installer ignores (the signature)"), std::string::npos)
        << inspect.output;
    EXPECT_NE(inspect.output.find("\nsignature: present, Authenticode (PKCS #7)"),
              std::string::npos)
        << inspect.output;
    EXPECT_NE(inspect.output.find("\nintegrity: ok"), std::string::npos) << inspect.output;
}

INSTANTIATE_TEST_SUITE_P(
    Mksetup, SigningWays,
    ::testing::Values(SigningCase{"CertificateAndProtectedKeyPasswordFile",
                                  "--sign-cert " + Identity("cert.pem") + " --sign-key " +
                                      Identity("key.pem") + " --sign-password-file " +
                                      Identity("password.txt"),
                                  ""},
                      SigningCase{"Pkcs12PasswordFromEnvironment",
                                  "--sign-pkcs12 " + Identity("identity.p12") +
                                      " --sign-password-env MKSETUP_TEST_SIGN_PASSWORD",
                                  "MKSETUP_TEST_SIGN_PASSWORD='correct horse' "},
                      SigningCase{"UnprotectedKeyWithoutPassword",
                                  "--sign-cert " + Identity("cert.pem") + " --sign-key " +
                                      Identity("plain-key.pem"),
                                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    std::string options;
    std::string environment;
    std::string message;  // part of mksetup's one line
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class SigningFailures : public MksetupSignTest,
                        public ::testing::WithParamInterface<FailureCase> {};

// A signing that cannot be done or fails leaves the earlier output untouched and nothing
// beside it; nothing waits for a password on the terminal.
TEST_P(SigningFailures, LeaveTheOutputAsItWas) {
    const FailureCase& c = GetParam();
    WriteFile(Path("out/hello-setup.exe"), "an earlier installer");
    const CommandRun build = Build(c.options, c.environment);
    EXPECT_EQ(build.exitCode, 1) << build.output;
    EXPECT_NE(build.output.find(c.message), std::string::npos) << build.output;
    EXPECT_EQ(ReadFile(Path("out/hello-setup.exe")), "an earlier installer");
    EXPECT_EQ(FilesInOut(), std::vector<std::string>{"hello-setup.exe"});
}

const std::string kCert = " --sign-cert " + Identity("cert.pem");
const std::string kKey = " --sign-key " + Identity("key.pem");
const std::string kPkcs12 = " --sign-pkcs12 " + Identity("identity.p12");
const std::string kPasswordFile = " --sign-password-file " + Identity("password.txt");

INSTANTIATE_TEST_SUITE_P(
    Mksetup, SigningFailures,
    ::testing::Values(
        FailureCase{"WrongPassword", "--sign" + kPkcs12 + " --sign-password-env WRONG", "WRONG=x ",
                    "signing failed: osslsigncode: Failed to parse PKCS#12 file"},
        FailureCase{"ProtectedKeyWithoutPassword", "--sign" + kCert + kKey, "",
                    "signing failed: osslsigncode: Failed to decode private key file"},
        FailureCase{"TimestampServerDoesNotAnswer",
                    "--sign" + kPkcs12 + kPasswordFile + " --sign-timestamp http://127.0.0.1:9/",
                    "", "signing failed: osslsigncode:"},
        FailureCase{"PasswordVariableNotSet",
                    "--sign" + kPkcs12 + " --sign-password-env MKSETUP_TEST_UNSET",
                    "unset MKSETUP_TEST_UNSET; ",
                    "the environment variable MKSETUP_TEST_UNSET is not set"},
        FailureCase{"TwoPasswordSources",
                    "--sign" + kPkcs12 + kPasswordFile + " --sign-password-env HOME", "",
                    "give the password one way"},
        FailureCase{"TwoIdentities", "--sign" + kPkcs12 + kCert + kKey + kPasswordFile, "",
                    "either --sign-cert with --sign-key, or --sign-pkcs12"},
        FailureCase{"CertificateWithoutKey", "--sign" + kCert + kPasswordFile, "",
                    "--sign-cert needs --sign-key"},
        FailureCase{"NoIdentity", "--sign", "",
                    "either --sign-cert with --sign-key, or --sign-pkcs12"},
        FailureCase{"MissingKeyFile", "--sign" + kCert + " --sign-key /nonexistent/key.pem", "",
                    "--sign-key: cannot read /nonexistent/key.pem"},
        FailureCase{"SigningOptionsWithoutSign", kPkcs12 + kPasswordFile, "",
                    "the --sign-* options need --sign"},
        FailureCase{"NoOsslsigncode", "--sign" + kPkcs12 + kPasswordFile, "PATH=/nonexistent ",
                    "--sign needs osslsigncode, which is not installed"}),
    [](const auto& info) { return std::string(info.param.name); });

// A stand-in for osslsigncode that records how it was called and what it read as the
// password, then copies the installer without signing it: the password travels only through
// the pipe, and mksetup refuses a "signed" file that carries no signature.
TEST_F(MksetupSignTest, PasswordNeverOnACommandLineAndAnUnsignedResultIsRefused) {
    fs::create_directory(Path("tool"));
    WriteFile(Path("tool/osslsigncode"),
              "#!/bin/sh\n"
              "printf '%s\\n' \"$@\" >" +
                  Path("arguments") +
                  "\n"
                  "while [ $# -gt 0 ]; do\n"
                  "  case $1 in\n"
                  "    -readpass) cat \"$2\" >" +
                  Path("password-read") +
                  "; shift ;;\n"
                  "    -in) in=$2; shift ;;\n"
                  "    -out) out=$2; shift ;;\n"
                  "  esac\n"
                  "  shift\n"
                  "done\n"
                  "cp \"$in\" \"$out\"\n");
    fs::permissions(Path("tool/osslsigncode"), fs::perms::owner_all);
    const CommandRun build =
        Build("--sign --sign-pkcs12 " + Identity("identity.p12") + " --sign-password-env SECRET",
              "SECRET='correct horse' PATH=" + Path("tool") + ":$PATH ");
    EXPECT_EQ(build.exitCode, 1) << build.output;
    EXPECT_NE(build.output.find("changed the package or left no signature"), std::string::npos)
        << build.output;
    EXPECT_EQ(FilesInOut(), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(Path("password-read")), "correct horse");
    const std::string arguments = ReadFile(Path("arguments"));
    EXPECT_NE(arguments.find("-readpass\n/dev/fd/"), std::string::npos) << arguments;
    EXPECT_EQ(arguments.find("correct horse"), std::string::npos) << arguments;
}

// The uninstaller section of an installer's package, unstuffed; nullopt when it has none.
std::optional<std::string> CarriedUninstaller(const std::string& installer) {
    const std::string package = PackageOf(installer);
    const std::string start(package_format::kUninstallerStart);
    const size_t begin = package.find(start);
    const size_t end = package.find(package_format::kUninstallerEnd);
    if (begin == std::string::npos || end == std::string::npos) return std::nullopt;
    const auto bytes = UnstuffedBytes(
        std::string_view(package).substr(begin + start.size(), end - begin - start.size()));
    if (!bytes) return std::nullopt;
    return std::string(bytes->view());
}

// With an uninstaller in the settings, --sign signs it too and the package carries it: the
// stub's image and the uninstaller's mark, a signature that verifies after them. Unsigned
// builds, and signed ones without an uninstaller, carry none.
TEST_F(MksetupSignTest, TheUninstallerIsSignedAndTravelsInThePackage) {
    const std::string identity =
        "--sign --sign-cert " + Identity("cert.pem") + " --sign-key " + Identity("plain-key.pem");
    ASSERT_EQ(Build(identity).exitCode, 0);
    EXPECT_FALSE(CarriedUninstaller(Path("out/hello-setup.exe")).has_value());

    WriteFile(Path("settings.toml"), ReadFile(Path("settings.toml")) + "[uninstall]\nenabled = true\n");
    ASSERT_EQ(Build("").exitCode, 0);
    EXPECT_FALSE(CarriedUninstaller(Path("out/hello-setup.exe")).has_value());

    const CommandRun build = Build(identity);
    ASSERT_EQ(build.exitCode, 0) << build.output;
    EXPECT_EQ(FilesInOut(), std::vector<std::string>{"hello-setup.exe"});
    EXPECT_EQ(Verify(Path("out/hello-setup.exe")).exitCode, 0);
    const std::optional<std::string> uninstaller = CarriedUninstaller(Path("out/hello-setup.exe"));
    ASSERT_TRUE(uninstaller.has_value());
    WriteFile(Path("uninstall.exe"), *uninstaller);
    const CommandRun verify = Verify(Path("uninstall.exe"));
    EXPECT_EQ(verify.exitCode, 0) << verify.output;
    MemoryImage image{ByteBlock(std::string_view(*uninstaller))};
    EXPECT_TRUE(HasUninstallerMark(image));
    // The stub's sections as they were: signing wrote only the header's checksum and
    // signature entry, and appended.
    const std::string stub = SignableStub();
    EXPECT_EQ(uninstaller->substr(0x400, 0x600), stub.substr(0x400, 0x600));
    const CommandRun inspect = Run(MKSETUP_PATH " inspect " + Path("out/hello-setup.exe"));
    EXPECT_NE(inspect.output.find("Uninstaller       " + std::to_string(uninstaller->size()) +
                                  " bytes, signed"),
              std::string::npos)
        << inspect.output;
}

// A security directory that points past the end of the file is no signature.
TEST_F(MksetupSignTest, InspectCallsADirectoryPastTheEndNoSignature) {
    ASSERT_EQ(Build("").exitCode, 0);
    std::string installer = ReadFile(Path("out/hello-setup.exe"));
    const size_t security = testing::kFakePeOffset + 4 + 20 + 112 + 4 * 8;
    PutLittleEndian(installer, security, static_cast<uint32_t>(installer.size()), 4);
    PutLittleEndian(installer, security + 4, 0x100, 4);
    WriteFile(Path("out/hello-setup.exe"), installer);
    const CommandRun inspect = Run(MKSETUP_PATH " inspect " + Path("out/hello-setup.exe"));
    EXPECT_EQ(inspect.exitCode, 0) << inspect.output;
    EXPECT_NE(inspect.output.find("\nsignature: none\n"), std::string::npos) << inspect.output;
}

}  // namespace
}  // namespace setup
