// The solid payload's reader on the simulated host: what it writes from a sound payload, and
// the lists and streams it refuses, before writing anything where the list is at fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/solid_builder.h"
#include "../support/utf8_literal.h"
#include "archive/solid_index.h"
#include "archive/solid_payload_reader.h"
#include "archive/tar_header.h"
#include "archive/zip_component.h"
#include "archive/zip_member_info.h"
#include "host/file_image.h"
#include "text/wide_text.h"
#include "support/sim/sim_disk.h"

namespace setup {
namespace {

using testing::BuildSolid;
using testing::SimDisk;
using testing::SolidMember;
using testing::SolidOptions;
using testing::SolidPayload;

const Text kTarget = "C:\\T";

// Bytes that compress poorly, so that a few hundred KB span several xz blocks.
std::string Noise(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

std::vector<SolidMember> Sample() {
    const std::string longName = "deep/" + std::string(120, 'n') + ".txt";
    return {
        SolidMember::Folder("bin"),
        SolidMember::File("bin/tool.exe", Noise(300000, 1)),
        SolidMember::File("bin/readme.txt", "read me", kAttributeReadOnly | kAttributeHidden),
        SolidMember::Folder("empty"),
        // No folder entry for its folder: made on the way.
        SolidMember::File(longName, "long"),
        SolidMember::File(Utf8(u8"说明/中文.txt"), Noise(70000, 2)),
        SolidMember::File("zero.bin", ""),
    };
}

class SolidTest : public ::testing::Test {
  protected:
    SolidTest() {
        component_.BindExtractProgress([this](int percent) -> std::optional<bool> {
            events_.push_back(percent);
            return std::nullopt;
        });
    }
    int Extract(const std::string& xz, const std::string& list,
                SolidExtractionStats* stats = nullptr) {
        events_.clear();
        return ExtractSolidImageToFolder(component_, ImageBytes(ByteBlock(xz)),
                                         ByteBlock(list), kTarget, nullptr, stats);
    }

    SimDisk disk_;
    SimHost& host_ = disk_.host();
    ZipComponent component_{disk_.host()};
    std::vector<int> events_;
};

TEST_F(SolidTest, InstallsNamesDataTimesAttributesAndFoldersExactly) {
    const std::vector<SolidMember> members = Sample();
    // Both filter chains the builder may write, in blocks of 64 KiB (several per file) and
    // in one block.
    const std::vector<SolidOptions> forms = {{64 << 10, true}, {64 << 10, false}, {8 << 20, true}};
    for (const SolidOptions& form : forms) {
        SCOPED_TRACE("block " + std::to_string(form.blockSize) + (form.x86Filter ? " x86" : ""));
        ASSERT_TRUE(host_.FileExists(kTarget) || host_.CreateFolder(kTarget));
        const SolidPayload payload = BuildSolid(members, form);
        SolidExtractionStats stats;
        ASSERT_EQ(Extract(payload.xz, payload.fileList, &stats), 1) << component_.LastProblem();
        EXPECT_EQ(component_.LastProblem(), "");

        for (const SolidMember& member : members) {
            std::string name = Text(*TextFromUtf8(member.name)).str();
            std::replace(name.begin(), name.end(), '/', '\\');
            const Text path("C:\\T\\" + name);
            if (member.folder) {
                EXPECT_TRUE(host_.FileExists(path)) << member.name;
                continue;
            }
            EXPECT_EQ(disk_.Read(path), member.data) << member.name;
            EXPECT_EQ(host_.TimesOf(path).modification, FileTimeFromUnixTime(member.mtime));
            const uint32_t expected = member.attributes != 0 ? member.attributes : kAttributeNormal;
            EXPECT_EQ(host_.AttributesOf(path) & 0xFF, expected) << member.name;
        }
        EXPECT_TRUE(host_.FileExists("C:\\T\\deep"));
        EXPECT_GT(stats.peakDecoderBytes, 0u);
        EXPECT_LE(stats.peakDecoderBytes, kSolidThreadingLimit);

        // Progress moves with the bytes: steps inside the large file, in order, ending at 100.
        ASSERT_FALSE(events_.empty());
        EXPECT_GE(std::count_if(events_.begin(), events_.end(),
                                [](int percent) { return percent > 0 && percent < 100; }),
                  5);
        EXPECT_TRUE(std::is_sorted(events_.begin(), events_.end()));
        EXPECT_EQ(events_.back(), 100);

        // Again over what is there now: read-only files are replaced too.
        ASSERT_EQ(Extract(payload.xz, payload.fileList), 1) << component_.LastProblem();
        disk_.host().SetFileAttributesOf("C:\\T\\bin\\readme.txt", kAttributeNormal);
        std::filesystem::remove_all(disk_.root() + "/C/T");
    }
}

TEST_F(SolidTest, AnEmptyPayloadInstallsNothingAndSucceeds) {
    const SolidPayload payload = BuildSolid({});
    EXPECT_EQ(Extract(payload.xz, payload.fileList), 1) << component_.LastProblem();
    EXPECT_EQ(events_.back(), 100);
}

// A list that names what must not be written, or breaks its own form, is refused whole:
// nothing at all is written, not even the target folder.
TEST_F(SolidTest, AListTheRulesRefuseWritesNothing) {
    const SolidPayload good = BuildSolid({SolidMember::File("a.txt", "a")});
    struct Case {
        const char* what;
        std::string list;
        const char* problem;
    };
    const std::vector<Case> cases = {
        {"a parent level", "F\t1\t0\t0\ta.txt\r\nF\t1\t0\t0\t..\\evil.txt", "entry 1 (..\\evil.txt)"},
        {"a drive", "F\t1\t0\t0\tC:\\evil.txt", "entry 0"},
        {"a device name", "F\t1\t0\t0\tsub\\con.txt", "entry 0"},
        {"a trailing dot", "F\t1\t0\t0\ta.", "entry 0"},
        {"a name twice, in other case", "F\t1\t0\t0\ta.txt\r\nF\t1\t0\t0\tA.TXT", "listed twice"},
        {"a fifth field missing", "F\t1\t0\t0", "line 1: fewer than five fields"},
        {"an unknown kind", "L\t1\t0\t0\ta.txt", "neither F nor D"},
        {"a size that is no number", "F\t1x\t0\t0\ta.txt", "the size"},
        {"a size past the bound", "F\t1125899906842625\t0\t0\ta.txt", "the size"},
        {"a total past the bound",
         "F\t1125899906842624\t0\t0\ta\r\nF\t1\t0\t0\tb", "add up to more than"},
        {"a folder with a size", "D\t5\t0\t0\tdir", "a folder with a size"},
        {"other attribute bits", "F\t1\t0\t16\ta.txt", "attributes"},
        {"a blank line", "F\t1\t0\t0\ta.txt\r\n\r\nF\t1\t0\t0\tb.txt", "line 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = disk_.Tree();
        EXPECT_EQ(Extract(good.xz, c.list), 0);
        EXPECT_NE(component_.LastProblem().find(c.problem), std::string::npos)
            << component_.LastProblem();
        EXPECT_EQ(disk_.Tree(), before);
    }

    // Files that can't fit on the volume: refused with both figures.
    host_.SetFreeBytes(100);
    const SolidPayload large = BuildSolid({SolidMember::File("big", std::string(101, 'b'))});
    const auto before = disk_.Tree();
    EXPECT_EQ(Extract(large.xz, large.fileList), 0);
    ASSERT_TRUE(component_.LastShortfall().has_value());
    EXPECT_EQ(component_.LastShortfall()->needed, 101u);
    EXPECT_EQ(disk_.Tree(), before);
}

// Streams that are not what their list announces, or not whole, are refused with the
// reason; the installation run then takes back what was written (see the run's test).
TEST_F(SolidTest, RefusesStreamsThatAreDamagedTruncatedOrNotTheList) {
    const std::vector<SolidMember> members = Sample();
    const SolidPayload good = BuildSolid(members, {64 << 10, true});
    const std::string tar = testing::BuildTar(members);

    std::vector<SolidMember> renamed = members;
    renamed[2].name = "bin/other.txt";
    std::vector<SolidMember> resized = members;
    resized[6].data = "x";
    std::vector<SolidMember> folderAsFile = members;
    folderAsFile[3].folder = false;
    std::vector<SolidMember> fewer(members.begin(), members.end() - 1);
    std::vector<SolidMember> more = members;
    more.push_back(SolidMember::File("extra", "x"));

    std::string flipped = good.xz;
    flipped[flipped.size() / 2] ^= 0x10;
    std::string badChecksum = tar;
    badChecksum[0] = 'B';  // the first header's name, its checksum unchanged
    std::string linkEntry = testing::BuildTar({SolidMember::File("a", "1")});
    linkEntry[156] = '2';
    unsigned sum = 0;
    std::memset(&linkEntry[148], ' ', 8);
    for (int i = 0; i < 512; ++i) sum += static_cast<unsigned char>(linkEntry[i]);
    std::snprintf(&linkEntry[148], 8, "%06o", sum);
    std::string garbageAfterEnd = tar;
    garbageAfterEnd += std::string(511, '\0') + "x";

    struct Case {
        const char* what;
        std::string xz;
        std::string list;
        const char* problem;
    };
    const std::string list = good.fileList;
    const std::vector<Case> cases = {
        {"another name", testing::CompressXz(testing::BuildTar(renamed)), list, "entry 2 (bin\\readme.txt): the payload's entry is not"},
        {"another size", testing::CompressXz(testing::BuildTar(resized)), list, "entry 6"},
        {"a file for a folder", testing::CompressXz(testing::BuildTar(folderAsFile)), list, "entry 3"},
        {"an entry fewer", testing::CompressXz(testing::BuildTar(fewer)), list, "fewer entries"},
        {"an entry more", testing::CompressXz(testing::BuildTar(more)), list, "more entries"},
        {"a flipped bit", flipped, list, "damaged"},
        {"cut after the header", good.xz.substr(0, 12), list, "ends early"},
        {"cut in the middle", good.xz.substr(0, good.xz.size() / 2), list, "ends early"},
        {"cut before the index", good.xz.substr(0, good.xz.size() - 40), list, ""},
        {"cut by one byte", good.xz.substr(0, good.xz.size() - 1), list, ""},
        {"bytes after the stream", good.xz + "PK", list, "after its xz stream"},
        {"a tar checksum that fails", testing::CompressXz(badChecksum), list, "checksum"},
        {"a link entry", testing::CompressXz(linkEntry), "F\t1\t1700000000\t0\ta", "a kind the installer does not write"},
        {"data after the end blocks", testing::CompressXz(garbageAfterEnd), list, "after the end of its tar"},
        {"no xz at all", "PK\3\4 not xz at all", list, "no xz stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Extract(c.xz, c.list), 0);
        EXPECT_NE(component_.LastProblem(), "");
        EXPECT_NE(component_.LastProblem().find(c.problem), std::string::npos)
            << component_.LastProblem();
        EXPECT_EQ(events_.back(), 100);
    }
}

TEST_F(SolidTest, AStopRequestEndsAfterTheEntryJustDone) {
    const SolidPayload payload = BuildSolid(Sample());
    int calls = 0;
    component_.BindExtractProgress([&](int) -> std::optional<bool> { return ++calls < 2; });
    EXPECT_EQ(ExtractSolidImageToFolder(component_, ImageBytes(ByteBlock(payload.xz)),
                                        ByteBlock(payload.fileList), kTarget),
              1);
    EXPECT_FALSE(host_.FileExists("C:\\T\\zero.bin"));
}

TEST(SolidFormTest, TheFormIsToldByTheMagic) {
    EXPECT_TRUE(LooksLikeSolidPayload(ImageBytes(ByteBlock(BuildSolid({}).xz))));
    EXPECT_FALSE(LooksLikeSolidPayload(ImageBytes(ByteBlock(std::string("PK\3\4\0\0\0\0")))));
    EXPECT_FALSE(LooksLikeSolidPayload(ImageBytes(ByteBlock(std::string("\xFD" "7zXZ")))));
}

TEST(TarHeaderTest, PaxRecordsAreReadAndDamagedOnesRefused) {
    std::string problem;
    const auto records = ParsePaxRecords("22 path=a/b/c/d/e.txt\n"
                                         "28 SETUP.attributes=4294967\n"
                                         "12 size=123\n"
                                         "19 mtime=1.5000000\n",
                                         problem);
    ASSERT_TRUE(records.has_value()) << problem;
    EXPECT_EQ(records->path, "a/b/c/d/e.txt");
    EXPECT_EQ(records->attributes, 4294967u);
    EXPECT_EQ(records->size, 123u);
    for (const char* bad : {"99 path=a\n", "5 p=a\n", "abc path=a\n", "11 path=a\n", "8 patha\n",
                            "11 size=-1\n"}) {
        EXPECT_FALSE(ParsePaxRecords(bad, problem).has_value()) << bad;
    }
}

}  // namespace
}  // namespace setup
