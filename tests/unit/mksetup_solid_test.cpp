// The solid payload: a folder as a pax tar through xz, its index, and mksetup's build and
// inspect of it. The standard tools are the judges: GNU tar (and bsdtar where installed) must
// extract the very tree that went in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "building/solid_payload.h"
#include "building/tar_writer.h"
#include "host/stdio_file.h"
#include "mksetup_test_support.h"
#include "package/package_format.h"
#include "platform/tool_files.h"
#include "text/wide_text.h"

namespace setup {
namespace {

using namespace std::string_literals;
using testing::FakePeImage;
using testing::ReadFile;
using testing::RunMksetup;
using testing::WriteFile;
namespace fs = std::filesystem;
namespace format = package_format;

// Names that take each path through the tar headers: plain, a folder with nothing in it, a
// name the ustar fields hold only split at a "/", one they can't hold at all (a pax path),
// Chinese (code page 936 in the index, UTF-8 in the tar), Korean (no code page 936 form), and
// siblings whose order depends on "/" sorting after "-" and ".".
const std::vector<std::pair<std::string, std::string>> kTree = {
    {"a.txt", ""},
    {"b/c.bin", std::string(512, 'c')},
    {"b/d/", ""},
    {"b-x.txt", "dash"},
    {"b.y", "dot"},
    {std::string(80, 'p') + "/" + std::string(60, 'q') + ".txt", "split"},
    {std::string(120, 'r') + "/" + std::string(30, 's') + ".txt", "pax path"},
    {Utf8(u8"文档/说明.txt"), "chinese"},
    {Utf8(u8"한국어.txt"), "korean"},
};

std::string Shell(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
        if (::pclose(pipe) != 0) out = "FAILED: " + out;
    }
    return out;
}

bool HaveBsdtar() { return std::system("command -v bsdtar >/dev/null 2>&1") == 0; }

class SolidTest : public testing::TempFolderTest {
  protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        source_ = root_ + "/source";
        MakeTree(source_, kTree);
    }

    static void MakeTree(const std::string& folder,
                         const std::vector<std::pair<std::string, std::string>>& tree) {
        for (const auto& [name, content] : tree) {
            const fs::path path = PathFromUtf8(folder + "/" + name);
            if (name.back() == '/') {
                fs::create_directories(path);
            } else {
                fs::create_directories(path.parent_path());
                WriteFile(PathToUtf8(path), content);
            }
        }
    }

    // The .tar.xz of `folder` into `output`, facts in facts_.
    bool Write(const std::string& folder, const mksetup::SolidWriteOptions& options,
               const std::string& output) {
        std::FILE* file = std::fopen(output.c_str(), "w+b");
        if (file == nullptr) return false;
        const bool written = mksetup::WriteFolderTarXz(folder, options, file, facts_, error_);
        std::fclose(file);
        if (written) fs::resize_file(output, facts_.streamSize);
        return written;
    }

    static mksetup::SolidWriteOptions Small(unsigned threads) {
        mksetup::SolidWriteOptions options;
        options.codec.blockSize = 64 << 10;  // several blocks from a small tree
        options.codec.threads = threads;
        options.latestTime = 1000000000;  // 2001-09-09T01:46:40Z
        return options;
    }

    std::string source_;
    mksetup::SolidStreamFacts facts_;
    std::string error_;
};

TEST_F(SolidTest, TarProgramsExtractTheTreeThatWentIn) {
    const std::string archive = root_ + "/payload.tar.xz";
    ASSERT_TRUE(Write(source_, Small(2), archive)) << error_;
    std::vector<std::string> extractors = {"tar -xJf"};
    if (HaveBsdtar()) extractors.push_back("bsdtar -xf");
    for (const std::string& extract : extractors) {
        SCOPED_TRACE(extract);
        const std::string out = root_ + "/out-" + extract.substr(0, extract.find(' '));
        fs::create_directories(out);
        EXPECT_EQ(Shell(extract + " " + archive + " -C " + out + " 2>&1"), "");
        EXPECT_EQ(testing::FolderTree(out), testing::FolderTree(source_));
    }
    // Every entry holds the capped time; the names in the order of the index.
    const std::string listing = Shell("tar --full-time -tvJf " + archive);
    EXPECT_EQ(listing.find("FAILED"), std::string::npos) << listing;
    EXPECT_NE(listing.find("2001-09-09 01:46:40 a.txt"), std::string::npos) << listing;
    EXPECT_NE(listing.find("drwxr-xr-x 0/0"), std::string::npos) << listing;
    EXPECT_NE(listing.find("-rw-r--r-- 0/0"), std::string::npos) << listing;
}

