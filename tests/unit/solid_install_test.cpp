// An unattended installation of a package with a solid payload, on the simulated host: the
// package carries its file list, the run installs the files, and a payload whose stream is
// damaged or not what its list says fails the run with the machine left as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../support/solid_builder.h"
#include "archive/zip_member_info.h"
#include "installer/run_arguments.h"
#include "installer/stub_run.h"
#include "installer_test_support.h"
#include "package/package_reader.h"

namespace setup::testing {
namespace {

constexpr const char* kTemp = "C:\\Users\\User\\AppData\\Local\\Temp";

std::vector<SolidMember> Members(char version) {
    return {
        SolidMember::Folder("Up"),
        SolidMember::File("Up/a.txt", std::string(200000, 'a') + version),
        SolidMember::File("Up/b.bin", std::string(150000, 'b') + version, kAttributeReadOnly),
        SolidMember::File("Up/sub/c.txt", std::string(1000, 'c') + version),
    };
}

PackageFields Solid(const SolidPayload& payload, char version) {
    PackageFields fields = DemoFields();
    fields.SoftwareName = "Up";
    fields.PayloadZip = ByteBlock(payload.xz);
    fields.FileList = ByteBlock(payload.fileList);
    fields.RunAfterInstall = "Up\\a.txt";
    fields.Options.Uninstall.Enabled = true;
    fields.Options.Uninstall.Version = std::string(1, version) + ".0";
    return fields;
}

class SolidInstallTest : public InstallerTest {
  protected:
    void SetUp() override {
        InstallerTest::SetUp();
        host_->SetElevated(true);
        host_->OwnRegistry().AddKey(kRootLocalMachine,
                                    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
    }
    int InstallSilently(const PackageFields& fields) {
        host_->StartAgain();
        WriteInstaller(fields);
        host_->SetExecutablePath("C:\\dist\\setup.exe");
        host_->SetArguments({"/S", "/D=C:\\up"});
        host_->SetArgumentsText("/S /D=C:\\up");
        return RunStub(*host_, [] { return -1; });
    }
    // Every file but the temporary folder's and the installer's, and the registry.
    std::string Machine() const {
        std::string all;
        for (const auto& [path, bytes] : Disk()) {
            if (path.rfind(Posix(kTemp), 0) == 0 || path.rfind(Posix("C:\\dist"), 0) == 0) continue;
            all += path + " " + std::to_string(bytes.size()) + " " +
                   std::to_string(std::hash<std::string>{}(bytes)) + "\n";
        }
        return all + host_->OwnRegistry().Contents();
    }
    std::string ErrorText() const {
        std::string text;
        for (const Text& line : host_->ErrorLines()) text += line.str() + "\n";
        return text;
    }
};

TEST_F(SolidInstallTest, InstallsAndCarriesItsFileListInThePackage) {
    const SolidPayload payload = BuildSolid(Members('1'), {64 << 10, true});
    const PackageFields fields = Solid(payload, '1');
    WriteInstaller(fields);
    PackageFields read;
    ASSERT_TRUE(ReadSetupPackage(*host_, read));
    EXPECT_EQ(read.FileList.view(), payload.fileList);

    ASSERT_EQ(InstallSilently(fields), kExitSuccess) << ErrorText();
    for (const SolidMember& member : Members('1')) {
        if (member.folder) continue;
        std::string name = member.name;
        std::replace(name.begin(), name.end(), '/', '\\');
        EXPECT_EQ(ReadFile("C:\\up\\" + name), member.data) << name;
    }
    EXPECT_EQ(host_->AttributesOf("C:\\up\\Up\\b.bin") & kAttributeReadOnly, kAttributeReadOnly);
}

// Over an installed version 1, a version 2 whose payload fails late (the last file, the end
// of the stream) is taken back whole: version 1's files, entry and link as they were.
TEST_F(SolidInstallTest, ADamagedOrMismatchedStreamLeavesTheMachineAsBefore) {
    const SolidPayload good = BuildSolid(Members('2'), {64 << 10, true});
    std::vector<SolidMember> otherSize = Members('2');
    otherSize.back().data += "!";
    std::string flipped = good.xz;
    flipped[flipped.size() - 100] ^= 0x01;  // in the last block or the stream's index

    struct Case {
        const char* what;
        SolidPayload payload;
        const char* problem;
    };
    const std::vector<Case> cases = {
        {"cut short", {good.xz.substr(0, good.xz.size() - 30), good.fileList}, ""},
        {"a flipped bit", {flipped, good.fileList}, "damaged"},
        {"the last file's size not the list's",
         {CompressXz(BuildTar(otherSize)), good.fileList}, "entry 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ASSERT_EQ(InstallSilently(Solid(BuildSolid(Members('1')), '1')), kExitSuccess)
            << ErrorText();
        const std::string before = Machine();
        EXPECT_EQ(InstallSilently(Solid(c.payload, '2')), kExitFailed);
        EXPECT_EQ(Machine(), before);
        EXPECT_NE(ErrorText().find("所有改动均已撤销"), std::string::npos) << ErrorText();
        EXPECT_NE(ErrorText().find(c.problem), std::string::npos) << ErrorText();
    }
}

}  // namespace
}  // namespace setup::testing
