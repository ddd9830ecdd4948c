// The file list of a solid payload: one line per entry of the payload's tar stream, in the
// stream's order, lines separated by "\r\n":
//
//     <kind>\t<size>\t<mtime>\t<attributes>\t<name>
//
// kind "F" (a file) or "D" (a folder); size in bytes (0 for a folder), mtime in seconds since
// 1970 (UTC), attributes the Windows bits read-only, hidden, system and archive, all decimal;
// name in code page 936 with "\\" separators, as a ZIP member's name is once read (characters
// code page 936 lacks as escapes, text/wide_text.h).
//
// The installer checks the whole list before it writes anything, and then requires every
// entry of the stream to be the entry its line announces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

struct SolidEntry {
    bool folder = false;
    uint64_t size = 0;
    int64_t mtime = 0;
    uint32_t attributes = 0;  // read-only, hidden, system, archive; 0 for none
    std::string name;
};

struct SolidIndex {
    std::vector<SolidEntry> entries;
    uint64_t fileBytes = 0;  // the files' sizes added up
};

// Bounds a list must keep. A file's size and the total stay far below what a 64-bit counter
// can add up; the count keeps the list a fraction of the largest field a package holds.
inline constexpr size_t kMaxSolidEntries = 1u << 24;
inline constexpr uint64_t kMaxSolidBytes = uint64_t{1} << 50;  // a petabyte: total and per file
inline constexpr uint32_t kSolidAttributeBits = 0x01 | 0x02 | 0x04 | 0x20;

// The list in text, or nullopt with the problem ("line 3: ..."). Checks the form only; the
// names are checked against the target (member_name_check.h) by the extraction.
std::optional<SolidIndex> ParseSolidIndex(std::string_view text, std::string& problem);

// One entry as its line, for the builder and tests.
std::string SolidIndexLine(const SolidEntry& entry);

}  // namespace setup
