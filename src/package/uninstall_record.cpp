#include "package/uninstall_record.h"

#include <cstring>
#include <string>
#include <string_view>

#include "package/integrity.h"
#include "package/overlay.h"
#include "package/package_format.h"

namespace setup {
namespace {

namespace format = package_format;

constexpr std::string_view kRecordStart = "<卸载记录>";
constexpr std::string_view kRecordEnd = "</卸载记录>";
static_assert(kRecordStart.size() == 10, "tags must be GBK bytes: compile with -fexec-charset=GBK");

constexpr std::string_view kSeparator = "\r\n";

// One line "name=value"; a line break inside a value (Windows allows none in names, but a
// display name might hold one) becomes a blank, so the lines stay lines.
void PutLine(std::string& out, std::string_view name, const Text& value) {
    if (!out.empty()) out += kSeparator;
    out += name;
    out += '=';
    for (const char c : value.view()) out += (c == '\r' || c == '\n') ? ' ' : c;
}

std::string RecordLines(const UninstallRecord& record) {
    std::string lines;
    PutLine(lines, "software", record.SoftwareName);
    PutLine(lines, "display", record.DisplayName);
    PutLine(lines, "scope", record.Scope == InstallScope::User ? Text("user") : Text("machine"));
    PutLine(lines, "target", record.TargetFolder);
    PutLine(lines, "processes", record.ProcessesToEnd);
    PutLine(lines, "shortcut", record.Shortcut);
    // Only where there is one: the records of installations without it stay as they were.
    if (!record.StartMenuShortcut.empty()) PutLine(lines, "startmenu", record.StartMenuShortcut);
    for (const Text& folder : record.Folders) PutLine(lines, "folder", folder);
    for (const Text& file : record.Files) PutLine(lines, "file", file);
    return lines;
}

UninstallRecord ParseLines(std::string_view lines) {
    UninstallRecord record;
    while (!lines.empty()) {
        const size_t end = lines.find(kSeparator);
        const std::string_view line = lines.substr(0, end);
        lines = end == std::string_view::npos ? std::string_view()
                                              : lines.substr(end + kSeparator.size());
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, equals);
        const Text value(line.substr(equals + 1));
        if (name == "software") record.SoftwareName = value;
        if (name == "display") record.DisplayName = value;
        if (name == "scope")
            record.Scope = value == Text("user") ? InstallScope::User : InstallScope::Machine;
        if (name == "target") record.TargetFolder = value;
        if (name == "processes") record.ProcessesToEnd = value;
        if (name == "shortcut") record.Shortcut = value;
        if (name == "startmenu") record.StartMenuShortcut = value;
        if (name == "folder" && !value.empty()) record.Folders.push_back(value);
        if (name == "file" && !value.empty()) record.Files.push_back(value);
    }
    return record;
}

}  // namespace

ByteBlock UninstallRecordBytes(const UninstallRecord& record) {
    const std::string lines = RecordLines(record);
    const Text code = IntegrityCode(ByteBlock(std::string_view(lines)));
    std::string bytes;
    bytes += kRecordStart;
    bytes += lines;
    bytes += kRecordEnd;
    bytes += format::kCheckStart;
    bytes += code.view();
    bytes += format::kCheckEnd;
    return ByteBlock(std::string_view(bytes));
}

std::optional<UninstallRecord> ParseUninstallRecord(std::string_view bytes) {
    const size_t tail = kRecordEnd.size() + format::kCheckStart.size() + format::kCheckTextLength +
                        format::kCheckEnd.size();
    if (bytes.size() < kRecordStart.size() + tail ||
        bytes.substr(0, kRecordStart.size()) != kRecordStart) {
        return std::nullopt;
    }
    const std::string_view lines =
        bytes.substr(kRecordStart.size(), bytes.size() - kRecordStart.size() - tail);
    const std::string_view after = bytes.substr(bytes.size() - tail);
    const std::string expectedTail = std::string(kRecordEnd) + std::string(format::kCheckStart) +
                                     IntegrityCode(ByteBlock(lines)).str() +
                                     std::string(format::kCheckEnd);
    if (after != expectedTail) return std::nullopt;
    UninstallRecord record = ParseLines(lines);
    if (record.SoftwareName.empty()) return std::nullopt;
    return record;
}

std::optional<UninstallRecord> ReadUninstallRecord(FileImage& image) {
    const auto span = FindOverlay(image, kRecordFormatWord);
    // A record is small: anything near the view limit is no record of ours.
    if (!span || span->size > FileImage::kMaxView) return std::nullopt;
    const ByteBlock block = image.View(span->offset, static_cast<int32_t>(span->size));
    return ParseUninstallRecord(block.view());
}

ByteBlock UninstallerBytes(FileImage& stub, const UninstallRecord& record) {
    std::optional<std::string> image = ImageWithoutSignature(stub);
    if (!image) return {};
    std::string& bytes = *image;
    const ByteBlock recordBytes = UninstallRecordBytes(record);
    const auto put32 = [&bytes](uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes += static_cast<char>((value >> shift) & 0xFF);
    };
    put32(kRecordFormatWord);
    put32(static_cast<uint32_t>(recordBytes.size()));
    bytes += recordBytes.view();
    return ByteBlock(std::string_view(bytes));
}

}  // namespace setup
