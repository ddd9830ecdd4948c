// ZipReader: opens a ZIP archive, reads member records by index, writes file members to
// disk and closes the archive. minizip finds the directory and reads member data; zlib
// inflates and checks it. Every file access goes through Host.
//
// One archive is open per ZipArchive. Calls come from one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "archive/member_spans.h"
#include "archive/zip_member_info.h"
#include "host/host.h"
#include "text/text.h"

namespace setup {

// Member data is copied in steps of this many bytes through one buffer.
inline constexpr int32_t kReadChunkSize = 16384;

class ZipArchive;
struct ZipArchiveDeleter {
    void operator()(ZipArchive* archive) const;
};
// An open archive; dropping it closes the archive.
using ZipArchiveHandle = std::unique_ptr<ZipArchive, ZipArchiveDeleter>;

// Why a member's record could not be had.
enum class MemberRefusal {
    None,
    OutOfRange,         // no entry at this index
    DamagedEntry,       // the directory entry can't be read or contradicts itself
    BadLocalHeader,     // the local header is missing, damaged or disagrees with the entry
    UnsupportedMethod,  // neither stored (0) nor deflated (8)
    Encrypted,          // no password is ever used, so the data can't be read
    TooLarge,           // sizes past any disk (2^62 bytes)
};

// The answer of GetMemberInfo: a record, a refusal (the record can't be had), or a fault
// (the archive file itself could not be read: an input/output error of the host).
struct MemberLookup {
    enum class Status { Record, Refused, Fault };
    Status status = Status::Refused;
    MemberRefusal refusal = MemberRefusal::None;
    ZipMemberInfo info;  // refused: only the name, when it could be read
    // With a record: where the member's local header, name, extra field, data and data
    // descriptor lie in the archive file.
    FileSpan span;

    bool ok() const { return status == Status::Record; }
};

// Opens an existing archive for reading (others may read it too) and reads its directory.
// Records the process's current folder for ExtractMemberToFile. Null on failure.
ZipArchiveHandle OpenArchive(Host& host, const Text& path);
// The same for an archive that is a range of an image (a package's payload): read straight
// from there, no file opened by path. Output files still go through host.
ZipArchiveHandle OpenArchive(Host& host, const ImageBytes& range);

// The number of entries that the end-of-central-directory record gives.
int64_t MemberCountOf(const ZipArchive& archive);

// Where the central directory lies in the archive file; nullopt when that can't be told
// for certain (the end record found disagrees with the one minizip reads).
std::optional<FileSpan> CentralDirectoryOf(const ZipArchive& archive);

// The record of the member at index (from 0). Every record read is kept: asking again for
// an index gives the record first read, without touching the archive, and
// ExtractMemberToFile writes by that record (name, sizes, where the data lies). Checks the
// member's local header before any data is read, so a member that can't be extracted is
// refused here.
MemberLookup GetMemberInfo(ZipArchive& archive, int32_t index);

// Writes the file member at index to outputPath, replacing an existing file; the new file
// gets the record's attributes and, when all went well, its times. Fails on any read,
// inflate, size, CRC-32 or write error; the output file then stays as far as it was
// written. A file another program holds is tried again for a while (held_files.h); when it
// still can't be created, the host's LastFailure says so. For a relative outputPath the
// folders it names are created first, below the current folder recorded at open time.
//
// `failure`, when given, tells a failure's step and, where the system refused, its cause.
struct MemberFailure {
    enum class Step {
        None,
        Create,  // the output file could not be created (system: why)
        Data,    // the member's data is damaged or the archive could not be read
        Write,   // the system refused a write of the output file (system: why)
    };
    Step step = Step::None;
    HostFailure system;
};
// With attributesAfter not 0, the written file is given those attributes through the handle
// it was written through, after its last byte and its times; *attributesSet tells whether
// the host's file could (when not, the caller sets them by path).
bool ExtractMemberToFile(ZipArchive& archive, int32_t index, const Text& outputPath,
                         MemberFailure* failure = nullptr, uint32_t attributesAfter = 0,
                         bool* attributesSet = nullptr);

// Closes an open member and the archive file. The archive is closed by its destructor too.
void CloseArchive(ZipArchiveHandle& archive);

}  // namespace setup
