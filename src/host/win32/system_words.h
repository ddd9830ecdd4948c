// The system's own words for an error code, for the messages and logs people read.
#pragma once

#include <windows.h>

#include <string>

namespace setup {

// FormatMessage's text for a Win32 error code in the user's display language, as a Text's
// bytes (code page 936, escapes for characters it lacks), without the line break Windows
// ends it with; DescribeWindowsError's few English words when the system has none.
std::string SystemWords(DWORD error);

}  // namespace setup
