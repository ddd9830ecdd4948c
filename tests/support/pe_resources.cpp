#include "pe_resources.h"

#include <stdexcept>

namespace setup::testing {

namespace {

// Reads fail by throwing inside this file only; ReadPeResources turns that into `error`.
struct Malformed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Image {
  public:
    explicit Image(std::string_view bytes) : bytes_(bytes) {}
    uint32_t U(size_t at, int width) const {
        if (at > bytes_.size() || bytes_.size() - at < static_cast<size_t>(width)) {
            throw Malformed("read past the end at " + std::to_string(at));
        }
        uint32_t value = 0;
        for (int i = width - 1; i >= 0; --i) {
            value = value << 8 | static_cast<uint8_t>(bytes_[at + static_cast<size_t>(i)]);
        }
        return value;
    }
    std::string_view Bytes(size_t at, size_t count) const {
        if (at > bytes_.size() || bytes_.size() - at < count) throw Malformed("bytes past the end");
        return bytes_.substr(at, count);
    }

  private:
    std::string_view bytes_;
};

struct Section {
    uint32_t rva, virtualSize, rawSize, rawPointer;
};

class Reader {
  public:
    Reader(const Image& image, std::vector<Section> sections, uint32_t base)
        : image_(image), sections_(std::move(sections)), base_(base) {}

    size_t FileOffset(uint32_t rva, uint32_t count) const {
        for (const Section& s : sections_) {
            if (rva >= s.rva && rva - s.rva < s.rawSize && count <= s.rawSize - (rva - s.rva)) {
                return s.rawPointer + (rva - s.rva);
            }
        }
        throw Malformed("RVA " + std::to_string(rva) + " lies in no section's file bytes");
    }

    void Walk(uint32_t offset, const std::string& path, int level,
              std::vector<PeResource>& out) const {
        if (level > 3) throw Malformed("resource tree deeper than three levels");
        const size_t table = FileOffset(base_ + offset, 16);
        const uint32_t count = image_.U(table + 12, 2) + image_.U(table + 14, 2);
        for (uint32_t i = 0; i < count; ++i) {
            const size_t entry = table + 16 + i * 8;
            const uint32_t name = image_.U(entry, 4);
            const uint32_t target = image_.U(entry + 4, 4);
            std::string part;
            if ((name & 0x80000000u) != 0) {
                const size_t at = FileOffset(base_ + (name & 0x7FFFFFFFu), 2);
                const uint32_t units = image_.U(at, 2);
                std::u16string text;
                for (uint32_t u = 0; u < units; ++u) {
                    text.push_back(static_cast<char16_t>(image_.U(at + 2 + u * 2, 2)));
                }
                part = Utf16ToUtf8(text);
            } else {
                part = std::to_string(name);
            }
            const std::string here = path.empty() ? part : path + "/" + part;
            if ((target & 0x80000000u) != 0) {
                Walk(target & 0x7FFFFFFFu, here, level + 1, out);
            } else {
                const size_t dataEntry = FileOffset(base_ + target, 16);
                const uint32_t rva = image_.U(dataEntry, 4);
                const uint32_t size = image_.U(dataEntry + 4, 4);
                out.push_back({here, std::string(image_.Bytes(FileOffset(rva, size), size))});
            }
        }
    }

  private:
    const Image& image_;
    std::vector<Section> sections_;
    uint32_t base_;
};

// One node of VS_VERSIONINFO: its key, value bytes and children, read from `block` at `at`.
struct VersionNode {
    std::u16string key;
    uint32_t valueLength = 0;
    uint32_t type = 0;
    std::string_view value;
    std::vector<VersionNode> children;
};

size_t Align4(size_t at) { return (at + 3) & ~size_t{3}; }

VersionNode ReadNode(const Image& block, size_t at, size_t end) {
    VersionNode node;
    const uint32_t length = block.U(at, 2);
    if (length < 6 || at + length > end) throw Malformed("version node of a wrong length");
    const size_t nodeEnd = at + length;
    node.valueLength = block.U(at + 2, 2);
    node.type = block.U(at + 4, 2);
    size_t p = at + 6;
    for (uint32_t unit = block.U(p, 2); unit != 0; unit = block.U(p, 2)) {
        node.key.push_back(static_cast<char16_t>(unit));
        p += 2;
    }
    p = Align4(p + 2);
    // A text's value length counts UTF-16 units, any other's bytes.
    const size_t valueBytes = node.type == 1 ? node.valueLength * 2 : node.valueLength;
    if (p + valueBytes > nodeEnd) throw Malformed("version value runs past its node");
    node.value = block.Bytes(p, valueBytes);
    p = Align4(p + valueBytes);
    while (p < nodeEnd) {
        node.children.push_back(ReadNode(block, p, nodeEnd));
        p = Align4(p + block.U(p, 2));
    }
    return node;
}

std::u16string Units(std::string_view bytes) {
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                             static_cast<uint8_t>(bytes[i + 1]) << 8));
    }
    while (!text.empty() && text.back() == 0) text.pop_back();
    return text;
}

