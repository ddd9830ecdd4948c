#include <gtest/gtest.h>

#include <string>

#include "fake_pe_image.h"
#include "package/overlay.h"

namespace setup {
namespace {

using testing::FakePeImage;
using testing::FakeSection;
using testing::LittleEndian32;
using testing::PutLittleEndian;
using testing::WithOverlay;

TEST(OverlayTest, PackageStartsAfterTheFurthestSectionAndSharesTheImageStorage) {
    // The furthest section is not the last one in the table.
    const std::string stub = FakePeImage({{0x400, 0x200}, {0x800, 0x100}, {0x600, 0x200}});
    ASSERT_EQ(stub.size(), 0x900u);
    const ByteBlock image(WithOverlay(stub, "package bytes"));

    EXPECT_EQ(PeImageEnd(image), 0x900);
    const auto package = FindOverlayPackage(image);
    ASSERT_TRUE(package.has_value());
    EXPECT_EQ(package->view(), "package bytes");
    EXPECT_EQ(package->data(), image.data() + 0x908) << "the package must not be copied";
}

TEST(OverlayTest, SectionsWithoutRawDataDoNotCount) {
    // Uninitialised data: no bytes in the file, whatever its pointer says.
    const std::string stub = FakePeImage({{0x400, 0x200}, {0xFFFFFF00, 0}});
    const ByteBlock image(WithOverlay(stub, "p"));
    EXPECT_EQ(PeImageEnd(image), 0x600);
    ASSERT_TRUE(FindOverlayPackage(image).has_value());
    EXPECT_EQ(FindOverlayPackage(image)->view(), "p");
}

TEST(OverlayTest, BytesAfterThePackageAreIgnored) {
    const std::string signature(3000, '\x30');  // stands for an Authenticode certificate table
    const ByteBlock image(WithOverlay(FakePeImage(), "the package") + signature);
    ASSERT_TRUE(FindOverlayPackage(image).has_value());
    EXPECT_EQ(FindOverlayPackage(image)->view(), "the package");
}

TEST(OverlayTest, AnEmptyPackageIsFoundAsEmpty) {
    const auto package = FindOverlayPackage(ByteBlock(WithOverlay(FakePeImage(), "")));
    ASSERT_TRUE(package.has_value());
    EXPECT_TRUE(package->empty());
}

struct NoPackageCase {
    const char* name;
    std::string bytes;
};

std::string Patched(std::string bytes, size_t offset, uint32_t value, int width = 4) {
    PutLittleEndian(bytes, offset, value, width);
    return bytes;
}

TEST(OverlayTest, MalformedTruncatedOrForeignFilesHaveNoPackage) {
    const std::string stub = FakePeImage();  // one section, image ends at 0xA00
    const std::string good = WithOverlay(stub, "package");
    const size_t coff = testing::kFakePeOffset + 4;
    const size_t section = testing::kFakeSectionTable;
    const NoPackageCase cases[] = {
        {"empty file", ""},
        {"only MZ", "MZ"},
        {"a text file", std::string(4096, 'x')},
        {"ZIP file", "PK\x03\x04" + std::string(200, '\0')},
        {"no PE signature", Patched(good, testing::kFakePeOffset, 0x00004550 ^ 0x100)},
        {"PE header past the end", Patched(good, 0x3C, static_cast<uint32_t>(good.size() - 10))},
        {"PE header offset at 4 GiB", Patched(good, 0x3C, 0xFFFFFFF0)},
        {"section table past the end", Patched(good, coff + 2, 0xFFFF, 2)},
        {"optional header past the end", Patched(good, coff + 16, 0xFFFF, 2)},
        {"section data past the end", Patched(good, section + 16, 0x10000)},
        {"section pointer and size overflow 32 bits",
         Patched(Patched(good, section + 16, 0xFFFFFFFF), section + 20, 0xFFFFFFFF)},
        {"stub without overlay", stub},
        {"format word 2", Patched(good, 0xA00, 2)},
        {"format word only", stub + LittleEndian32(1)},
        {"count one past the end", Patched(good, 0xA04, 8)},
        {"count of 4 GiB", Patched(good, 0xA04, 0xFFFFFFFF)},
        {"count above the 32-bit signed range", Patched(good, 0xA04, 0x80000000)},
    };
    ASSERT_TRUE(FindOverlayPackage(ByteBlock(good)).has_value());
    for (const NoPackageCase& c : cases) {
        EXPECT_FALSE(FindOverlayPackage(ByteBlock(c.bytes)).has_value()) << c.name;
    }
}

TEST(OverlayTest, EveryTruncationOfAnInstallerHasNoPackage) {
    const std::string installer = WithOverlay(FakePeImage(), "package");
    for (size_t length = 0; length < installer.size(); ++length) {
        ASSERT_FALSE(FindOverlayPackage(ByteBlock(installer.substr(0, length))).has_value())
            << "cut at " << length;
    }
}

}  // namespace
}  // namespace setup
