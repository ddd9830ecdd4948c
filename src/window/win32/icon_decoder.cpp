#include "window/win32/icon_decoder.h"

#include <vector>

#include "window/image_headers.h"

namespace setup::win32 {

UniqueIcon IconFromFile(const ByteBlock& iconFile, int width, int height) {
    auto entries = ReadIconDirectory(iconFile.span());
    if (!entries || !IconFileIsSound(iconFile.span())) return UniqueIcon();
    // LookupIconIdFromDirectoryEx reads the resource form of the directory: the file's
    // 6-byte header, then per image the first 12 bytes of its file entry and a 16-bit id
    // in place of the file offset.
    const uint8_t* file = iconFile.data();
    std::vector<uint8_t> directory(file, file + 6);
    for (size_t i = 0; i < entries->size(); ++i) {
        const uint8_t* entry = file + 6 + 16 * i;
        directory.insert(directory.end(), entry, entry + 12);
        auto id = static_cast<uint16_t>(i + 1);
        directory.push_back(static_cast<uint8_t>(id & 0xFF));
        directory.push_back(static_cast<uint8_t>(id >> 8));
    }
    int id = LookupIconIdFromDirectoryEx(directory.data(), TRUE, width, height, LR_DEFAULTCOLOR);
    if (id < 1 || static_cast<size_t>(id) > entries->size()) return UniqueIcon();
    const IconImageEntry& chosen = (*entries)[id - 1];
    // The image is checked to lie inside the file; the API takes a non-const pointer.
    auto* image = const_cast<uint8_t*>(file + chosen.offset);
    return UniqueIcon(CreateIconFromResourceEx(image, chosen.size, TRUE, 0x00030000, width, height,
                                               LR_DEFAULTCOLOR));
}

}  // namespace setup::win32