TEST_F(SolidTest, IndexListsTheTarEntriesInOrderAsTheInstallerNamesThem) {
    const std::string archive = root_ + "/payload.tar.xz";
    ASSERT_TRUE(Write(source_, Small(1), archive)) << error_;
    // tar's own order, turned into index names: "\" separators, no trailing one.
    std::vector<std::string> tarNames;
    std::string listing = Shell("tar -tJf " + archive);
    for (size_t at = 0, end; (end = listing.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string name = listing.substr(at, end - at);
        if (name.back() == '/') name.pop_back();
        tarNames.push_back(name);
    }
    std::vector<std::string> lines;
    const std::string& index = facts_.index;
    for (size_t at = 0;;) {
        const size_t end = index.find("\r\n", at);
        lines.push_back(index.substr(at, end == std::string::npos ? end : end - at));
        if (end == std::string::npos) break;
        at = end + 2;
    }
    ASSERT_EQ(lines.size(), tarNames.size()) << index;
    EXPECT_EQ(facts_.entries, lines.size());
    const std::map<std::string, std::string> expected = {
        {"a.txt", "F\t0\t1000000000\t0\ta.txt"},
        {"b", "D\t0\t1000000000\t0\tb"},
        {"b/c.bin", "F\t512\t1000000000\t0\tb\\c.bin"},
        {"b/d", "D\t0\t1000000000\t0\tb\\d"},
        // Code page 936 bytes of 文档\说明.txt.
        {Utf8(u8"文档/说明.txt"), "F\t7\t1000000000\t0\t\xCE\xC4\xB5\xB5\\\xCB\xB5\xC3\xF7.txt"},
    };
    size_t matched = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(tarNames[i]);
        const auto found = expected.find(tarNames[i]);
        if (found != expected.end()) {
            EXPECT_EQ(lines[i], found->second);
            ++matched;
        }
        // Whatever the name, the line's name is the tar name in the installer's spelling.
        std::string utf8 = tarNames[i];
        std::replace(utf8.begin(), utf8.end(), '/', '\\');
        const std::string lineName = lines[i].substr(lines[i].rfind('\t') + 1);
        EXPECT_EQ(TextToUtf8(Text(lineName)), utf8);
    }
    EXPECT_EQ(matched, expected.size());
}

// The bytes depend on the inputs only: not on the threads, nor on the run.
TEST_F(SolidTest, SameBytesWhateverTheThreadCount) {
    // Enough data for several 64 KiB blocks, of a kind that does not compress to nothing.
    std::string data;
    for (uint32_t x = 1; data.size() < 300000; x = x * 1103515245 + 12345) {
        data += std::to_string(x >> 16) + ' ';
    }
    WriteFile(source_ + "/big.txt", data);
    ASSERT_TRUE(Write(source_, Small(1), root_ + "/one.tar.xz")) << error_;
    ASSERT_TRUE(Write(source_, Small(2), root_ + "/two.tar.xz")) << error_;
    ASSERT_TRUE(Write(source_, Small(2), root_ + "/again.tar.xz")) << error_;
    const std::string one = ReadFile(root_ + "/one.tar.xz");
    EXPECT_EQ(one, ReadFile(root_ + "/two.tar.xz"));
    EXPECT_EQ(one, ReadFile(root_ + "/again.tar.xz"));

    const auto image = mksetup::OpenFileImage(root_ + "/one.tar.xz");
    ASSERT_NE(image, nullptr);
    const std::string described = mksetup::DescribeSolidStream(ImageBytes(image, 0, image->Size()));
    EXPECT_NE(described.find("of up to 65536 bytes"), std::string::npos) << described;
    EXPECT_NE(described.find("dictionary 64 KiB"), std::string::npos) << described;
    EXPECT_NE(described.find("check CRC64"), std::string::npos) << described;
    EXPECT_EQ(described.find("xz, 1 block"), std::string::npos) << described;
}

TEST_F(SolidTest, RefusesWhatTheInstallerWouldRefuseOrTheWriterCannotKeepOut) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> tree;
        std::vector<std::string> forbidden;
        std::string errorPart;
    };
    const Case cases[] = {
        {"name ending in a dot", {{"ok.txt", "x"}, {"bad.", "x"}}, {}, "the installer would refuse it"},
        {"device name", {{"sub/NUL.txt", "x"}}, {}, "the installer would refuse it"},
        {"empty tree", {}, {}, "holds no files to install"},
        // Every xz stream begins with these bytes: no block size keeps them out.
        {"forbidden bytes", {{"ok.txt", "x"}}, {"7zXZ"}, "whatever the block size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = root_ + "/" + c.name;
        fs::create_directories(folder);
        MakeTree(folder, c.tree);
        mksetup::SolidWriteOptions options = Small(1);
        options.forbidden = c.forbidden;
        error_.clear();
        EXPECT_FALSE(Write(folder, options, root_ + "/refused.tar.xz"));
        EXPECT_NE(error_.find(c.errorPart), std::string::npos) << error_;
    }
    fs::create_symlink("a.txt", source_ + "/link");
    error_.clear();
    EXPECT_FALSE(Write(source_, Small(1), root_ + "/refused.tar.xz"));
    EXPECT_NE(error_.find("symbolic link"), std::string::npos) << error_;
}

