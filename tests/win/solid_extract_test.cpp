// The solid payload's reader with the real Windows host (run under Wine): liblzma's threaded
// decoder on Windows threads, files, folders, attributes and times as the system keeps them,
// and the decoder's memory at its largest, for this build (i686 or x86_64).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../support/solid_builder.h"
#include "archive/solid_payload_reader.h"
#include "archive/zip_component.h"
#include "archive/zip_member_info.h"
#include "host/win32/win32_host.h"

namespace setup {
namespace {

using testing::SolidMember;

std::string NewFolder() {
    char base[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, base);
    static int counter = 0;
    const std::string path = std::string(base) + "solidx-" +
                             std::to_string(::GetCurrentProcessId()) + "-" +
                             std::to_string(counter++);
    ::CreateDirectoryA(path.c_str(), nullptr);
    return path;
}

std::string ReadFileBytes(const std::string& path) {
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    std::string bytes;
    std::vector<char> buffer(1 << 16);
    DWORD got = 0;
    while (::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
           got > 0) {
        bytes.append(buffer.data(), got);
    }
    ::CloseHandle(file);
    return bytes;
}

// Text that compresses about as well as program files do, quickly made.
std::string Words(size_t size, unsigned seed) {
    static const char* const kWords[] = {"setup ", "file ", "folder ", "install ", "data ",
                                         "0x1F ", "MZ ", "value ", "\r\n", "name "};
    std::string text;
    while (text.size() < size) {
        seed = seed * 1103515245u + 12345u;
        text += kWords[(seed >> 16) % 10];
    }
    text.resize(size);
    return text;
}

TEST(WinSolidTest, InstallsFilesTimesAndAttributesOnWindows) {
    const std::vector<SolidMember> members = {
        SolidMember::Folder("bin"),
        SolidMember::File("bin/app.exe", Words(3 << 20, 1)),
        SolidMember::File("bin/hidden.txt", "hidden", kAttributeHidden | kAttributeReadOnly),
        SolidMember::Folder("empty"),
        SolidMember::File("docs/readme.txt", Words(100000, 2)),
    };
    const testing::SolidPayload payload = testing::BuildSolid(members, {1 << 20, true});
    const std::string target = NewFolder() + "\\out";
    Win32Host host;
    ZipComponent component(host);
    std::vector<int> events;
    component.BindExtractProgress([&](int percent) -> std::optional<bool> {
        events.push_back(percent);
        return std::nullopt;
    });
    SolidExtractionStats stats;
    ASSERT_EQ(ExtractSolidImageToFolder(component, ImageBytes(ByteBlock(payload.xz)),
                                        ByteBlock(payload.fileList), Text(target), nullptr,
                                        &stats),
              1)
        << component.LastProblem();
    EXPECT_EQ(ReadFileBytes(target + "\\bin\\app.exe"), members[1].data);
    EXPECT_EQ(ReadFileBytes(target + "\\docs\\readme.txt"), members[4].data);
    const DWORD attributes = ::GetFileAttributesA((target + "\\bin\\hidden.txt").c_str());
    EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY),
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    EXPECT_NE(::GetFileAttributesA((target + "\\empty").c_str()), INVALID_FILE_ATTRIBUTES);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(::GetFileAttributesExA((target + "\\bin\\app.exe").c_str(),
                                       GetFileExInfoStandard, &data));
    const uint64_t written = uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32 |
                             data.ftLastWriteTime.dwLowDateTime;
    EXPECT_EQ(written, FileTimeFromUnixTime(members[1].mtime));
    EXPECT_EQ(events.back(), 100);
    EXPECT_GT(events.size(), 10u);
    ::SetFileAttributesA((target + "\\bin\\hidden.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The decoder's memory with the largest blocks and dictionary the builder writes (64 MiB):
// two blocks, so that both threads hold one. Printed for the README.
TEST(WinSolidTest, DecoderMemoryWithTheLargestBlocksStaysInItsLimit) {
    constexpr uint64_t kBlock = 64ull << 20;
    std::string tar = testing::BuildTar(
        {SolidMember::File("a.bin", Words(kBlock, 3)), SolidMember::File("b.bin", Words(kBlock / 2, 4))});
    const std::string xz = testing::CompressXz(tar, {kBlock, false, 1, kBlock});
    tar.clear();
    tar.shrink_to_fit();
    // The list by hand: the members' data is no longer kept.
    const std::string sizedList = "F\t" + std::to_string(kBlock) + "\t1700000000\t0\ta.bin\r\nF\t" +
                                  std::to_string(kBlock / 2) + "\t1700000000\t0\tb.bin";
    const std::string target = NewFolder() + "\\big";
    Win32Host host;
    ZipComponent component(host);
    SolidExtractionStats stats;
    ASSERT_EQ(ExtractSolidImageToFolder(component, ImageBytes(ByteBlock(xz)), ByteBlock(sizedList),
                                        Text(target), nullptr, &stats),
              1)
        << component.LastProblem();
    std::printf("solid decoder peak (%d-bit): %llu bytes\n", static_cast<int>(sizeof(void*) * 8),
                static_cast<unsigned long long>(stats.peakDecoderBytes));
    EXPECT_LE(stats.peakDecoderBytes, kSolidThreadingLimit);
    ::DeleteFileA((target + "\\a.bin").c_str());
    ::DeleteFileA((target + "\\b.bin").c_str());
}

}  // namespace
}  // namespace setup
