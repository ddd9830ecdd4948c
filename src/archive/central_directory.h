// Where the central directory lies in the archive file, found the way minizip finds it, so
// that the overlap check (member_spans.h) knows which bytes belong to the directory.
//
// minizip keeps its end-record position to itself. This search follows its rules: the
// last end-of-central-directory signature (50 4B 05 06) that starts after byte 0 and lies
// within the file's last 65,535 bytes; a zip64 locator (50 4B 06 07) found by the same
// search wins when it names disk 0 of 1 and points at a zip64 end record (50 4B 06 06).
// The directory then ends where that record begins and is as long as the record says. The
// file's end is where minizip sees it (HostFileStream::EndAsMinizipSeesIt).
#pragma once

#include <cstdint>
#include <optional>

#include "archive/host_file_io.h"
#include "archive/member_spans.h"

namespace setup {

struct CentralDirectoryLocation {
    FileSpan span;          // in the file, any bytes before the archive included
    uint64_t statedOffset;  // the directory's offset as the end record states it
};

// nullopt when no end record is found or its sizes can't describe a directory in the file.
std::optional<CentralDirectoryLocation> LocateCentralDirectory(HostFileStream& stream);

// The number of entries the directory holds, counted by walking its headers: the truth when
// the end record's 16-bit count ran over (writers without zip64 records put 65,535 or the
// count modulo 65,536 there). nullopt when the headers do not end exactly at the span's end.
std::optional<int64_t> CountDirectoryEntries(HostFileStream& stream, const FileSpan& span);

}  // namespace setup
