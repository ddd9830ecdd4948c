// The payload writer: a real folder tree goes in, the extraction component takes it out
// again on the simulated host, and every byte, name, time and attribute comes back.
#include "zip/zip_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <zlib.h>

#include "../support/zip_builder.h"
#include "archive/zip_component.h"
#include "archive/zip_reader.h"
#include "text/little_endian.h"
#include "text/wide_text.h"
#include "../support/guarded_host.h"
#include "support/sim/sim_disk.h"
#include "../support/utf8_literal.h"

namespace setup {
namespace {

namespace fs = std::filesystem;
using testing::SimDisk;

// UTF-8 names as Texts, as the builder converts them: code page 936, escapes for the
// characters it lacks.
std::optional<Text> ToText(std::string_view utf8, std::string& error) {
    std::optional<Text> text = TextFromUtf8(utf8);
    if (!text) error = "not valid UTF-8";
    return text;
}

std::string Noise(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

class ZipWriterTest : public ::testing::Test {
  protected:
    ZipWriterTest() {
        std::string pattern = (fs::temp_directory_path() / "zip-writer-XXXXXX").string();
        source_ = ::mkdtemp(pattern.data());
        options_.convertName = ToText;
    }
    ~ZipWriterTest() override { fs::remove_all(source_); }

    void Put(const std::string& relative, const std::string& bytes, int64_t time = kTime) {
        const fs::path path = source_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        Touch(relative, time);
    }
    void Folder(const std::string& relative, int64_t time = kTime) {
        fs::create_directories(source_ / relative);
        Touch(relative, time);
    }
    void Touch(const std::string& relative, int64_t time) {
        const timeval times[2] = {{static_cast<time_t>(time), 0}, {static_cast<time_t>(time), 0}};
        ::utimes((source_ / relative).c_str(), times);
    }
    std::string Build() {
        std::string error;
        const auto bytes = BuildFolderZip(source_, options_, error);
        EXPECT_TRUE(bytes.has_value()) << error;
        if (!bytes) return {};
        return std::string(bytes->begin(), bytes->end());
    }
    std::string BuildError() {
        std::string error;
        EXPECT_FALSE(BuildFolderZip(source_, options_, error).has_value());
        return error;
    }
    // A sample tree; folders are touched after their files so that they keep their times.
    void SampleTree() {
        Put("readme.txt", std::string(3000, 'r'), kTime + 2);
        Put("bin/tool.exe", Noise(100000, 1), kTime + 4);
        Put(Utf8(u8"docs/说明.txt"), Utf8(u8"说明"), kTime + 6);
        Put("docs/sub/deep.txt", "deep", kTime + 8);
        Put("zero.bin", "", kTime + 10);
        Folder("empty", kTime + 12);
        Touch("bin", kTime + 14);
        Touch("docs/sub", kTime + 16);
        Touch("docs", kTime + 18);
    }

    static constexpr int64_t kTime = 1600000000;  // 2020-09-13 12:26:40 UTC
    fs::path source_;
    ZipWriteOptions options_;
    SimDisk disk_;
};

TEST_F(ZipWriterTest, FolderTreeComesBackWholeThroughTheExtractor) {
    SampleTree();
    disk_.Write("C:\\p.zip", Build());

    ZipArchiveHandle archive = OpenArchive(disk_.host(), "C:\\p.zip");
    ASSERT_TRUE(archive);
    const std::vector<std::string> names = {
        "bin/",      "bin/tool.exe",      "docs/",
        "docs/sub/", "docs/sub/deep.txt", "docs/\xCB\xB5\xC3\xF7.txt",
        "empty/",    "readme.txt",        "zero.bin"};
    ASSERT_EQ(MemberCountOf(*archive), static_cast<int64_t>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
        const MemberLookup lookup = GetMemberInfo(*archive, static_cast<int32_t>(i));
        ASSERT_TRUE(lookup.ok()) << i;
        const ZipMemberInfo& info = lookup.info;
        EXPECT_EQ(info.name, names[i]);
        const bool folder = names[i].back() == '/';
        EXPECT_EQ(info.attributes, folder ? 0x90u : 0x80u) << names[i];
        ASSERT_TRUE(info.modificationTime.has_value()) << names[i];
        // MS-DOS times count in steps of two seconds; the UT block is exact. Every sample
        // time is even, so both agree.
        EXPECT_EQ(info.creationTime, info.modificationTime) << names[i];
    }
    const ZipMemberInfo tool = GetMemberInfo(*archive, 1).info;
    EXPECT_EQ(tool.compressedSize, tool.uncompressedSize);  // noise is stored
    const ZipMemberInfo readme = GetMemberInfo(*archive, 7).info;
    EXPECT_LT(readme.compressedSize, readme.uncompressedSize);
    CloseArchive(archive);

    ZipComponent component(disk_.host());
    ASSERT_EQ(ExtractZipToFolder(component, "C:\\p.zip", "C:\\out"), 1);
    for (const auto& entry : fs::recursive_directory_iterator(source_)) {
        const std::string relative = fs::relative(entry.path(), source_).generic_string();
        std::string error;
        std::string windows = "C:\\out\\" + ToText(relative, error)->str();
        for (char& c : windows) c = c == '/' ? '\\' : c;
        ASSERT_TRUE(disk_.host().FileExists(Text(windows))) << relative;
        if (entry.is_directory()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string original((std::istreambuf_iterator<char>(in)), {});
        EXPECT_TRUE(disk_.Read(Text(windows)) == original) << relative;
        EXPECT_EQ(disk_.host().AttributesOf(Text(windows)), 0x80u) << relative;
    }
    EXPECT_EQ(disk_.host().TimesOf("C:\\out\\docs\\sub\\deep.txt").modification,
              FileTimeFromUnixTime(kTime + 8));
    EXPECT_EQ(disk_.host().TimesOf("C:\\out\\bin\\tool.exe").modification,
              FileTimeFromUnixTime(kTime + 4));
}

// The flags and the name of every local header and directory entry, in the archive's order.
std::vector<std::pair<uint16_t, std::string>> StoredNames(const std::string& zip, bool central) {
    std::vector<std::pair<uint16_t, std::string>> names;
    const char* signature = central ? "PK\x01\x02" : "PK\x03\x04";
    const size_t flagsAt = central ? 8 : 6, nameLengthAt = central ? 28 : 26;
    const size_t nameAt = central ? 46 : 30;
    for (size_t at = zip.find(signature); at != std::string::npos;
         at = zip.find(signature, at + 4)) {
        names.emplace_back(ReadLittle16(zip, at + flagsAt).value(),
                           zip.substr(at + nameAt, ReadLittle16(zip, at + nameLengthAt).value()));
    }
    return names;
}

// Name by name: code page 936 without a flag where the name has a form there, so such a
// folder gives the archive it always gave; UTF-8 with the flag where it has none.
TEST_F(ZipWriterTest, NamesAreCodePage936WhereTheyCanBeAndUtf8WithTheFlagWhereNot) {
    Put(Utf8(u8"说明/帮助.txt"), "help");
    Put(Utf8(u8"한국어/😀.txt"), "smile");
    Put("plain.txt", "plain");
    const std::string archive = Build();
    const std::vector<std::pair<uint16_t, std::string>> expected = {
        {0, "plain.txt"},
        {0, "说明/"},  // code page 936 bytes
        {0, "说明/帮助.txt"},
        {0x0800, Utf8(u8"한국어/")},
        {0x0800, Utf8(u8"한국어/😀.txt")},
    };
    EXPECT_EQ(StoredNames(archive, false), expected);
    EXPECT_EQ(StoredNames(archive, true), expected);

    disk_.Write("C:\\n.zip", archive);
    ZipComponent component(disk_.host());
    ASSERT_EQ(ExtractZipToFolder(component, "C:\\n.zip", "C:\\out"), 1) << component.LastProblem();
    // Outside the macro, which quotes its arguments as a literal that can't hold Korean.
    const Text korean = TextFromUtf16(u"C:\\out\\한국어\\😀.txt");
    EXPECT_EQ(disk_.Read(korean), "smile");
    EXPECT_EQ(disk_.Read("C:\\out\\说明\\帮助.txt"), "help");

    // Without the Korean folder not one flag is set.
    fs::remove_all(source_ / Utf8(u8"한국어"));
    for (const auto& [flags, name] : StoredNames(Build(), true)) EXPECT_EQ(flags, 0) << name;
}

TEST_F(ZipWriterTest, SameInputsGiveTheSameBytesAndTheLatestTimeHoldsThemStill) {
    SampleTree();
    const std::string first = Build();
    EXPECT_EQ(Build(), first);

    options_.latestTime = kTime;
    const std::string clamped = Build();
    SampleTree();  // touched again, all later than kTime
    Touch("readme.txt", kTime + 1000);
    EXPECT_EQ(Build(), clamped);
    EXPECT_NE(clamped, first);

    disk_.Write("C:\\c.zip", clamped);
    ZipArchiveHandle archive = OpenArchive(disk_.host(), "C:\\c.zip");
    ASSERT_TRUE(archive);
    EXPECT_EQ(GetMemberInfo(*archive, 7).info.modificationTime, FileTimeFromUnixTime(kTime));
}

// A fixed folder gives the bytes it always gave: the archive's size and CRC-32 pinned with
// the writer as it stood before its parts were split apart. Each form goes down another path:
// the natural choices, a member re-encoded twice around package tags (the rewrite loop and
// the split deflate), and another level. The deflated bytes are zlib's: another zlib may
// give others.
TEST_F(ZipWriterTest, AFixedFolderGivesTheBytesItAlwaysGave) {
    SampleTree();
    Put(Utf8(u8"한국어/😀.txt"), "smile", kTime + 20);
    std::string text;
    for (int i = 0; text.size() < 300'000; ++i) text += "row " + std::to_string(i * 31) + "\n";
    Put("table.txt", text, kTime + 22);
    const std::string tag = "</\xB0\xB2\xD7\xB0\xB3\xCC\xD0\xF2\xCE\xC4\xBC\xFE>";
    // Noise is stored, and stored bytes would hold the tag as is.
    Put("carrier.bin", Noise(20000, 5) + tag + Noise(20000, 6) + tag, kTime + 24);
    Touch(Utf8(u8"한국어"), kTime + 26);

    const struct {
        const char* what;
        int level;
        bool tags;
        size_t size;
        uint32_t crc;
    } forms[] = {
        {"natural choices", ZipWriteOptions::kDefaultLevel, false, 220905, 2564500314u},
        {"re-encoded around tags", ZipWriteOptions::kDefaultLevel, true, 220932, 2374234355u},
        {"level 1", 1, false, 231469, 386908527u},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.what);
        options_.level = form.level;
        options_.forbidden.clear();
        if (form.tags) options_.forbidden = {tag, "<\xB0\xB2\xD7\xB0\xCA\xFD\xBE\xDD>"};
        const std::string archive = Build();
        if (form.tags) {
            ASSERT_EQ(archive.find(tag), std::string::npos);
        }
        const auto crc = static_cast<uint32_t>(
            crc32_z(0, reinterpret_cast<const Bytef*>(archive.data()), archive.size()));
        EXPECT_EQ(archive.size(), form.size);
        EXPECT_EQ(crc, form.crc) << std::hex << crc;
    }
}

// Files are compressed on several threads and large ones in steps: neither changes a byte.
// The level does, and the progress ends at the total of the files' bytes.
TEST_F(ZipWriterTest, ThreadsAndStepsDoNotChangeTheBytesTheLevelDoes) {
    SampleTree();
    std::string text;
    for (int i = 0; text.size() < 3'500'000; ++i) text += "line " + std::to_string(i * 7919) + "\n";
    Put("large.txt", text);  // deflated in several steps
    for (int i = 0; i < 20; ++i)
        Put("many/" + std::to_string(i) + ".txt", text.substr(i * 1000, 5000));

    options_.threads = 1;
    const std::string single = Build();
    // The large file's data is what one deflate call over all of it gives.
    EXPECT_NE(single.find(testing::Deflate(text, ZipWriteOptions::kDefaultLevel)),
              std::string::npos);
    std::vector<std::pair<uint64_t, uint64_t>> seen;
    options_.threads = 4;
    options_.progress = [&seen](uint64_t done, uint64_t total) { seen.emplace_back(done, total); };
    EXPECT_EQ(Build(), single);
    ASSERT_FALSE(seen.empty());
    const uint64_t total = 3000 + 100000 + 6 + 4 + text.size() + 20 * 5000;
    EXPECT_EQ(seen.back(), std::make_pair(total, total));
    for (const auto& [done, all] : seen) EXPECT_LE(done, all);

    options_.progress = nullptr;
    options_.level = 1;
    const std::string fast = Build();
    EXPECT_NE(fast, single);
    EXPECT_GT(fast.size(), single.size());
    disk_.Write("C:\\fast.zip", fast);
    ZipComponent component(disk_.host());
    ASSERT_EQ(ExtractZipToFolder(component, "C:\\fast.zip", "C:\\out"), 1);
    EXPECT_TRUE(disk_.Read("C:\\out\\large.txt") == text);
}

// A member of more than 4 GiB (zeros, a hole in a sparse file) gets its sizes in zip64
// blocks, and only it does; it comes back whole, byte count and CRC checked, through the
// installer's extraction, on a disk that counts the bytes without keeping them.
TEST_F(ZipWriterTest, AMemberOfMoreThan4GiBIsWrittenInZip64FormAndComesBack) {
    constexpr uint64_t kHuge = (uint64_t{9} << 29) + 7;  // 4.5 GiB and a bit
    Put("small.txt", "x");
    Put("huge.bin", "");
    fs::resize_file(source_ / "huge.bin", kHuge);
    options_.level = 1;
    const std::string archive = Build();
    ASSERT_FALSE(archive.empty());
    EXPECT_LT(archive.size(), 32u << 20);
    // The huge member's local header: sizes marked, kept in its zip64 block.
    const size_t local = archive.find("PK\x03\x04");
    ASSERT_EQ(archive.compare(local + 30, 8, "huge.bin"), 0);
    EXPECT_EQ(archive.substr(local + 18, 8), std::string(8, '\xFF'));
    const size_t small = archive.find("PK\x03\x04", local + 1);
    ASSERT_EQ(archive.compare(small + 30, 9, "small.txt"), 0);
    EXPECT_EQ(archive.substr(small + 18, 4), std::string("\1\0\0\0", 4)) << "no zip64 for it";

    disk_.Write("C:\\huge.zip", archive);
    testing::GuardedHost counting(disk_.host());
    counting.keepWrites = false;
    ZipComponent component(counting);
    ASSERT_EQ(ExtractZipToFolder(component, "C:\\huge.zip", "C:\\out"), 1)
        << component.LastProblem();
    EXPECT_EQ(counting.totalBytesWritten, static_cast<int64_t>(kHuge) + 1);
}

TEST_F(ZipWriterTest, PackageTagsAreKeptOutOfTheArchive) {
    // Stored is the natural choice for noise, and stored bytes would hold the tag as is.
    const std::string tag = "</\xB0\xB2\xD7\xB0\xB3\xCC\xD0\xF2\xCE\xC4\xBC\xFE>";
    const std::string content = Noise(30000, 2) + tag + Noise(30000, 3) + tag;
    Put("carrier.bin", content);
    Put("plain.txt", "plain");
    options_.forbidden = {tag, "<\xB0\xB2\xD7\xB0\xCA\xFD\xBE\xDD>"};
    const std::string archive = Build();
    ASSERT_FALSE(archive.empty());
    EXPECT_EQ(archive.find(tag), std::string::npos);

    disk_.Write("C:\\t.zip", archive);
    ZipComponent component(disk_.host());
    ASSERT_EQ(ExtractZipToFolder(component, "C:\\t.zip", "C:\\out"), 1);
    EXPECT_TRUE(disk_.Read("C:\\out\\carrier.bin") == content);
}

TEST_F(ZipWriterTest, UnavoidableTagAndBadNamesAreClearErrorsNamingTheFile) {
    Put("fine.txt", "x");
    Put("abcdef.txt", "y");
    options_.forbidden = {"abcdef"};  // in the name itself: no encoding of the data helps
    EXPECT_NE(BuildError().find("abcdef.txt"), std::string::npos);
    options_.forbidden.clear();

    const struct {
        const char* name;
        const char* expected;
    } bad[] = {
        {"bad-\xFF.txt", "not valid UTF-8"},
        {"a|b.txt", "installer would refuse"},
        {"CON.txt", "installer would refuse"},
        {"colon:x", "installer would refuse"},
    };
    for (const auto& b : bad) {
        Put(b.name, "z");
        const std::string error = BuildError();
        EXPECT_NE(error.find(b.name), std::string::npos) << error;
        EXPECT_NE(error.find(b.expected), std::string::npos) << error;
        fs::remove(source_ / b.name);
    }

    // Long paths are the installer's to write: past 259 bytes a name is no error.
    Put(std::string(200, 'd') + "/" + std::string(255, 'f'), "long");
    EXPECT_FALSE(Build().empty());
    fs::remove_all(source_ / std::string(200, 'd'));

    fs::create_symlink("fine.txt", source_ / "link.txt");
    EXPECT_NE(BuildError().find("symbolic link"), std::string::npos);
    fs::remove(source_ / "link.txt");
    fs::remove(source_ / "fine.txt");
    fs::remove(source_ / "abcdef.txt");
    EXPECT_NE(BuildError().find("no files"), std::string::npos);
}

// Past 65,535 members the end record's 16-bit counts run over. The writer adds the zip64
// end records, so every member comes back; the reader still counts the whole directory of
// an archive without them (65,535 in the counts, as minizip writes it), and refuses one
// whose count leaves members out rather than install part of it.
TEST_F(ZipWriterTest, SixtyFiveThousandMembersAndMoreAllComeBack) {
    constexpr int kFolders = 70;
    constexpr int kFilesEach = 940;  // 65,800 files and 70 folders
    for (int f = 0; f < kFolders; ++f) {
        const fs::path folder = source_ / ("d" + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < kFilesEach; ++i) {
            std::ofstream(folder / std::to_string(i)) << i;
        }
    }
    const int64_t members = kFolders + kFolders * kFilesEach;
    const std::string written = Build();
    ASSERT_FALSE(written.empty());

    // The archive without its zip64 records, with a count that wrapped around, and with a
    // zip64 count one too large.
    const size_t end = written.size() - 22;
    ASSERT_EQ(written.compare(end - 76, 4, "PK\x06\x06"), 0) << "no zip64 end record";
    std::string classic = written.substr(0, end - 76) + written.substr(end);
    EXPECT_EQ(classic.substr(classic.size() - 22 + 8, 4), "\xFF\xFF\xFF\xFF");
    std::string wrapped = classic;
    const uint16_t low = static_cast<uint16_t>(members & 0xFFFF);
    for (size_t at : {wrapped.size() - 22 + 8, wrapped.size() - 22 + 10}) {
        wrapped[at] = static_cast<char>(low & 0xFF);
        wrapped[at + 1] = static_cast<char>(low >> 8);
    }

    std::string overstated = written;
    for (size_t at : {end - 76 + 24, end - 76 + 32}) overstated[at] = static_cast<char>(low + 1);

    const struct {
        const char* name;
        const std::string& bytes;
        bool opens;
    } forms[] = {{"as written", written, true},
                 {"65,535 in the counts", classic, true},
                 {"wrapped count", wrapped, false},
                 {"one more in the zip64 count", overstated, false}};
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        disk_.Write("C:\\many.zip", form.bytes);
        ZipArchiveHandle archive = OpenArchive(disk_.host(), "C:\\many.zip");
        ASSERT_EQ(archive != nullptr, form.opens);
        if (!archive) continue;
        ASSERT_EQ(MemberCountOf(*archive), members);
        // Sorted by name: "d9/99" is the last of all.
        EXPECT_EQ(GetMemberInfo(*archive, static_cast<int32_t>(members - 1)).info.name, "d9/99");
        CloseArchive(archive);
    }

    ZipComponent component(disk_.host());
    disk_.Write("C:\\many.zip", written);
    ASSERT_EQ(ExtractZipToFolder(component, "C:\\many.zip", "C:\\out"), 1);
    EXPECT_EQ(disk_.Read("C:\\out\\d9\\939"), "939");
    EXPECT_EQ(disk_.Read("C:\\out\\d69\\0"), "0");
    size_t extracted = 0;
    for (const std::string& path : disk_.Tree()) extracted += path.rfind("C/out/", 0) == 0;
    EXPECT_EQ(extracted, static_cast<size_t>(members));
}

}  // namespace
}  // namespace setup
