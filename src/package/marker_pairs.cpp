#include "package/marker_pairs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace setup {

namespace {

// BytesBetween treats a start marker whose after-position would not fit in 32 bits as
// missing; so does a search in a block. A search through windows has no such limit.
constexpr int64_t kBlockMaxLength = std::numeric_limits<int32_t>::max();

#if defined(__SSE2__)
uint32_t Bits(__m128i matches) { return static_cast<uint32_t>(_mm_movemask_epi8(matches)); }
#endif

// The first offset in [from, limit) holding byte, or -1. In a ZIP payload every byte value
// turns up every 256 bytes or so, which makes a memchr call per hit cost more in calling
// than in searching; with SSE2 (every x86-64) the search is inline, 64 bytes a step.
int64_t FindByte(const uint8_t* data, int64_t from, int64_t limit, uint8_t byte) {
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(byte));
    for (; limit - from >= 64; from += 64) {
        const uint8_t* at = data + from;
        const __m128i a =
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), wanted);
        const __m128i b =
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16)), wanted);
        const __m128i c =
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 32)), wanted);
        const __m128i d =
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 48)), wanted);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0) continue;
        const uint64_t mask = uint64_t{Bits(a)} | uint64_t{Bits(b)} << 16 |
                              uint64_t{Bits(c)} << 32 | uint64_t{Bits(d)} << 48;
        return from + __builtin_ctzll(mask);
    }
    for (; limit - from >= 16; from += 16) {
        const uint32_t mask = Bits(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from)), wanted));
        if (mask != 0) return from + __builtin_ctz(mask);
    }
    for (; from < limit; ++from) {
        if (data[from] == byte) return from;
    }
    return -1;
#else
    if (from >= limit) return -1;
    const void* hit = std::memchr(data + from, byte, static_cast<size_t>(limit - from));
    return hit == nullptr ? -1 : static_cast<const uint8_t*>(hit) - data;
#endif
}

}  // namespace

MarkerPairSearch::MarkerPairSearch(const ByteBlock& source)
    : source_(source), window_(source), size_(source.size()), maxLength_(kBlockMaxLength) {}

MarkerPairSearch::MarkerPairSearch(int64_t size)
    : size_(size), maxLength_(std::numeric_limits<int64_t>::max()) {}

size_t MarkerPairSearch::LongestMarker() const {
    size_t longest = 0;
    for (const Pair& pair : pairs_) {
        longest = std::max({longest, pair.markers.start.size(), pair.markers.end.size()});
    }
    return longest;
}

void MarkerPairSearch::ScanTo(int64_t limit, const ByteBlock& window, int64_t windowOffset) {
    window_ = window;
    windowBase_ = windowOffset;
    ScanTo(limit);
    window_ = ByteBlock();
}

int MarkerPairSearch::Add(const MarkerPair& markers, std::optional<int> inside) {
    Pair pair;
    pair.markers = markers;
    if (inside) {
        pair.inside = *inside;
        pair.phase = Phase::Waiting;
        if (pairs_[*inside].phase == Phase::Done) pair.phase = Phase::Done;
    }
    if (markers.start.empty() || markers.end.empty()) pair.phase = Phase::Done;
    if (pair.phase != Phase::Done) {
        ++pending_;
        for (const std::string_view marker : {markers.start, markers.end}) {
            const auto first = static_cast<uint8_t>(marker[0]);
            auto stream = std::find_if(streams_.begin(), streams_.end(),
                                       [first](const ByteStream& s) { return s.byte == first; });
            if (stream == streams_.end()) {
                streams_.push_back(ByteStream{first});
                stream = streams_.end() - 1;
            }
            if (marker.size() == 1) {
                stream->oneByteMarker = true;
                stream->follows.fill(true);
            } else {
                stream->follows[static_cast<uint8_t>(marker[1])] = true;
            }
        }
    }
    pairs_.push_back(pair);
    return static_cast<int>(pairs_.size()) - 1;
}

int64_t MarkerPairSearch::NextCandidate(int64_t from, int64_t limit) {
    int64_t nearest = limit;
    for (ByteStream& stream : streams_) {
        if (stream.next < from) {
            // Nothing below searchedTo is left: the search stopped at its hit, or found none.
            const int64_t begin = std::max(from, stream.searchedTo);
            if (begin >= limit) continue;
            stream.next = FindByte(window_.data(), begin - windowBase_, limit - windowBase_,
                                   stream.byte);
            if (stream.next >= 0) stream.next += windowBase_;
            if (stream.next < 0) {
                stream.searchedTo = limit;
                continue;
            }
            stream.searchedTo = stream.next + 1;
        }
        nearest = std::min(nearest, stream.next);
    }
    return nearest;
}

