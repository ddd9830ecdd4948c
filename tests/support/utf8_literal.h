// A UTF-8 literal (u8"...") as a std::string. The tests' plain literals are code page 936
// bytes (the execution character set is GBK), while settings files, terminal output and
// file names on Linux are UTF-8; and C++20 gives u8 literals a type of their own.
#pragma once

#include <string>

namespace setup {

inline std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

}  // namespace setup
