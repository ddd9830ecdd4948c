#include "building/uninstaller_place.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "archive/zip_reader.h"
#include "platform/code_page.h"
#include "host/double_byte_path.h"
#include "host/stdio_file.h"
#include "text/wide_text.h"
#include "platform/tool_host.h"

namespace setup::mksetup {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUninstallerFile = "uninstall.exe";
constexpr std::string_view kRecordFile = "uninstall.dat";  // its record beside it

bool IsLead(uint8_t byte) { return IsCodePage936LeadByte(byte); }

// Windows drops trailing dots and blanks from a name, and folds the letters' case.
std::string Folded(std::string_view level) {
    while (!level.empty() && (level.back() == '.' || level.back() == ' ')) level.remove_suffix(1);
    std::string folded(level);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

// A short 8.3 name ("UNINST~1.EXE", "DEMOSO~2") may stand for the long one.
bool MayBeShortName(std::string_view level) {
    if (level.size() > 12) return false;
    for (size_t i = 0; i + 1 < level.size(); ++i) {
        if (level[i] == '~' && level[i + 1] >= '1' && level[i + 1] <= '9') return true;
    }
    return false;
}

bool SameLevel(std::string_view level, std::string_view name) {
    return Folded(level) == Folded(name) || MayBeShortName(level);
}

// The member's name as its levels, empty and "." levels left out. Code page 936: a trail
// byte 0x5C is no separator.
std::vector<std::string_view> Levels(std::string_view name) {
    std::vector<std::string_view> levels;
    size_t start = 0;
    for (size_t i = 0; i <= name.size();
         i += i < name.size() ? AnsiCharLength(name, i, IsLead) : 1) {
        if (i < name.size() && !IsSeparatorAt(name, i, IsLead)) continue;
        const std::string_view level = name.substr(start, i - start);
        if (!level.empty() && level != ".") levels.push_back(level);
        start = i + 1;
    }
    return levels;
}

bool IsUninstallerPlace(std::string_view name, std::string_view softwareName) {
    const std::vector<std::string_view> levels = Levels(name);
    return levels.size() == 2 && SameLevel(levels[0], softwareName) &&
           (SameLevel(levels[1], kUninstallerFile) || SameLevel(levels[1], kRecordFile));
}

std::string Problem(const std::string& member) {
    return "payload: " + member +
           " lies where the installer places its uninstaller ([uninstall] enabled = true): "
           "rename or remove it";
}

std::string InFolder(const std::string& folder, const std::string& softwareName) {
    std::error_code error;
    for (const fs::directory_entry& top : fs::directory_iterator(PathFromUtf8(folder), error)) {
        const std::string topName = PathToUtf8(top.path().filename());
        if (!top.is_directory(error) || !SameLevel(topName, softwareName)) continue;
        for (const fs::directory_entry& file : fs::directory_iterator(top.path(), error)) {
            const std::string fileName = PathToUtf8(file.path().filename());
            if (SameLevel(fileName, kUninstallerFile) || SameLevel(fileName, kRecordFile)) {
                return Problem(folder + "/" + topName + "/" + fileName);
            }
        }
    }
    return {};
}

std::string InZip(const std::string& path, const std::string& softwareName) {
    std::string problem;
    const auto name = Utf8ToCodePage936(softwareName, problem);
    if (!name) return {};
    ToolHost host;
    const std::optional<Text> archivePath = host.OnDriveZ(path, problem);
    if (!archivePath) return {};
    ZipArchiveHandle archive = OpenArchive(host, *archivePath);
    if (archive == nullptr) return {};
    const int64_t count = MemberCountOf(*archive);
    for (int64_t index = 0; index < count && index <= INT32_MAX; ++index) {
        const MemberLookup member = GetMemberInfo(*archive, static_cast<int32_t>(index));
        if (IsUninstallerPlace(member.info.name, *name)) {
            return Problem(path + ": member " + std::to_string(index) + " (" +
                           CodePage936ToUtf8(member.info.name) + ")");
        }
    }
    return {};
}

}  // namespace

BuildProblem FindMemberAtUninstaller(const std::string& payloadPath,
                                     const std::string& softwareName) {
    std::error_code error;
    std::string member = fs::is_directory(PathFromUtf8(payloadPath), error)
                             ? InFolder(payloadPath, softwareName)
                             : InZip(payloadPath, softwareName);
    if (member.empty()) return std::nullopt;
    return BuildFailure{BuildFailureKind::Payload, std::move(member)};
}

}  // namespace setup::mksetup
