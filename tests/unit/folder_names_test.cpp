// The simulated host keeps what folders hold for its case-blind name lookups; whatever
// changes a folder, this program or another, by any route, must show in the next lookup
// exactly as a fresh listing would.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/posix/folder_names.h"
#include "support/sim/sim_host.h"
#include "text/wide_text.h"

namespace setup {
namespace {

namespace fs = std::filesystem;

bool NoLead(uint8_t) { return false; }

class FolderNamesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = fs::temp_directory_path() / "foldernames-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    void Touch(const std::string& relative) { std::ofstream(root_ + "/" + relative) << "x"; }
    // The answer and, when found, the entry's name.
    std::string Find(FolderNames& names, const std::string& folder, const std::string& name) {
        std::string entry;
        switch (names.Find(root_ + folder, name, entry)) {
            case FolderNames::Answer::NotAFolder:
                return "not a folder";
            case FolderNames::Answer::Missing:
                return "missing";
            case FolderNames::Answer::Found:
                return entry;
        }
        return "?";
    }

    std::string root_;
};

TEST_F(FolderNamesTest, EveryChangeShowsInTheNextLookup) {
    FolderNames names(NoLead);
    fs::create_directory(root_ + "/d");
    EXPECT_EQ(Find(names, "/d", "readme.txt"), "missing");

    Touch("d/README.TXT");  // another program, right after the folder was looked at
    EXPECT_EQ(Find(names, "/d", "readme.txt"), "README.TXT");
    EXPECT_EQ(Find(names, "/d", "ReadMe.Txt"), "README.TXT");
    EXPECT_EQ(Find(names, "/d", "readme.txt2"), "missing");

    fs::rename(root_ + "/d/README.TXT", root_ + "/d/Other.txt");
    EXPECT_EQ(Find(names, "/d", "readme.txt"), "missing");
    EXPECT_EQ(Find(names, "/d", "OTHER.TXT"), "Other.txt");

    fs::remove(root_ + "/d/Other.txt");
    EXPECT_EQ(Find(names, "/d", "other.txt"), "missing");

    fs::create_directory(root_ + "/d/Sub");
    EXPECT_EQ(Find(names, "/d", "SUB"), "Sub");
}

TEST_F(FolderNamesTest, AFolderReplacedUnderTheSamePathIsListedAfresh) {
    FolderNames names(NoLead);
    fs::create_directories(root_ + "/a/d");
    Touch("a/d/One.txt");
    EXPECT_EQ(Find(names, "/a/d", "one.txt"), "One.txt");

    // The folder above is renamed and another one takes its place: no report reaches the
    // watch of the old folder, which still exists elsewhere.
    fs::rename(root_ + "/a", root_ + "/moved");
    fs::create_directories(root_ + "/a/d");
    Touch("a/d/Two.txt");
    EXPECT_EQ(Find(names, "/a/d", "one.txt"), "missing");
    EXPECT_EQ(Find(names, "/a/d", "two.txt"), "Two.txt");

    // The folder itself removed, then made again.
    fs::remove_all(root_ + "/a/d");
    EXPECT_EQ(Find(names, "/a/d", "two.txt"), "not a folder");
    fs::create_directory(root_ + "/a/d");
    EXPECT_EQ(Find(names, "/a/d", "two.txt"), "missing");

    Touch("file");
    EXPECT_EQ(Find(names, "/file", "x"), "not a folder");
}

TEST_F(FolderNamesTest, DoubleByteNamesFoldOnlyTheirSingleByteLetters) {
    // 0xC4 0x41 is one character whose trail byte looks like "A": it is not folded.
    FolderNames names(IsCodePage936LeadByte);
    fs::create_directory(root_ + "/g");
    Touch("g/\xC4\x41x.TXT");
    EXPECT_EQ(Find(names, "/g", "\xC4\x41X.txt"), "\xC4\x41x.TXT");
    EXPECT_EQ(Find(names, "/g", "\xC4\x61x.txt"), "missing");
    // Under a code page without lead bytes the same bytes are two letters, folded both.
    names.SetLeadByteTest(NoLead);
    EXPECT_EQ(Find(names, "/g", "\xC4\x61x.txt"), "\xC4\x41x.TXT");
}

// Through the host: a file made by the host, then one made beside it by another program,
// are both found under another letter case, and the host replaces the right one.
TEST_F(FolderNamesTest, HostFindsFilesWhoeverMadeThem) {
    SimHost host(root_ + "/sim");
    fs::create_directories(root_ + "/sim/C/dir");
    ASSERT_TRUE(host.WriteBytesToFile("C:\\dir\\Mine.txt", ByteBlock(std::string_view("1"))));
    Touch("sim/C/dir/Theirs.TXT");
    EXPECT_TRUE(host.FileExists("C:\\DIR\\mine.TXT"));
    EXPECT_TRUE(host.FileExists("C:\\dir\\theirs.txt"));
    ASSERT_TRUE(host.WriteBytesToFile("C:\\dir\\THEIRS.txt", ByteBlock(std::string_view("22"))));
    EXPECT_EQ(fs::file_size(root_ + "/sim/C/dir/Theirs.TXT"), 2u);
    EXPECT_FALSE(fs::exists(root_ + "/sim/C/dir/THEIRS.txt"));
    ASSERT_TRUE(host.RemoveFile("C:\\dir\\MINE.TXT"));
    EXPECT_FALSE(host.FileExists("C:\\dir\\mine.txt"));
}

}  // namespace
}  // namespace setup
