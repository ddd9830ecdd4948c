// Member names that must never be written: any name that could leave the target folder
// or reach a device instead of a file. Checked for every member before anything is
// written, so a hostile archive writes nothing at all.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "host/host.h"

namespace setup {

enum class NameProblem {
    None,
    ParentLevel,         // a ".." level
    Rooted,              // begins with a separator: the root of the current drive
    DevicePrefix,        // begins with "\\\\?\\" or "\\\\.\\"
    Colon,               // a drive prefix, or an alternate data stream
    ReservedDeviceName,  // a level named CON, PRN, AUX, NUL, COM1-9, LPT1-9 (any extension)
    ForbiddenCharacter,  // one of < > " | ? *
    ControlCharacter,    // a byte below 0x20, the zero byte included
    BrokenDoubleByte,    // a lead byte without a valid second byte
};

// Checks a member name as stored ("/" or "\\" separators) in the ANSI code page, whose lead
// bytes isLeadByte tells.
NameProblem CheckMemberName(std::string_view name, const std::function<bool(uint8_t)>& isLeadByte);
// The same in the host's ANSI code page.
NameProblem CheckMemberName(Host& host, std::string_view name);

// A few words on the problem, for messages.
const char* DescribeNameProblem(NameProblem problem);

}  // namespace setup
