// Header readers for icons and pictures, and the registered-browser command line.
#include <gtest/gtest.h>

#include <string>

#include "window/browser_command.h"
#include "window/image_headers.h"
#include "window_test_images.h"

namespace setup {
namespace {

using namespace test_images;

TEST(IconDirectory, ReadsEveryEntry) {
    std::vector<uint8_t> file = IconFile({{16, 16}, {32, 32}, {256, 256}});
    auto entries = ReadIconDirectory(file);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[0].width, 16);
    EXPECT_EQ((*entries)[1].height, 32);
    EXPECT_EQ((*entries)[2].width, 256);  // stored as 0
    EXPECT_EQ((*entries)[2].height, 256);
    EXPECT_EQ((*entries)[0].bitCount, 32);
    EXPECT_EQ((*entries)[0].offset, 6u + 3 * 16);
    EXPECT_EQ((*entries)[2].offset + (*entries)[2].size, file.size());
}

TEST(IconDirectory, RefusesDamagedFiles) {
    auto withByte = [](std::vector<uint8_t> file, size_t at, uint8_t value) {
        file[at] = value;
        return file;
    };
    std::vector<uint8_t> good = IconFile({{16, 16}, {32, 32}});
    std::vector<uint8_t> cut = good;
    cut.resize(cut.size() - 1);  // last image one byte short
    std::vector<uint8_t> wrapping = good;
    // A size whose 32-bit sum with the offset wraps back inside the file.
    for (int i = 0; i < 4; ++i) wrapping[6 + 8 + i] = i == 0 ? 0xF0 : 0xFF;
    const std::vector<uint8_t> cases[] = {
        {},
        {0, 0, 1, 0},                  // header cut short
        withByte(good, 2, 2),          // a cursor file, not an icon
        withByte(good, 0, 1),          // reserved word not 0
        withByte(good, 4, 0),          // no image
        withByte(good, 4, 9),          // more entries than the file holds
        withByte(withByte(good, 6 + 8, 0), 6 + 9, 0),  // an image of no bytes
        withByte(good, 6 + 14, 0x10),  // offset past the end
        cut,
        wrapping,
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_FALSE(ReadIconDirectory(cases[i])) << "case " << i;
    }
}

TEST(IconDirectory, ImagesMustFitTheirEntries) {
    EXPECT_TRUE(IconFileIsSound(IconFile({{16, 16}, {32, 32}, {48, 48}})));
    EXPECT_TRUE(IconImageFits(IconImage(1, 1, 0)));
    EXPECT_TRUE(IconImageFits(PngHeader(256, 256)));
    auto changed = [](std::vector<uint8_t> image, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(value >> (8 * i));
        return image;
    };
    std::vector<uint8_t> image = IconImage(16, 16, 0xFF000000);
    std::vector<uint8_t> shortMask = image;
    shortMask.pop_back();
    const std::vector<uint8_t> bad[] = {
        shortMask,                          // the last mask row cut
        changed(image, 4, 17),              // wider than its bytes
        changed(image, 8, 34),              // taller than its bytes
        changed(image, 4, 0),               // no width
        changed(image, 4, 0x80000000),      // negative width
        changed(image, 0, 12),              // header too small
        changed(image, 0, 0x7FFFFFFF),      // header past the end
        changed(image, 14, 7),              // no such bit count
        changed(image, 14, 8),              // 8 bits: 256 palette entries missing
        changed(PngHeader(1, 1), 16, 0),    // PNG of no width
        {image.begin(), image.begin() + 39},
    };
    for (size_t i = 0; i < std::size(bad); ++i) EXPECT_FALSE(IconImageFits(bad[i])) << i;
    // A damaged image anywhere refuses the whole file.
    std::vector<uint8_t> file = IconFile({{16, 16}, {32, 32}});
    file[6 + 16 + 16 + 4] = 99;  // width of the first image's bitmap
    EXPECT_TRUE(ReadIconDirectory(file));
    EXPECT_FALSE(IconFileIsSound(file));
}

TEST(PictureHeader, FormatsAndSizes) {
    struct Case {
        std::vector<uint8_t> bytes;
        PictureFormat format;
        int32_t width, height;
    };
    std::vector<uint8_t> core = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 26, 0,  0,
                                 0,   12,  0, 0, 0, 7, 0, 9, 0, 1, 0,  24, 0};
    std::vector<uint8_t> pngCut = PngHeader(5, 6);
    pngCut.resize(20);
    std::vector<uint8_t> jpegNoFrame = {0xFF, 0xD8, 0xFF, 0xDA, 0, 2};
    const Case cases[] = {
        {BmpHeader(94, 300), PictureFormat::Bmp, 94, 300},
        {BmpHeader(3, -2), PictureFormat::Bmp, 3, 2},  // top-down
        {core, PictureFormat::Bmp, 7, 9},
        {BmpHeader(0, 5), PictureFormat::Unknown, 0, 0},
        {PngHeader(1, 2), PictureFormat::Png, 1, 2},
        {PngHeader(0, 2), PictureFormat::Unknown, 0, 0},
        {pngCut, PictureFormat::Unknown, 0, 0},
        {JpegHeader(0xC0, 640, 480), PictureFormat::Jpeg, 640, 480},
        {JpegHeader(0xC2, 17, 3), PictureFormat::Jpeg, 17, 3},  // progressive
        {jpegNoFrame, PictureFormat::Unknown, 0, 0},
        {{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, PictureFormat::Unknown, 0, 0},
        {{}, PictureFormat::Unknown, 0, 0},
        {{'B'}, PictureFormat::Unknown, 0, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        PictureHeader header = ReadPictureHeader(cases[i].bytes);
        EXPECT_EQ(header.format, cases[i].format) << "case " << i;
        EXPECT_EQ(header.width, cases[i].width) << "case " << i;
        EXPECT_EQ(header.height, cases[i].height) << "case " << i;
    }
}

TEST(PictureHeader, CutJpegNeverReadsPastTheEnd) {
    // The size is known once the frame header's width is in; the four component bytes
    // after it are not needed.
    std::vector<uint8_t> jpeg = JpegHeader(0xC0, 8, 8);
    size_t sizeKnown = jpeg.size() - 4;
    for (size_t n = 0; n <= jpeg.size(); ++n) {
        std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + n);
        EXPECT_EQ(ReadPictureHeader(cut).format,
                  n < sizeKnown ? PictureFormat::Unknown : PictureFormat::Jpeg)
            << n;
    }
}

TEST(BrowserCommand, CutsBeforeTheArgumentAndAppendsTheAddress) {
    struct Case {
        const char* registered;
        const char* expected;
    };
    const Case cases[] = {
        {"\"C:\\Web\\browser.exe\" -nohome \"%1\"", "\"C:\\Web\\browser.exe\" -nohome  http://a/"},
        {"C:\\Web\\browser.exe %1", "C:\\Web\\browser.exe  http://a/"},
        {"C:\\Web\\browser.exe -url", "C:\\Web\\browser.exe -url http://a/"},
        {"\"%1\"", " http://a/"},
        {"", " http://a/"},
        {"b.exe \"%1\" %1", "b.exe  http://a/"},  // the quoted form wins
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BrowserCommandLine(c.registered, "http://a/").str(), c.expected) << c.registered;
    }
}

}  // namespace
}  // namespace setup