VersionInfo ReadVersion(std::string_view data) {
    const Image block(data);
    const VersionNode root = ReadNode(block, 0, data.size());
    if (root.key != u"VS_VERSION_INFO" || root.value.size() != 52 ||
        block.U(static_cast<size_t>(root.value.data() - data.data()), 4) != 0xFEEF04BD) {
        throw Malformed("no VS_VERSION_INFO with VS_FIXEDFILEINFO");
    }
    VersionInfo info;
    const Image fixed(root.value);
    const auto numbers = [&fixed](size_t at) {
        return std::array<uint16_t, 4>{
            static_cast<uint16_t>(fixed.U(at + 2, 2)), static_cast<uint16_t>(fixed.U(at, 2)),
            static_cast<uint16_t>(fixed.U(at + 6, 2)), static_cast<uint16_t>(fixed.U(at + 4, 2))};
    };
    info.fileVersion = numbers(8);
    info.productVersion = numbers(16);
    for (const VersionNode& child : root.children) {
        if (child.key == u"StringFileInfo" && !child.children.empty()) {
            const VersionNode& table = child.children.front();
            info.table = Utf16ToUtf8(table.key);
            for (const VersionNode& value : table.children) {
                info.strings[Utf16ToUtf8(value.key)] = Utf16ToUtf8(Units(value.value));
            }
        }
        if (child.key == u"VarFileInfo") {
            for (const VersionNode& var : child.children) {
                const Image words(var.value);
                for (size_t at = 0; at + 4 <= var.value.size(); at += 4) {
                    info.translations.push_back(words.U(at, 4));
                }
            }
        }
    }
    return info;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

uint32_t ComputePeChecksum(std::string_view image, size_t checksumOffset) {
    uint32_t sum = 0;
    for (size_t at = 0; at < image.size(); at += 2) {
        if (at >= checksumOffset && at < checksumOffset + 4) continue;
        uint32_t word = static_cast<uint8_t>(image[at]);
        if (at + 1 < image.size())
            word |= static_cast<uint32_t>(static_cast<uint8_t>(image[at + 1])) << 8;
        sum += word;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return (sum & 0xFFFF) + static_cast<uint32_t>(image.size());
}

std::optional<PeResources> ReadPeResources(std::string_view bytes, std::string& error) {
    try {
        const Image image(bytes);
        if (bytes.substr(0, 2) != "MZ") throw Malformed("no MZ header");
        const size_t pe = image.U(0x3C, 4);
        if (image.Bytes(pe, 4) != std::string_view("PE\0\0", 4)) throw Malformed("no PE header");
        const uint32_t sectionCount = image.U(pe + 6, 2);
        const size_t optional = pe + 24;
        const size_t sectionTable = optional + image.U(pe + 20, 2);
        const bool plus = image.U(optional, 2) == 0x20B;
        const uint32_t resourceRva = image.U(optional + (plus ? 112 : 96) + 16, 4);
        if (resourceRva == 0) throw Malformed("no resource directory");
        std::vector<Section> sections;
        PeResources result;
        for (uint32_t i = 0; i < sectionCount; ++i) {
            const size_t header = sectionTable + i * 40;
            const Section s{image.U(header + 12, 4), image.U(header + 8, 4),
                            image.U(header + 16, 4), image.U(header + 20, 4)};
            sections.push_back(s);
            if (resourceRva >= s.rva && resourceRva - s.rva < s.rawSize) {
                result.sectionStart = s.rawPointer;
                result.sectionSize = s.rawSize;
            }
        }
        const Reader reader(image, sections, resourceRva);
        reader.Walk(0, "", 1, result.resources);
        for (const PeResource& resource : result.resources) {
            if (resource.path.rfind("16/", 0) == 0) {
                result.version = ReadVersion(resource.data);
                break;
            }
        }
        result.checksumOffset = optional + 64;
        result.checksum = image.U(result.checksumOffset, 4);
        return result;
    } catch (const Malformed& failure) {
        error = failure.what();
        return std::nullopt;
    }
}

}  // namespace setup::testing
