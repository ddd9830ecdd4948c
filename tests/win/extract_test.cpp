// The extraction component with the real Windows host (run under Wine): files, folders,
// attributes and times as the system keeps them, and the progress the window would see.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "../support/zip_builder.h"
#include "support/win_files.h"
#include "archive/zip_component.h"
#include "archive/zip_member_info.h"
#include "archive/zip_reader.h"
#include "host/win32/win32_host.h"

namespace setup {
namespace {

using testing::BuildZip;
using testing::DosDateTime;
using testing::TestMember;
using testing::UtBlock;

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
}

std::string ReadFileBytes(const std::string& path) {
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        bytes.append(buffer, got);
    }
    ::CloseHandle(file);
    return bytes;
}

uint64_t LastWriteTime(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32 | data.ftLastWriteTime.dwLowDateTime;
}

bool Exists(const std::string& path) {
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A file another program holds: opened without sharing, on a thread of its own, and kept
// open for holdMs (or, when negative, until the holder goes).
class HeldElsewhere {
  public:
    HeldElsewhere(const std::string& path, int holdMs)
        : release_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        HANDLE opened = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = std::thread([this, path, holdMs, opened] {
            HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            held_ = file != INVALID_HANDLE_VALUE;
            ::SetEvent(opened);
            ::WaitForSingleObject(release_, holdMs < 0 ? INFINITE : static_cast<DWORD>(holdMs));
            if (held_) ::CloseHandle(file);
        });
        ::WaitForSingleObject(opened, INFINITE);
        ::CloseHandle(opened);
    }
    ~HeldElsewhere() {
        ::SetEvent(release_);
        thread_.join();
        ::CloseHandle(release_);
    }
    HeldElsewhere(const HeldElsewhere&) = delete;
    HeldElsewhere& operator=(const HeldElsewhere&) = delete;
    bool held() const { return held_; }

  private:
    HANDLE release_;
    bool held_ = false;
    std::thread thread_;
};

class WinExtractTest : public ::testing::Test {
  protected:
    WinExtractTest() {
        component_.BindExtractProgress([this](int percent) -> std::optional<bool> {
            events_.push_back(percent);
            return std::nullopt;
        });
    }
    int Extract(const std::vector<TestMember>& members, const std::string& target) {
        const std::string archive = temp_.Ansi() + "\\payload.zip";
        WriteFileBytes(archive, BuildZip(members));
        events_.clear();
        return ExtractZipToFolder(component_, Text(archive), Text(target));
    }

    testing::TempFolder temp_{L"zipx"};  // removed again at the end
    Win32Host host_;
    ZipComponent component_{host_};
    std::vector<int> events_;
};