void MarkerPairSearch::ScanTo(int64_t limit) {
    limit = std::min(limit, size_);
    // The window must hold every byte a marker starting below limit may take.
    const int64_t needed = std::min<int64_t>(size_, limit + static_cast<int64_t>(LongestMarker()));
    if (pending_ > 0 && scanned_ < limit &&
        (scanned_ < windowBase_ || needed > windowBase_ + window_.size())) {
        std::abort();
    }
    while (pending_ > 0 && scanned_ < limit) {
        const int64_t at = NextCandidate(scanned_, limit);
        if (at >= limit) {
            scanned_ = limit;
            break;
        }
        if (MayBeginMarker(at)) Visit(at);
        scanned_ = at + 1;
    }
}

bool MarkerPairSearch::MayBeginMarker(int64_t at) const {
    for (const ByteStream& stream : streams_) {
        if (stream.byte != *At(at)) continue;
        return at + 1 < size_ ? stream.follows[*At(at + 1)] : stream.oneByteMarker;
    }
    return false;
}

void MarkerPairSearch::Finish(Pair& pair) {
    if (pair.phase == Phase::Done) return;
    pair.phase = Phase::Done;
    --pending_;
}

void MarkerPairSearch::Visit(int64_t at) {
    auto matches = [this, at](std::string_view marker) {
        const auto length = static_cast<int64_t>(marker.size());
        if (size_ - at < length) return false;
        const uint8_t* bytes = At(at);
        if (bytes[0] != static_cast<uint8_t>(marker[0])) return false;
        // Most candidates fail at the second byte: no call for them.
        if (length > 1 && bytes[1] != static_cast<uint8_t>(marker[1])) return false;
        return length <= 2 || std::memcmp(bytes + 2, marker.data() + 2, marker.size() - 2) == 0;
    };
    // Pairs inside another come after it, so a pair whose start marker is found here wakes
    // up the pairs inside it before they are looked at.
    for (size_t i = 0; i < pairs_.size(); ++i) {
        Pair& pair = pairs_[i];
        if (pair.phase == Phase::Start) {
            if (at < pair.base || !matches(pair.markers.start)) continue;
            pair.after = at + static_cast<int64_t>(pair.markers.start.size());
            if (pair.after - pair.base + 1 > maxLength_) {
                pair.after = -1;
                Finish(pair);
            } else {
                pair.phase = Phase::End;
            }
        } else if (pair.phase == Phase::End) {
            if (at < pair.after || !matches(pair.markers.end)) continue;
            pair.endAt = at;
            Finish(pair);
        } else {
            continue;
        }
        // The outer pair's content is settled at both ends now or never: what lies inside
        // may start looking, or has nothing more to find.
        for (size_t j = i + 1; j < pairs_.size(); ++j) {
            Pair& inner = pairs_[j];
            if (inner.inside != static_cast<int>(i)) continue;
            if (pair.phase == Phase::End && inner.phase == Phase::Waiting) {
                inner.phase = Phase::Start;
                inner.base = pair.after;
            } else if (pair.phase == Phase::Done) {
                Finish(inner);
            }
        }
    }
}

int64_t MarkerPairSearch::ContentBegin(int pair) const { return pairs_[pair].after; }

int64_t MarkerPairSearch::ContentEnd(int pair) const {
    return Found(pair) ? pairs_[pair].endAt : -1;
}

int64_t MarkerPairSearch::ContentKnownTo(int pair) const {
    const Pair& p = pairs_[pair];
    if (p.after < 0) return -1;
    if (p.endAt >= 0) return p.endAt;
    return std::max(p.after, scanned_);
}

bool MarkerPairSearch::Found(int pair) const {
    const Pair& p = pairs_[pair];
    if (p.endAt < 0) return false;
    if (p.inside < 0) return true;
    // Found past the outer pair's start; it counts only when its end marker also ends
    // before the outer content does.
    const Pair& outer = pairs_[p.inside];
    return outer.endAt >= 0 && p.endAt + static_cast<int64_t>(p.markers.end.size()) <= outer.endAt;
}

ByteBlock MarkerPairSearch::Content(int pair) const {
    if (!Found(pair)) return ByteBlock();
    const Pair& p = pairs_[pair];
    return source_.Slice(static_cast<int32_t>(p.after), static_cast<int32_t>(p.endAt - p.after));
}

std::vector<ByteBlock> BytesBetweenEach(const ByteBlock& source,
                                        std::span<const MarkerPair> pairs) {
    MarkerPairSearch search(source);
    for (const MarkerPair& pair : pairs) search.Add(pair);
    search.ScanTo(source.size());
    std::vector<ByteBlock> found;
    found.reserve(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) found.push_back(search.Content(static_cast<int>(i)));
    return found;
}

}  // namespace setup
