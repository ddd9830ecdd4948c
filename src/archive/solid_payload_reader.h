// The solid payload: every file of the software in one POSIX tar stream, compressed as one
// xz stream of independent blocks, with the package's file list (solid_index.h) beside it.
// `tar -xJf` opens the payload as it is.
//
// The extraction keeps every promise of the ZIP one (zip_component.h): every name is checked
// against the same rules, and the sizes against their bounds and the target's free space,
// from the file list before anything is written; files go through the same placement, so a
// failure or a damaged stream leaves the folder as it was; times and attributes are set;
// progress moves with the bytes written. liblzma decodes the blocks on two threads of its
// own while the calling thread writes what they have decoded.
#pragma once

#include <cstdint>

#include "archive/file_placement.h"
#include "archive/zip_component.h"
#include "host/file_image.h"
#include "text/text.h"

namespace setup {

// Whether the payload begins as an xz stream does (FD '7' 'z' 'X' 'Z' 00), where a ZIP
// payload begins with "PK".
bool LooksLikeSolidPayload(const ImageBytes& payload);

// Memory the decoder may take. Blocks are decoded on two threads while memory use stays
// under kSolidThreadingLimit (each thread holds a block's input and output and its own
// dictionary); past it liblzma decodes on one thread, and a stream whose single-threaded
// decoding alone needs more than kSolidMemoryLimit (a dictionary past 64 MiB, which the
// builder never writes) is refused. Both well inside a 32-bit process's 2 GB.
inline constexpr uint64_t kSolidThreadingLimit = 512ull << 20;
inline constexpr uint64_t kSolidMemoryLimit = 128ull << 20;

// What one extraction measured, for tests and the bench.
struct SolidExtractionStats {
    uint64_t peakDecoderBytes = 0;  // the most lzma_memusage reported during the run
};

// Unpacks the solid payload into targetFolder, as ExtractZipImageToFolder does a ZIP
// payload, with the same results (1, 0; -1 only for an empty targetFolder) and the same
// reports through the component (LastProblem, HeldFile, LastShortfall, ExtractProgress).
// fileList is the package's file list section.
int ExtractSolidImageToFolder(ZipComponent& component, const ImageBytes& payload,
                              const ByteBlock& fileList, const Text& targetFolder,
                              FilePlacement* placement = nullptr,
                              SolidExtractionStats* stats = nullptr);

}  // namespace setup