TEST_F(WinExtractTest, ExtractsFilesWithNormalAttributesAndTheArchivesTimes) {
    TestMember folder = TestMember::Folder("sub/");
    TestMember withUt = TestMember::File("sub/a.txt", "alpha");
    withUt.localExtra = UtBlock(1, {1600000000});
    TestMember dosOnly = TestMember::File("b.txt", "bravo");
    dosOnly.dosDateTime = DosDateTime(2021, 6, 15, 12, 0, 0);
    dosOnly.external = 0100444u << 16;  // read-only in the archive
    std::string bigData;
    for (int i = 0; bigData.size() < 40000; ++i) bigData += "line " + std::to_string(i) + "\r\n";
    TestMember big = TestMember::File("big.txt", bigData);
    TestMember noFolderEntry = TestMember::File("deep/er/c.txt", "charlie");

    const std::string target = temp_.Ansi() + "\\out";
    ASSERT_TRUE(::CreateDirectoryA(target.c_str(), nullptr));
    // An existing read-only file is replaced.
    WriteFileBytes(target + "\\b.txt", "old");
    ASSERT_TRUE(::SetFileAttributesA((target + "\\b.txt").c_str(), FILE_ATTRIBUTE_READONLY));

    EXPECT_EQ(Extract({folder, withUt, dosOnly, big, noFolderEntry}, target), 1);
    EXPECT_EQ(events_, (std::vector<int>{0, 20, 40, 60, 80, 100}));
    EXPECT_EQ(ReadFileBytes(target + "\\sub\\a.txt"), "alpha");
    EXPECT_EQ(ReadFileBytes(target + "\\b.txt"), "bravo");
    EXPECT_TRUE(ReadFileBytes(target + "\\big.txt") == bigData);
    EXPECT_EQ(ReadFileBytes(target + "\\deep\\er\\c.txt"), "charlie");
    // Windows reads a normal file back as 0x80; Wine, which keeps no attributes of its own
    // for such a file, as 0x20. Either way none of read-only, hidden or system is left.
    constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                            FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;
    for (const char* file : {"\\sub\\a.txt", "\\b.txt", "\\big.txt", "\\deep\\er\\c.txt"}) {
        const DWORD attributes = ::GetFileAttributesA((target + file).c_str());
        ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << file;
        EXPECT_EQ(attributes & kKept, 0u) << file;
    }
    EXPECT_NE(::GetFileAttributesA((target + "\\sub").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(LastWriteTime(target + "\\sub\\a.txt"), FileTimeFromUnixTime(1600000000));
    // 12:00:00 in the archive is 12:00:00 UTC on disk.
    EXPECT_EQ(LastWriteTime(target + "\\b.txt"), FileTimeFromUnixTime(1623758400));
}

TEST_F(WinExtractTest, TargetFolderIsCreatedAndDoubleByteNamesStayWhole) {
    // In code page 936, 0x81 0x5C is one character whose second byte is the backslash byte.
    const std::string name = "\x81\x5C";
    const std::string target = temp_.Ansi() + "\\new\\" + name;
    EXPECT_EQ(Extract({TestMember::File(name + "/inner.txt", "inner")}, target), 1);
    EXPECT_EQ(ReadFileBytes(target + "\\" + name + "\\inner.txt"), "inner");
    EXPECT_EQ(events_, (std::vector<int>{0, 100}));
}

TEST_F(WinExtractTest, HostileNameWritesNothingAndGivesZero) {
    const std::string target = temp_.Ansi() + "\\jail";
    EXPECT_EQ(Extract({TestMember::File("good.txt", "g"), TestMember::File("../escape.txt", "e")},
                      target),
              0);
    EXPECT_FALSE(Exists(temp_.Ansi() + "\\escape.txt"));
    EXPECT_FALSE(Exists(target + "\\good.txt"));
    EXPECT_EQ(Extract({TestMember::File("dev/aux.txt", "a")}, target), 0);
    EXPECT_EQ(events_, (std::vector<int>{0}));
}

// Here minizip itself has replaced the zip64 markers before the reader sees the record (its
// unsigned long has 32 bits): the records must still be those read on Linux from the same
// archives (tests/unit/zip_reader_test.cpp).
TEST_F(WinExtractTest, SizesOfFourGibibytesLessOneReadAsOnLinux) {
    const std::string path = temp_.Ansi() + "\\big.zip";
    for (const testing::Zip64SizeCase& c : testing::Zip64SizeCases()) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(path, c.archive);
        ZipArchiveHandle archive = OpenArchive(host_, Text(path));
        ASSERT_TRUE(archive);
        const MemberLookup lookup = GetMemberInfo(*archive, 0);
        if (!c.readable) {
            EXPECT_EQ(lookup.refusal, MemberRefusal::DamagedEntry);
            continue;
        }
        ASSERT_TRUE(lookup.ok());
        EXPECT_EQ(lookup.info.compressedSize, c.compressed);
        EXPECT_EQ(lookup.info.uncompressedSize, c.uncompressed);
    }
}

// Names Windows would open as a device or store under another name: refused before anything
// is written; the honest names beside them land as written.
TEST_F(WinExtractTest, DeviceNamesAndNamesEndingInADotOrBlankWriteNothing) {
    const std::string target = temp_.Ansi() + "\\names";
    for (const char* hostile :
         {"COM0", "lpt0.txt", "soft/uninstall.exe.", "a ", "...", "COM\xC2\xB9"}) {
        SCOPED_TRACE(hostile);
        TestMember member = TestMember::File(hostile, "x");
        member.flags = 0x0800;  // UTF-8, for the superscript one
        EXPECT_EQ(Extract({TestMember::File("good.txt", "g"), member}, target), 0);
        EXPECT_FALSE(Exists(target + "\\good.txt"));
    }
    EXPECT_EQ(Extract({TestMember::File("com10.txt", "c"), TestMember::File("LPT.txt", "l"),
                       TestMember::File("a.b", "a")},
                      target),
              1);
    EXPECT_EQ(ReadFileBytes(target + "\\com10.txt"), "c");
    EXPECT_EQ(ReadFileBytes(target + "\\LPT.txt"), "l");
    EXPECT_EQ(ReadFileBytes(target + "\\a.b"), "a");
}

TEST_F(WinExtractTest, FileHeldOpenByAnotherProgramForGoodFailsItsMemberNamingIt) {
    const std::string target = temp_.Ansi() + "\\held";
    ASSERT_TRUE(::CreateDirectoryA(target.c_str(), nullptr));
    const std::string busy = target + "\\busy.txt";
    const ULONGLONG start = ::GetTickCount64();
    {
        HeldElsewhere holder(busy, -1);
        ASSERT_TRUE(holder.held());
        EXPECT_EQ(Extract({TestMember::File("first.txt", "1"), TestMember::File("busy.txt", "2"),
                           TestMember::File("last.txt", "3")},
                          target),
                  0);
    }
    const ULONGLONG waited = ::GetTickCount64() - start;
    EXPECT_GE(waited, 1900u) << "tried again for two seconds";
    EXPECT_LT(waited, 10000u);
    EXPECT_EQ(events_, (std::vector<int>{0, 100}));
    EXPECT_EQ(ReadFileBytes(target + "\\first.txt"), "1");
    EXPECT_EQ(ReadFileBytes(busy), "");
    EXPECT_FALSE(Exists(target + "\\last.txt"));
    EXPECT_EQ(component_.HeldFile(), Text(busy));
    EXPECT_NE(component_.LastProblem().find("busy.txt is held by another program"),
              std::string::npos)
        << component_.LastProblem();
}

TEST_F(WinExtractTest, FileHeldForASecondIsWrittenOnceLetGo) {
    const std::string target = temp_.Ansi() + "\\moment";
    ASSERT_TRUE(::CreateDirectoryA(target.c_str(), nullptr));
    const std::string busy = target + "\\busy.txt";
    WriteFileBytes(busy, "old");
    HeldElsewhere holder(busy, 1000);  // a scanner reading the earlier copy
    ASSERT_TRUE(holder.held());
    const ULONGLONG start = ::GetTickCount64();
    EXPECT_EQ(Extract({TestMember::File("first.txt", "1"), TestMember::File("busy.txt", "2"),
                       TestMember::File("last.txt", "3")},
                      target),
              1)
        << component_.LastProblem();
    EXPECT_GE(::GetTickCount64() - start, 900u) << "the holder was waited for";
    EXPECT_EQ(ReadFileBytes(busy), "2");
    EXPECT_EQ(ReadFileBytes(target + "\\last.txt"), "3");
    EXPECT_EQ(component_.HeldFile(), Text());
}

TEST_F(WinExtractTest, ArchivePathThatIsAFolderOrMissing) {
    EXPECT_EQ(ExtractZipToFolder(component_, Text(temp_.Ansi()), Text(temp_.Ansi() + "\\x")), 0);
    EXPECT_EQ(ExtractZipToFolder(component_, Text(temp_.Ansi() + "\\none.zip"),
                                 Text(temp_.Ansi() + "\\x")),
              -1);
}

}  // namespace
}  // namespace setup
