// Member names that must never be written: any name that could leave the target folder
// or reach a device instead of a file. Checked for every member before anything is
// written, so a hostile archive writes nothing at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "archive/zip_member_info.h"
#include "host/host.h"

namespace setup {

enum class NameProblem {
    None,
    ParentLevel,         // a ".." level
    Rooted,              // begins with a separator: the root of the current drive
    DevicePrefix,        // begins with "\\\\?\\" or "\\\\.\\"
    Colon,               // a drive prefix, or an alternate data stream
    ReservedDeviceName,  // a level that names a device (text/windows_names.h), any extension
    TrailingDotOrBlank,  // a level ending in "." or " " (".", "...", "a.", "a "): Windows
                         // would write another name than the one checked
    ForbiddenCharacter,  // one of < > " | ? *
    ControlCharacter,    // a byte below 0x20, the zero byte included
    BrokenDoubleByte,    // a lead byte without a valid second byte
    InvalidUtf8,         // stored with the UTF-8 flag, but no UTF-8
    PathTooLong,         // more than kMaxPathUnits in all
    NamePartTooLong,     // a name between separators of more than kMaxNamePartUnits
};

// Checks a member name as the reader gives it ("/" or "\\" separators) in the ANSI code page,
// whose lead bytes isLeadByte tells. A name read from UTF-8 may hold escapes (wide_text.h)
// for characters code page 936 lacks; in any other name a lead byte before a digit is broken.
NameProblem CheckMemberName(std::string_view name, const std::function<bool(uint8_t)>& isLeadByte,
                            NameForm form = NameForm::CodePage936);
// The same in the host's ANSI code page.
NameProblem CheckMemberName(Host& host, std::string_view name,
                            NameForm form = NameForm::CodePage936);

// Long paths. Files are written through the wide functions in the "\\?\" form, so a path is
// not held to the 259 characters of the plain form; the file systems still limit every
// name in it to 255 UTF-16 units, and Windows the whole to 32,767 (kept short of that, for
// the prefix and the odd level the system adds).
inline constexpr size_t kMaxPathUnits = 32000;
inline constexpr size_t kMaxNamePartUnits = 255;

// A path's length in UTF-16 units, the unit of both limits: an ASCII byte and a code page
// 936 double-byte character are one, an escape one or two (two past U+FFFF).
struct PathLength {
    size_t units = 0;
    size_t longestPart = 0;  // the longest name between separators ("\\" or "/")
};
PathLength MeasurePath(std::string_view path);
// PathTooLong, NamePartTooLong or None.
NameProblem CheckPathLength(std::string_view path);

// A few words on the problem, for messages.
const char* DescribeNameProblem(NameProblem problem);

}  // namespace setup
