#include "archive/member_name_check.h"

#include <algorithm>
#include <cstdint>

#include "text/wide_text.h"
#include "text/windows_names.h"

namespace setup {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

NameProblem CheckLevel(std::string_view level) {
    if (level == "..") return NameProblem::ParentLevel;
    if (IsDeviceName(level)) return NameProblem::ReservedDeviceName;
    if (EndsInDotOrBlank(level)) return NameProblem::TrailingDotOrBlank;
    return NameProblem::None;
}

}  // namespace

NameProblem CheckMemberName(Host& host, std::string_view name, NameForm form) {
    return CheckMemberName(
        name, [&host](uint8_t byte) { return host.IsLeadByte(byte); }, form);
}

NameProblem CheckMemberName(std::string_view name, const std::function<bool(uint8_t)>& isLeadByte,
                            NameForm form) {
    if (form == NameForm::InvalidUtf8) return NameProblem::InvalidUtf8;
    if (name.starts_with("\\\\?\\") || name.starts_with("\\\\.\\") || name.starts_with("//?/") ||
        name.starts_with("//./")) {
        return NameProblem::DevicePrefix;
    }
    if (!name.empty() && IsSeparator(name[0])) return NameProblem::Rooted;

    size_t levelStart = 0;
    for (size_t i = 0; i < name.size();) {
        const auto byte = static_cast<uint8_t>(name[i]);
        // A character code page 936 lacks, from a UTF-8 name: two double-byte characters
        // to every walk, neither of them a separator.
        if (form == NameForm::Utf8 && EscapeLengthAt(name, i) != 0) {
            i += 4;
            continue;
        }
        if (isLeadByte(byte)) {
            // Every double-byte code page puts its second bytes at 0x40 or above; anything
            // lower (a separator, a dot, a colon) would be read differently by different
            // readers of the name.
            if (i + 1 >= name.size() || static_cast<uint8_t>(name[i + 1]) < 0x40) {
                return NameProblem::BrokenDoubleByte;
            }
            i += 2;
            continue;
        }
        if (byte < 0x20) return NameProblem::ControlCharacter;
        switch (byte) {
            case ':':
                return NameProblem::Colon;
            case '<':
            case '>':
            case '"':
            case '|':
            case '?':
            case '*':
                return NameProblem::ForbiddenCharacter;
            default:
                break;
        }
        if (IsSeparator(name[i])) {
            if (const NameProblem p = CheckLevel(name.substr(levelStart, i - levelStart));
                p != NameProblem::None) {
                return p;
            }
            levelStart = i + 1;
        }
        ++i;
    }
    return CheckLevel(name.substr(levelStart));
}

PathLength MeasurePath(std::string_view path) {
    PathLength length;
    size_t part = 0;
    for (size_t i = 0; i < path.size();) {
        if (IsSeparator(path[i])) {
            ++length.units;
            part = 0;
            ++i;
            continue;
        }
        size_t units = 1;
        if (EscapeLengthAt(path, i) != 0) {
            const char32_t codePoint = DecodeEscape(path, i);
            units = codePoint > 0xFFFF && codePoint <= 0x10FFFF ? 2 : 1;
            i += 4;
        } else {
            i +=
                IsCodePage936LeadByte(static_cast<uint8_t>(path[i])) && i + 1 < path.size() ? 2 : 1;
        }
        length.units += units;
        part += units;
        length.longestPart = std::max(length.longestPart, part);
    }
    return length;
}

NameProblem CheckPathLength(std::string_view path) {
    const PathLength length = MeasurePath(path);
    if (length.units > kMaxPathUnits) return NameProblem::PathTooLong;
    if (length.longestPart > kMaxNamePartUnits) return NameProblem::NamePartTooLong;
    return NameProblem::None;
}

const char* DescribeNameProblem(NameProblem problem) {
    switch (problem) {
        case NameProblem::None:
            return "acceptable";
        case NameProblem::ParentLevel:
            return "name climbs out with \"..\"";
        case NameProblem::Rooted:
            return "name begins at a root";
        case NameProblem::DevicePrefix:
            return "name has a device prefix";
        case NameProblem::Colon:
            return "name has a drive or a \":\"";
        case NameProblem::ReservedDeviceName:
            return "name is a device name";
        case NameProblem::TrailingDotOrBlank:
            return "name of a file or folder ends in a dot or a blank";
        case NameProblem::ForbiddenCharacter:
            return "name has a character Windows forbids";
        case NameProblem::ControlCharacter:
            return "name has a control character";
        case NameProblem::BrokenDoubleByte:
            return "name has a broken double-byte character";
        case NameProblem::InvalidUtf8:
            return "name is marked as UTF-8 but is not valid UTF-8";
        case NameProblem::PathTooLong:
            return "path longer than Windows allows (32,000 characters)";
        case NameProblem::NamePartTooLong:
            return "name of a file or folder longer than Windows allows (255 characters)";
    }
    return "bad name";
}

}  // namespace setup