// Attributes ride in a vendor pax record, which the tar programs must pass over (GNU tar
// says it ignores the keyword unless told --warning=no-unknown-keyword, and succeeds).
TEST_F(SolidTest, TarProgramsSkipTheAttributeRecord) {
    mksetup::TarEntry folder{"sub/", true, 0, 1000000000, 2};
    mksetup::TarEntry file{"sub/" + Utf8(u8"只读.txt"), false, 5, 1000000000, 1 | 4};
    const std::string tar = mksetup::TarHeaders(folder) + mksetup::TarHeaders(file) + "hello" +
                            mksetup::TarPadding(5) + mksetup::TarEnd();
    ASSERT_EQ(tar.size() % mksetup::kTarBlock, 0u);
    EXPECT_NE(tar.find("SETUP.attributes=5\n"), std::string::npos);
    WriteFile(root_ + "/attributes.tar", tar);
    std::vector<std::string> extractors = {"tar --warning=no-unknown-keyword -xf"};
    if (HaveBsdtar()) extractors.push_back("bsdtar -xf");
    for (const std::string& extract : extractors) {
        SCOPED_TRACE(extract);
        const std::string out = root_ + "/out-" + extract.substr(0, extract.find(' '));
        fs::create_directories(out);
        EXPECT_EQ(Shell(extract + " " + root_ + "/attributes.tar -C " + out + " 2>&1"), "");
        EXPECT_EQ(ReadFile(out + "/sub/" + Utf8(u8"只读.txt")), "hello");
    }
}

// mksetup itself: the setting, the section in the package, inspect and its --payload.
class MksetupSolidTest : public SolidTest {
  protected:
    void SetUp() override {
        SolidTest::SetUp();
        WriteFile(root_ + "/stub.exe", FakePeImage());
    }
    testing::CommandRun Build(const std::string& compression, const std::string& output) {
        WriteFile(root_ + "/setup.toml", "software_name = \"Solid\"\npayload = \"source\"\n"
                                         "stub = \"stub.exe\"\ncompression = \"" +
                                             compression + "\"\n");
        return RunMksetup(MKSETUP_PATH, "build " + root_ + "/setup.toml -o " + output, root_,
                          "SOURCE_DATE_EPOCH=1000000000");
    }
    testing::CommandRun Inspect(const std::string& arguments) {
        return RunMksetup(MKSETUP_PATH, "inspect " + arguments, root_);
    }
};

TEST_F(MksetupSolidTest, BuildsTheSameInstallerTwiceWithItsIndexAndShowsItsPayload) {
    ASSERT_EQ(Build("solid", root_ + "/one.exe").exitCode, 0) << ReadFile(root_ + "/stderr");
    ASSERT_EQ(Build("solid", root_ + "/two.exe").exitCode, 0) << ReadFile(root_ + "/stderr");
    const std::string installer = ReadFile(root_ + "/one.exe");
    EXPECT_EQ(installer, ReadFile(root_ + "/two.exe"));
    // The index is the last section before the end of the install data.
    const size_t list = installer.find(format::kFileListStart);
    ASSERT_NE(list, std::string::npos);
    const size_t listEnd = installer.find(format::kFileListEnd, list);
    ASSERT_NE(listEnd, std::string::npos);
    EXPECT_EQ(installer.compare(listEnd + format::kFileListEnd.size(),
                                format::kInstallDataEnd.size(), format::kInstallDataEnd),
              0);
    EXPECT_EQ(installer.compare(list + format::kFileListStart.size(), 22, "F\t0\t1000000000\t0\ta.txt"),
              0);

    const auto inspected = Inspect(root_ + "/one.exe --payload " + root_ + "/payload.tar.xz");
    ASSERT_EQ(inspected.exitCode, 0) << inspected.err;
    EXPECT_NE(inspected.out.find("payload:   solid: a pax tar in xz"), std::string::npos)
        << inspected.out;
    const std::string out = root_ + "/extracted";
    fs::create_directories(out);
    EXPECT_EQ(Shell("tar -xJf " + root_ + "/payload.tar.xz -C " + out + " 2>&1"), "");
    EXPECT_EQ(testing::FolderTree(out), testing::FolderTree(source_));
}

TEST_F(MksetupSolidTest, ZipStaysTheDefaultAndAnUnknownFormIsRefused) {
    ASSERT_EQ(Build("zip", root_ + "/zip.exe").exitCode, 0) << ReadFile(root_ + "/stderr");
    EXPECT_EQ(ReadFile(root_ + "/zip.exe").find(format::kFileListStart), std::string::npos);
    const auto inspected = Inspect(root_ + "/zip.exe");
    EXPECT_NE(inspected.out.find("payload:   zip"), std::string::npos) << inspected.out;

    const auto refused = Build("7z", root_ + "/refused.exe");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("compression must be \"zip\""), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(root_ + "/refused.exe"));
}

}  // namespace
}  // namespace setup
