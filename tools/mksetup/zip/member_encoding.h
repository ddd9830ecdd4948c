// A member's data on its way into the archive: read once for its CRC-32 and deflated at the
// same time (the natural choice: deflated, or stored where that is no smaller), encoded
// again another way when its bytes would hold a package tag, and written out after its
// local header.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "host/stdio_file.h"
#include "zip/folder_members.h"
#include "zip/spill_buffer.h"
#include "zip/zip_records.h"

namespace setup {

// The data as it goes into the archive.
struct EncodedData {
    int method = 0;         // 0 stored, 8 deflated
    bool inSource = false;  // stored from the file itself, read again when it is written
    uint64_t size = 0;      // its bytes in the archive
    SpillBuffer bytes;      // the encoded bytes, unless inSource
};

struct ZipMember : FolderMember {
    explicit ZipMember(FolderMember listed) : FolderMember(std::move(listed)) {}
    uint32_t crc = 0;
    std::string problem;        // why reading it failed: " can't be read", ...
    std::vector<size_t> order;  // the encodings to try, the natural choice first
    size_t tried = 0;           // position in order
    EncodedData encoded;
};

// Reads the member's file, counting its bytes into `read` as they come, and takes the
// natural choice: deflated at `level` unless that is no smaller, when the data stays in the
// file to be stored. On failure member.problem says why.
void ChooseEncoding(ZipMember& member, int level, std::atomic<uint64_t>& read);

// Whether an encoding after the current one is left to try.
bool HasAnotherEncoding(const ZipMember& member);
// The member's data in its next encoding, from a fresh read of its file, which must be as it
// was when first read (size and CRC). `forbidden`: the byte strings a split encoding cuts
// apart. False when the file can't be read again or has changed.
bool EncodeNext(ZipMember& member, int level, const std::vector<std::string>& forbidden);

// The directory's view of the member, its local record at `offset`.
ZipEntry EntryOf(const ZipMember& m, uint64_t offset);
// The member's local record and data, at out's position, its entry into `entry`. False when
// its data can't be had as it was read.
bool WriteMember(StdioWriter& out, const ZipMember& m, ZipEntry& entry);
// The directory entries and the end records, at out's position.
bool WriteDirectory(StdioWriter& out, const std::vector<ZipEntry>& entries);
// Lets go of the memory and temporary file of data already in the archive.
void ReleaseEncodedBytes(ZipMember& m);

}  // namespace setup
