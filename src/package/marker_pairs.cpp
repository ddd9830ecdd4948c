#include "package/marker_pairs.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace setup {

namespace {

// BytesBetween treats a start marker whose after-position would not fit in 32 bits as
// missing; so does this.
constexpr int64_t kMaxLength = std::numeric_limits<int32_t>::max();

}  // namespace

MarkerPairSearch::MarkerPairSearch(const ByteBlock& source)
    : source_(source), data_(source.data()), size_(source.size()) {}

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
            const bool known =
                std::any_of(streams_.begin(), streams_.end(),
                            [first](const ByteStream& s) { return s.byte == first; });
            if (!known) streams_.push_back(ByteStream{first, -1, 0});
        }
    }
    pairs_.push_back(pair);
    return static_cast<int>(pairs_.size()) - 1;
}

int64_t MarkerPairSearch::NextCandidate(int64_t from, int64_t limit) {
    int64_t nearest = limit;
    for (ByteStream& stream : streams_) {
        if (stream.next < from) {
            // Nothing below searchedTo is left: memchr stopped at its hit, or found none.
            const int64_t begin = std::max(from, stream.searchedTo);
            if (begin >= limit) continue;
            const void* hit =
                std::memchr(data_ + begin, stream.byte, static_cast<size_t>(limit - begin));
            if (hit == nullptr) {
                stream.next = -1;
                stream.searchedTo = limit;
                continue;
            }
            stream.next = static_cast<const uint8_t*>(hit) - data_;
            stream.searchedTo = stream.next + 1;
        }
        nearest = std::min(nearest, stream.next);
    }
    return nearest;
}

void MarkerPairSearch::ScanTo(int64_t limit) {
    limit = std::min(limit, size_);
    while (pending_ > 0 && scanned_ < limit) {
        const int64_t at = NextCandidate(scanned_, limit);
        if (at >= limit) {
            scanned_ = limit;
            break;
        }
        Visit(at);
        scanned_ = at + 1;
    }
}

void MarkerPairSearch::Finish(Pair& pair) {
    if (pair.phase == Phase::Done) return;
    pair.phase = Phase::Done;
    --pending_;
}

void MarkerPairSearch::Visit(int64_t at) {
    auto matches = [this, at](std::string_view marker) {
        const auto length = static_cast<int64_t>(marker.size());
        if (size_ - at < length || data_[at] != static_cast<uint8_t>(marker[0])) return false;
        return std::memcmp(data_ + at + 1, marker.data() + 1, marker.size() - 1) == 0;
    };
    // Pairs inside another come after it, so a pair whose start marker is found here wakes
    // up the pairs inside it before they are looked at.
    for (size_t i = 0; i < pairs_.size(); ++i) {
        Pair& pair = pairs_[i];
        if (pair.phase == Phase::Start) {
            if (at < pair.base || !matches(pair.markers.start)) continue;
            pair.after = at + static_cast<int64_t>(pair.markers.start.size());
            if (pair.after - pair.base + 1 > kMaxLength) {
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
