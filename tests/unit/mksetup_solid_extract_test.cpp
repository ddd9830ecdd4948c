// `mksetup extract` and `mksetup install` on an installer whose payload is solid: both take
// the form from the payload's first bytes, as the installer does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../support/solid_builder.h"
#include "../support/utf8_literal.h"
#include "mksetup_test_support.h"
#include "package/package_writer.h"

namespace setup {
namespace {

namespace fs = std::filesystem;
using testing::CommandRun;
using testing::FolderTree;
using testing::SolidMember;

class MksetupSolidTest : public testing::TempFolderTest {
  protected:
    std::string Path(const std::string& name) const { return root_ + "/" + name; }
    CommandRun Mksetup(const std::string& arguments) {
        return testing::RunMksetup(MKSETUP_PATH, arguments, root_);
    }
    // An installer with the members as its solid payload, and the same tree on disk.
    void Make(const std::string& installer, const testing::SolidPayload& payload) {
        PackageFields fields;
        fields.SoftwareName = "hello";
        fields.PayloadZip = ByteBlock(payload.xz);
        fields.FileList = ByteBlock(payload.fileList);
        testing::WriteFile(Path(installer),
                           testing::WithOverlay(testing::FakePeImage(), BuildPackage(fields).view()));
    }
};

TEST_F(MksetupSolidTest, ExtractAndInstallBothForms) {
    const std::vector<SolidMember> members = {
        SolidMember::Folder("hello"),
        SolidMember::File("hello/hello.exe", "MZ program"),
        SolidMember::File(Utf8(u8"hello/说明.txt"), "read me"),
        SolidMember::File("data/big.bin", std::string(300000, 'z')),
    };
    for (const SolidMember& member : members) {
        const fs::path path = Path("expected/" + member.name);
        if (member.folder) {
            fs::create_directories(path);
        } else {
            fs::create_directories(path.parent_path());
            testing::WriteFile(path.string(), member.data);
        }
    }
    const testing::SolidPayload payload = testing::BuildSolid(members, {64 << 10, true});
    Make("setup.exe", payload);

    const CommandRun extract = Mksetup("extract " + Path("setup.exe") + " " + Path("out"));
    ASSERT_EQ(extract.exitCode, 0) << extract.out << extract.err;
    EXPECT_EQ(FolderTree(Path("out")), FolderTree(Path("expected")));

    const CommandRun install = Mksetup("install " + Path("setup.exe") + " " + Path("into"));
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
    EXPECT_NE(install.out.find("result:    installed"), std::string::npos) << install.out;
    EXPECT_EQ(FolderTree(Path("into")), FolderTree(Path("expected")));

    // A stream cut short: refused with its reason, by both.
    Make("cut.exe", {payload.xz.substr(0, payload.xz.size() - 20), payload.fileList});
    const CommandRun cut = Mksetup("extract " + Path("cut.exe") + " " + Path("cut"));
    EXPECT_EQ(cut.exitCode, 1);
    EXPECT_EQ(cut.out, "result: 0\n");
    EXPECT_NE(cut.err.find("extraction failed: "), std::string::npos) << cut.err;
    const CommandRun cutInstall = Mksetup("install " + Path("cut.exe") + " " + Path("cut2"));
    EXPECT_NE(cutInstall.exitCode, 0);
    EXPECT_FALSE(fs::exists(Path("cut2/data/big.bin")));
}

}  // namespace
}  // namespace setup
