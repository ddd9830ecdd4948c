// Several marker pairs cut out of one block in a single pass.
//
// The reader takes fourteen sections out of a package of up to a few hundred megabytes, and
// every section is searched from the first byte of its block. One BytesBetween call per
// section would walk the whole ZIP payload again for each section after it; this walks the
// block once, in steps small enough that a digest of the bytes just scanned still finds them
// in the processor's cache, and keeps for every pair the answer BytesBetween gives.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace setup {

struct MarkerPair {
    std::string_view start;
    std::string_view end;
};

class MarkerPairSearch {
  public:
    // A search in one block, which ScanTo(limit) walks.
    explicit MarkerPairSearch(const ByteBlock& source);
    // A search in `size` bytes that are never in memory at once: each ScanTo is given a
    // window on them.
    explicit MarkerPairSearch(int64_t size);

    // A pair searched in the whole source, or, with `inside`, in the content of that
    // earlier pair (from its first byte, as if that content were a block of its own).
    // Gives the pair's number. Add every pair before the first ScanTo.
    int Add(const MarkerPair& pair, std::optional<int> inside = std::nullopt);

    // Visits every offset below `limit` (0-based, clamped to the source) that was not
    // visited yet. The offsets are visited in order, so calls may come in steps.
    void ScanTo(int64_t limit);
    // The same with `window` holding the bytes from windowOffset on: at least those from the
    // first offset not yet visited up to limit plus the longest marker's length (or the end).
    // The window is not kept.
    void ScanTo(int64_t limit, const ByteBlock& window, int64_t windowOffset);
    // True when no pair can change any more, or the whole source was visited.
    bool Finished() const { return pending_ == 0 || scanned_ >= size_; }

    // 0-based offset just past the pair's start marker, once it was found; else -1.
    int64_t ContentBegin(int pair) const;
    // How far the pair's content is known to reach: its end marker's offset once found,
    // else as far as the scan went (no end marker begins before that). -1 while the start
    // marker was not found.
    int64_t ContentKnownTo(int pair) const;
    // After the whole source was visited (or Finished): where the content ends (its end
    // marker's offset) when Found, else -1.
    int64_t ContentEnd(int pair) const;
    // After the whole source was visited (or Finished): whether both markers were found,
    // the end marker inside the outer pair's content for a pair inside another.
    bool Found(int pair) const;
    // After the whole source was visited (or Finished): exactly BytesBetween(block, start,
    // end, 0, false, unused), where block is the source or the content of the pair it lies
    // inside. Missing markers, and empty ones, give the empty block. Shares storage with
    // the source. Only for a search in one block.
    ByteBlock Content(int pair) const;

  private:
    enum class Phase { Waiting, Start, End, Done };
    struct Pair {
        MarkerPair markers;
        int inside = -1;
        Phase phase = Phase::Start;
        int64_t base = 0;    // offset of the block searched: 0, or the outer content's begin
        int64_t after = -1;  // just past the start marker
        int64_t endAt = -1;  // the end marker's offset
    };

    // Whether the bytes at `at` may begin any marker; Visit then compares in full.
    bool MayBeginMarker(int64_t at) const;
    void Visit(int64_t at);
    void Finish(Pair& pair);
    // The smallest offset in [from, limit) where some marker's first byte stands; limit
    // when there is none.
    int64_t NextCandidate(int64_t from, int64_t limit);

    size_t LongestMarker() const;
    // The byte at offset `at`, which the window holds.
    const uint8_t* At(int64_t at) const { return window_.data() + (at - windowBase_); }

    ByteBlock source_;  // a search in one block: the block
    ByteBlock window_;  // the bytes being scanned, from windowBase_ on
    int64_t windowBase_ = 0;
    int64_t size_;
    int64_t maxLength_;
    std::vector<Pair> pairs_;
    int pending_ = 0;
    int64_t scanned_ = 0;  // every offset below it was visited

    // One search stream per distinct first byte of the markers, each remembering its next
    // hit so that a frequent byte is not looked for again for every other hit. A hit
    // followed by no marker's second byte is passed over at once.
    struct ByteStream {
        uint8_t byte = 0;
        int64_t next = -1;       // the next hit, if below searchedTo
        int64_t searchedTo = 0;  // [.., searchedTo) was searched
        bool oneByteMarker = false;
        std::array<bool, 256> follows{};  // second bytes of the markers starting with byte
    };
    std::vector<ByteStream> streams_;
};

// For each pair, in order, exactly BytesBetween(source, start, end, 0, false, unused), from
// one pass over the source.
std::vector<ByteBlock> BytesBetweenEach(const ByteBlock& source, std::span<const MarkerPair> pairs);

}  // namespace setup
