#include "building/version_resource.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "host/stdio_file.h"
#include "text/wide_text.h"

namespace setup::mksetup {

namespace {

namespace fs = std::filesystem;

// ---- Texts ----------------------------------------------------------------------------

std::u16string Utf16(const std::string& utf8) {
    const std::optional<Text> text = TextFromUtf8(utf8);
    return text ? TextToUtf16(*text) : std::u16string();
}

// One text and the setting it came from, for the message that refuses it.
struct SourcedText {
    const std::string* value;
    std::string key;
};

SourcedText Pick(const std::string& preferred, const char* preferredKey,
                 const std::string& fallback, const char* fallbackKey) {
    return preferred.empty() ? SourcedText{&fallback, fallbackKey}
                             : SourcedText{&preferred, preferredKey};
}

std::string CheckText(const SourcedText& text) {
    const std::string& value = *text.value;
    if (value.find('\0') != std::string::npos) {
        return text.key + ": holds a zero character, which would end the text there";
    }
    if (value.find_first_of("\r\n") != std::string::npos) {
        return text.key + ": holds a line break; the file's version texts are one line each";
    }
    const size_t units = Utf16(value).size();
    if (units > kLongestVersionText) {
        return text.key + ": " + std::to_string(units) +
               " characters (UTF-16 units); the installer's version resource holds at most " +
               std::to_string(kLongestVersionText) + " for each text";
    }
    return {};
}

// ---- Little-endian bytes in a string ---------------------------------------------------

uint32_t Get(std::string_view bytes, size_t at, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    }
    return value;
}

void Put(std::string& bytes, size_t at, uint32_t value, int width) {
    for (int i = 0; i < width; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

void Append(std::string& bytes, uint32_t value, int width) {
    bytes.append(static_cast<size_t>(width), '\0');
    Put(bytes, bytes.size() - static_cast<size_t>(width), value, width);
}

void AppendUtf16(std::string& bytes, std::u16string_view text, bool withZero) {
    for (const char16_t unit : text) Append(bytes, unit, 2);
    if (withZero) Append(bytes, 0, 2);
}

void AlignTo(std::string& bytes, size_t alignment) {
    while (bytes.size() % alignment != 0) bytes.push_back('\0');
}

// ---- VS_VERSIONINFO --------------------------------------------------------------------

// One node of the version resource: wLength, wValueLength, wType, the key with its zero,
// padding to four bytes, the value, then the children, each starting on four bytes. wLength
// counts up to the end of the last child (or of the value), without trailing padding.
std::string VersionNode(std::u16string_view key, std::string_view value, uint16_t valueLength,
                        bool textValue, const std::vector<std::string>& children) {
    std::string node;
    Append(node, 0, 2);  // wLength, filled below
    Append(node, valueLength, 2);
    Append(node, textValue ? 1 : 0, 2);
    AppendUtf16(node, key, true);
    AlignTo(node, 4);
    node += value;
    for (const std::string& child : children) {
        AlignTo(node, 4);
        node += child;
    }
    Put(node, 0, static_cast<uint32_t>(node.size()), 2);
    return node;
}

std::string StringValue(std::u16string_view key, const std::u16string& value) {
    std::string bytes;
    AppendUtf16(bytes, value, true);
    // wValueLength of a text counts its UTF-16 units with the zero.
    return VersionNode(key, bytes, static_cast<uint16_t>(value.size() + 1), true, {});
}

// Chinese (Simplified), the installer's own language; Unicode texts.
constexpr uint16_t kLanguage = 0x0804;
constexpr uint16_t kUnicodeCodePage = 1200;

}  // namespace

std::optional<std::array<uint16_t, 4>> FixedVersionNumbers(const std::string& version) {
    std::array<uint16_t, 4> numbers{};
    size_t at = 0;
    for (size_t part = 0; part < numbers.size(); ++part) {
        if (at >= version.size() || version[at] < '0' || version[at] > '9') break;
        uint32_t number = 0;
        for (; at < version.size() && version[at] >= '0' && version[at] <= '9'; ++at) {
            number = number * 10 + static_cast<uint32_t>(version[at] - '0');
            if (number > 0xFFFF) return std::nullopt;
        }
        numbers[part] = static_cast<uint16_t>(number);
        if (at + 1 >= version.size() || version[at] != '.') break;
        ++at;
    }
    return numbers;
}

BuildResult<VersionTexts> VersionTextsFor(const Settings& settings, const std::string& outputPath) {
    const auto failure = [](std::string message) {
        return BuildFailure{BuildFailureKind::Settings, std::move(message)};
    };
    const UninstallSettings& uninstall = settings.uninstall;
    SourcedText product =
        Pick(uninstall.displayName, "uninstall.display_name", settings.productName, "product_name");
    if (product.value->empty()) product = {&settings.softwareName, "software_name"};
    SourcedText description{&settings.description, "description"};
    if (description.value->empty()) description = product;
    const SourcedText texts[] = {
        product,
        description,
        Pick(uninstall.publisher, "uninstall.publisher", settings.publisher, "publisher"),
        Pick(uninstall.version, "uninstall.version", settings.version, "version"),
        {&settings.copyright, "copyright"}};
    for (const SourcedText& text : texts) {
        if (std::string problem = CheckText(text); !problem.empty()) return failure(problem);
    }
    if (!FixedVersionNumbers(*texts[3].value)) {
        return failure(texts[3].key + ": \"" + *texts[3].value +
                       "\" has a number larger than 65535, the most each of a Windows file "
                       "version's four numbers holds");
    }
    VersionTexts result{*texts[0].value, *texts[1].value,
                        *texts[2].value, *texts[3].value,
                        *texts[4].value, PathToUtf8(PathFromUtf8(outputPath).filename())};
    const SourcedText file{&result.originalFilename, "the output file's name"};
    if (std::string problem = CheckText(file); !problem.empty()) return failure(problem);
    return result;
}

std::string VersionInfoBlock(const VersionTexts& texts) {
    const std::array<uint16_t, 4> numbers =
        FixedVersionNumbers(texts.version).value_or(std::array<uint16_t, 4>{});
    const uint32_t high = uint32_t{numbers[0]} << 16 | numbers[1];
    const uint32_t low = uint32_t{numbers[2]} << 16 | numbers[3];
    std::string fixed;
    Append(fixed, 0xFEEF04BD, 4);              // signature
    Append(fixed, 0x00010000, 4);              // structure version 1.0
    for (int twice = 0; twice < 2; ++twice) {  // file version, then product version
        Append(fixed, high, 4);
        Append(fixed, low, 4);
    }
    Append(fixed, 0x3F, 4);     // VS_FFI_FILEFLAGSMASK
    Append(fixed, 0, 4);        // no flags: a release, not patched, not private
    Append(fixed, 0x40004, 4);  // VOS_NT_WINDOWS32
    Append(fixed, 1, 4);        // VFT_APP
    Append(fixed, 0, 4);        // no subtype
    Append(fixed, 0, 4);        // no date
    Append(fixed, 0, 4);

    std::string internalName = texts.originalFilename;
    if (internalName.size() > 4 && Utf16(internalName.substr(internalName.size() - 4)) == u".exe") {
        internalName.resize(internalName.size() - 4);
    }
    const std::pair<std::u16string_view, const std::string*> values[] = {
        {u"CompanyName", &texts.publisher},    {u"FileDescription", &texts.description},
        {u"FileVersion", &texts.version},      {u"InternalName", &internalName},
        {u"LegalCopyright", &texts.copyright}, {u"OriginalFilename", &texts.originalFilename},
        {u"ProductName", &texts.productName},  {u"ProductVersion", &texts.version}};
    std::vector<std::string> strings;
    for (const auto& [key, value] : values) {
        if (!value->empty()) strings.push_back(StringValue(key, Utf16(*value)));
    }
    char table[9];
    std::snprintf(table, sizeof table, "%04X%04X", kLanguage, kUnicodeCodePage);
    const std::u16string tableKey(table, table + 8);
    std::string translation;
    Append(translation, kLanguage, 2);
    Append(translation, kUnicodeCodePage, 2);
    const std::string stringFileInfo =
        VersionNode(u"StringFileInfo", {}, 0, true, {VersionNode(tableKey, {}, 0, true, strings)});
    const std::string varFileInfo = VersionNode(
        u"VarFileInfo", {}, 0, true, {VersionNode(u"Translation", translation, 4, false, {})});
    return VersionNode(u"VS_VERSION_INFO", fixed, static_cast<uint16_t>(fixed.size()), false,
                       {stringFileInfo, varFileInfo});
}

namespace {

// ---- The resource section ---------------------------------------------------------------

constexpr uint32_t kRcData = 10;
constexpr uint32_t kVersion = 16;
constexpr uint32_t kHighBit = 0x80000000u;
constexpr int kDeepestLevel = 3;  // type, name, language

struct ResourceDirectory;

struct ResourceEntry {
    bool named = false;
    std::u16string name;
    uint32_t id = 0;
    std::unique_ptr<ResourceDirectory> directory;  // null for a leaf
    std::string data;                              // a leaf's bytes
    uint32_t codePage = 0;
};

struct ResourceDirectory {
    uint32_t characteristics = 0;
    uint32_t timeDateStamp = 0;
    uint32_t version = 0;  // major and minor
    std::vector<ResourceEntry> entries;
};

// Where the image's parts lie, from its headers.
struct ImageLayout {
    size_t optionalHeader = 0;
    size_t checksumField = 0;
    size_t resourceDirectoryField = 0;  // the data directory entry: RVA, size
    size_t sectionHeader = 0;           // of the section that holds the resources
    uint32_t resourceRva = 0;
    uint32_t resourceSize = 0;
    uint32_t sectionRva = 0;
    uint32_t sectionVirtualSize = 0;
    uint32_t sectionRawSize = 0;
    uint32_t sectionRawPointer = 0;
    uint32_t sectionAlignment = 0;
};

struct SectionSpan {
    uint32_t rva, virtualSize, rawSize, rawPointer;
};

class ResourceReader {
  public:
    ResourceReader(std::string_view image, std::vector<SectionSpan> sections, uint32_t base)
        : image_(image), sections_(std::move(sections)), base_(base) {}

    bool Directory(uint32_t offset, int level, ResourceDirectory& out) {
        if (level > kDeepestLevel) return false;
        const auto header = At(base_ + offset, 16);
        if (!header) return false;
        out.characteristics = Get(image_, *header, 4);
        out.timeDateStamp = Get(image_, *header + 4, 4);
        out.version = Get(image_, *header + 8, 4);
        const uint32_t count = Get(image_, *header + 12, 2) + Get(image_, *header + 14, 2);
        const auto entries = At(base_ + offset + 16, count * 8);
        if (!entries) return false;
        for (uint32_t i = 0; i < count; ++i) {
            const size_t at = *entries + i * 8;
            const uint32_t name = Get(image_, at, 4);
            const uint32_t target = Get(image_, at + 4, 4);
            ResourceEntry entry;
            if ((name & kHighBit) != 0) {
                const auto length = At(base_ + (name & ~kHighBit), 2);
                if (!length) return false;
                const uint32_t units = Get(image_, *length, 2);
                const auto text = At(base_ + (name & ~kHighBit) + 2, units * 2);
                if (!text) return false;
                entry.named = true;
                for (uint32_t u = 0; u < units; ++u) {
                    entry.name.push_back(static_cast<char16_t>(Get(image_, *text + u * 2, 2)));
                }
            } else {
                entry.id = name;
            }
            if ((target & kHighBit) != 0) {
                entry.directory = std::make_unique<ResourceDirectory>();
                if (!Directory(target & ~kHighBit, level + 1, *entry.directory)) return false;
            } else {
                const auto dataEntry = At(base_ + target, 16);
                if (!dataEntry) return false;
                const auto data = At(Get(image_, *dataEntry, 4), Get(image_, *dataEntry + 4, 4));
                if (!data) return false;
                entry.data = std::string(image_.substr(*data, Get(image_, *dataEntry + 4, 4)));
                entry.codePage = Get(image_, *dataEntry + 8, 4);
            }
            out.entries.push_back(std::move(entry));
        }
        return true;
    }

  private:
    // The file offset of `count` bytes at `rva`, when they lie in one section's file bytes.
    std::optional<size_t> At(uint64_t rva, uint64_t count) const {
        for (const SectionSpan& s : sections_) {
            const uint64_t size =
                std::min(s.virtualSize == 0 ? s.rawSize : s.virtualSize, s.rawSize);
            if (rva >= s.rva && rva - s.rva <= size && count <= size - (rva - s.rva)) {
                const uint64_t offset = s.rawPointer + (rva - s.rva);
                if (offset + count > image_.size()) return std::nullopt;
                return static_cast<size_t>(offset);
            }
        }
        return std::nullopt;
    }

    std::string_view image_;
    std::vector<SectionSpan> sections_;
    uint32_t base_;
};

// Serialises a resource tree as a linker lays it out: every directory table (breadth
// first), the name strings, the data entries, then the data, each on eight bytes.
class ResourceWriter {
  public:
    std::string Write(const ResourceDirectory& root, uint32_t sectionRva) {
        // Offsets first.
        std::vector<const ResourceDirectory*> directories{&root};
        for (size_t i = 0; i < directories.size(); ++i) {
            for (const ResourceEntry& entry : directories[i]->entries) {
                if (entry.directory) directories.push_back(entry.directory.get());
            }
        }
        std::vector<uint32_t> directoryOffsets;
        uint32_t at = 0;
        for (const ResourceDirectory* directory : directories) {
            directoryOffsets.push_back(at);
            at += 16 + 8 * static_cast<uint32_t>(directory->entries.size());
        }
        std::vector<uint32_t> nameOffsets;
        std::vector<const ResourceEntry*> leaves;
        for (const ResourceDirectory* directory : directories) {
            for (const ResourceEntry& entry : directory->entries) {
                if (entry.named) {
                    nameOffsets.push_back(at);
                    at += 2 + 2 * static_cast<uint32_t>(entry.name.size());
                }
                if (!entry.directory) leaves.push_back(&entry);
            }
        }
        at = (at + 7) & ~7u;
        const uint32_t dataEntries = at;
        at += 16 * static_cast<uint32_t>(leaves.size());
        std::vector<uint32_t> dataOffsets;
        for (const ResourceEntry* leaf : leaves) {
            at = (at + 7) & ~7u;
            dataOffsets.push_back(at);
            at += static_cast<uint32_t>(leaf->data.size());
        }

        // Then the bytes, in the same order.
        std::string out;
        size_t nextDirectory = 1;
        size_t nextName = 0;
        size_t nextLeaf = 0;
        for (const ResourceDirectory* directory : directories) {
            Append(out, directory->characteristics, 4);
            Append(out, directory->timeDateStamp, 4);
            Append(out, directory->version, 4);
            const auto named = std::count_if(directory->entries.begin(), directory->entries.end(),
                                             [](const ResourceEntry& e) { return e.named; });
            Append(out, static_cast<uint32_t>(named), 2);
            Append(out,
                   static_cast<uint32_t>(directory->entries.size() - static_cast<size_t>(named)),
                   2);
            for (const ResourceEntry& entry : directory->entries) {
                Append(out, entry.named ? kHighBit | nameOffsets[nextName++] : entry.id, 4);
                Append(out,
                       entry.directory ? kHighBit | directoryOffsets[nextDirectory++]
                                       : dataEntries + 16 * static_cast<uint32_t>(nextLeaf++),
                       4);
            }
        }
        for (const ResourceDirectory* directory : directories) {
            for (const ResourceEntry& entry : directory->entries) {
                if (!entry.named) continue;
                Append(out, static_cast<uint32_t>(entry.name.size()), 2);
                AppendUtf16(out, entry.name, false);
            }
        }
        AlignTo(out, 8);
        for (size_t i = 0; i < leaves.size(); ++i) {
            Append(out, sectionRva + dataOffsets[i], 4);
            Append(out, static_cast<uint32_t>(leaves[i]->data.size()), 4);
            Append(out, leaves[i]->codePage, 4);
            Append(out, 0, 4);
        }
        for (const ResourceEntry* leaf : leaves) {
            AlignTo(out, 8);
            out += leaf->data;
        }
        return out;
    }
};

// Named entries first, in their order; then numbered ones, ascending: the order the loader's
// search expects.
void SortEntries(ResourceDirectory& directory) {
    std::stable_sort(directory.entries.begin(), directory.entries.end(),
                     [](const ResourceEntry& a, const ResourceEntry& b) {
                         if (a.named != b.named) return a.named;
                         return !a.named && a.id < b.id;
                     });
}

// Every leaf below `entry` gets `data`.
void ReplaceLeaves(ResourceEntry& entry, const std::string& data) {
    if (!entry.directory) {
        entry.data = data;
        entry.codePage = 0;
        return;
    }
    for (ResourceEntry& child : entry.directory->entries) ReplaceLeaves(child, data);
}

void PutVersion(ResourceDirectory& root, const std::string& block) {
    std::erase_if(root.entries, [](ResourceEntry& type) {
        if (type.named || type.id != kRcData || !type.directory) return false;
        std::erase_if(type.directory->entries, [](const ResourceEntry& name) {
            return name.named && name.name == kVersionRoomName;
        });
        return type.directory->entries.empty();
    });
    for (ResourceEntry& type : root.entries) {
        if (!type.named && type.id == kVersion) {
            ReplaceLeaves(type, block);
            return;
        }
    }
    // None yet: type 16, name 1, the language of the texts.
    ResourceEntry language;
    language.id = kLanguage;
    language.data = block;
    ResourceEntry name;
    name.id = 1;
    name.directory = std::make_unique<ResourceDirectory>();
    name.directory->entries.push_back(std::move(language));
    ResourceEntry type;
    type.id = kVersion;
    type.directory = std::make_unique<ResourceDirectory>();
    type.directory->entries.push_back(std::move(name));
    root.entries.push_back(std::move(type));
    SortEntries(root);
}

// The PE checksum: the file's 16-bit words summed with end-around carry, the checksum field
// taken as zero, plus the file's length.
uint32_t PeChecksum(std::string_view image, size_t checksumField) {
    uint64_t sum = 0;
    for (size_t at = 0; at < image.size(); at += 2) {
        if (at == checksumField || at == checksumField + 2) continue;
        uint32_t word = static_cast<uint8_t>(image[at]);
        if (at + 1 < image.size()) word |= uint32_t{static_cast<uint8_t>(image[at + 1])} << 8;
        sum += word;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + image.size());
}

}  // namespace

BuildResult<ByteBlock> StampVersionResource(const ByteBlock& imageBlock,
                                            const VersionTexts& texts) {
    const std::string_view image = imageBlock.view();
    const auto fail = [](const std::string& why) {
        return BuildFailure{BuildFailureKind::Stub,
                            "the stub's resources cannot be rewritten: " + why};
    };
    if (image.size() < 0x40 || image.substr(0, 2) != "MZ") return fail("not a PE image");
    const size_t pe = Get(image, 0x3C, 4);
    if (pe > image.size() || image.size() - pe < 24 ||
        image.substr(pe, 4) != std::string_view("PE\0\0", 4)) {
        return fail("not a PE image");
    }
    const uint32_t sectionCount = Get(image, pe + 6, 2);
    const uint32_t optionalSize = Get(image, pe + 20, 2);
    ImageLayout layout;
    layout.optionalHeader = pe + 24;
    const size_t sectionTable = layout.optionalHeader + optionalSize;
    if (sectionTable + size_t{sectionCount} * 40 > image.size()) return fail("headers cut short");
    const uint32_t magic = optionalSize >= 2 ? Get(image, layout.optionalHeader, 2) : 0;
    const size_t directoryCountField = magic == 0x20B ? 108 : 92;
    const size_t directories = magic == 0x20B ? 112 : 96;
    if ((magic != 0x10B && magic != 0x20B) || optionalSize < directoryCountField + 4 ||
        Get(image, layout.optionalHeader + directoryCountField, 4) < 3 ||
        optionalSize < directories + 3 * 8) {
        return ByteBlock(image);  // no data directory for resources: nothing to rewrite
    }
    layout.checksumField = layout.optionalHeader + 64;
    layout.sectionAlignment = Get(image, layout.optionalHeader + 32, 4);
    layout.resourceDirectoryField = layout.optionalHeader + directories + 2 * 8;
    layout.resourceRva = Get(image, layout.resourceDirectoryField, 4);
    layout.resourceSize = Get(image, layout.resourceDirectoryField + 4, 4);
    if (layout.resourceRva == 0) return ByteBlock(image);  // no resources at all

    std::vector<SectionSpan> sections;
    bool found = false;
    for (uint32_t i = 0; i < sectionCount; ++i) {
        const size_t header = sectionTable + size_t{i} * 40;
        const SectionSpan s{Get(image, header + 12, 4), Get(image, header + 8, 4),
                            Get(image, header + 16, 4), Get(image, header + 20, 4)};
        sections.push_back(s);
        if (layout.resourceRva >= s.rva &&
            layout.resourceRva - s.rva < std::max(s.virtualSize, s.rawSize)) {
            found = true;
            layout.sectionHeader = header;
            layout.sectionRva = s.rva;
            layout.sectionVirtualSize = s.virtualSize;
            layout.sectionRawSize = s.rawSize;
            layout.sectionRawPointer = s.rawPointer;
        }
    }
    if (!found) return fail("no section holds them");
    if (size_t{layout.sectionRawPointer} + layout.sectionRawSize > image.size()) {
        return fail("their section runs past the end of the file");
    }

    ResourceDirectory root;
    ResourceReader reader(image, sections, layout.resourceRva);
    if (!reader.Directory(0, 1, root)) return fail("their directory is damaged");
    PutVersion(root, VersionInfoBlock(texts));
    const std::string section = ResourceWriter().Write(root, layout.resourceRva);

    // The room: the section's file bytes, and its memory up to the next section alignment,
    // counted from where the resources start.
    const uint32_t offset = layout.resourceRva - layout.sectionRva;
    const uint32_t alignment = layout.sectionAlignment == 0 ? 0x1000 : layout.sectionAlignment;
    const uint64_t virtualEnd =
        (uint64_t{std::max(layout.sectionVirtualSize, offset)} + alignment - 1) / alignment *
        alignment;
    const uint64_t room = std::min<uint64_t>(layout.sectionRawSize, virtualEnd) > offset
                              ? std::min<uint64_t>(layout.sectionRawSize, virtualEnd) - offset
                              : 0;
    if (section.size() > room) {
        return BuildFailure{BuildFailureKind::Stub,
                            "the version texts do not fit the stub's resource section: " +
                                std::to_string(section.size() - room) +
                                " bytes too many; shorten product_name, description, publisher, "
                                "version or copyright"};
    }

    std::string out(image);
    const size_t start = size_t{layout.sectionRawPointer} + offset;
    std::memset(out.data() + start, 0, static_cast<size_t>(room));
    std::memcpy(out.data() + start, section.data(), section.size());
    Put(out, layout.resourceDirectoryField + 4, static_cast<uint32_t>(section.size()), 4);
    const uint32_t used = offset + static_cast<uint32_t>(section.size());
    if (layout.sectionVirtualSize != 0 && used > layout.sectionVirtualSize) {
        Put(out, layout.sectionHeader + 8, used, 4);
    }
    if (Get(image, layout.checksumField, 4) != 0) {
        Put(out, layout.checksumField, PeChecksum(out, layout.checksumField), 4);
    }
    return ByteBlock(std::string_view(out));
}

}  // namespace setup::mksetup
