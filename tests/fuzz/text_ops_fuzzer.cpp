// Fuzz target: every text and byte-block operation against a plain reference written here
// from the rules the operations follow: 1-based positions, -1 for nothing found, clamped
// cuts, and text scans that step over double-byte characters (any byte of 0x80 or above
// begins one).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "text/marker_search.h"
#include "text/text.h"

namespace setup {
namespace {

using Bytes = std::string;

bool IsLead(char c) { return static_cast<uint8_t>(c) >= 0x80; }
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Pattern at t[at...], letters of single-byte characters folded when ignoreCase.
bool MatchAt(const Bytes& t, size_t at, const Bytes& p, bool ignoreCase) {
    for (size_t i = 0; i < p.size(); ++i) {
        if (ignoreCase && IsLead(p[i])) {
            if (t[at + i] != p[i]) return false;
            if (i + 1 < p.size() && t[at + i + 1] != p[i + 1]) return false;
            ++i;
            continue;
        }
        if ((ignoreCase ? Fold(t[at + i]) != Fold(p[i]) : t[at + i] != p[i])) return false;
    }
    return true;
}

// Candidates where a character begins from `from`, matches wholly before regionEnd.
std::vector<int64_t> TextMatches(const Bytes& t, int64_t from, int64_t regionEnd, const Bytes& p,
                                 bool ignoreCase) {
    std::vector<int64_t> found;
    int64_t i = from;
    while (i < regionEnd && regionEnd - i >= static_cast<int64_t>(p.size())) {
        if (MatchAt(t, static_cast<size_t>(i), p, ignoreCase)) found.push_back(i);
        if (IsLead(t[i])) {
            if (i + 1 >= static_cast<int64_t>(t.size())) break;  // the terminating zero follows
            i += 2;
        } else {
            i += 1;
        }
    }
    return found;
}

int32_t RefFindText(const Bytes& t, const Bytes& p, std::optional<int32_t> start, bool ic) {
    const int64_t offset = start ? std::max<int64_t>(int64_t{*start} - 1, 0) : 0;
    if (offset >= static_cast<int64_t>(t.size())) return -1;
    if (p.empty()) return 1;
    const auto found = TextMatches(t, offset, static_cast<int64_t>(t.size()), p, ic);
    return found.empty() ? -1 : static_cast<int32_t>(found.front() + 1);
}

int32_t RefFindTextReverse(const Bytes& t, const Bytes& p, std::optional<int32_t> start, bool ic) {
    int64_t regionEnd = static_cast<int64_t>(t.size());
    if (start) regionEnd = std::min<int64_t>(int64_t{*start} - 1, regionEnd);
    if (regionEnd <= 0) return -1;
    if (p.empty()) return 1;
    const auto found = TextMatches(t, 0, regionEnd, p, ic);
    return found.empty() ? -1 : static_cast<int32_t>(found.back() + 1);
}

int32_t RefFindBytes(const Bytes& b, const Bytes& p, std::optional<int32_t> start) {
    if (p.empty()) return -1;
    const int64_t offset = start ? std::max<int64_t>(int64_t{*start} - 1, 0) : 0;
    for (int64_t at = offset; at + static_cast<int64_t>(p.size()) <= static_cast<int64_t>(b.size());
         ++at) {
        if (b.compare(static_cast<size_t>(at), p.size(), p) == 0)
            return static_cast<int32_t>(at + 1);
    }
    return -1;
}

Bytes RefTextMiddle(const Bytes& t, int32_t position, int32_t n) {
    if (position < 1 || position > static_cast<int64_t>(t.size()) || n <= 0) return {};
    const int64_t count = std::min<int64_t>(n, static_cast<int64_t>(t.size()) - position + 1);
    return t.substr(static_cast<size_t>(position - 1), static_cast<size_t>(count));
}

Bytes RefBytesMiddle(const Bytes& b, int32_t position, int32_t n) {
    const int64_t start =
        std::clamp<int64_t>(int64_t{position} - 1, 0, static_cast<int64_t>(b.size()));
    const int64_t count = std::min<int64_t>(std::max(n, 0), static_cast<int64_t>(b.size()) - start);
    return b.substr(static_cast<size_t>(start), static_cast<size_t>(count));
}

std::vector<Bytes> RefSplit(const Bytes& t, const Bytes& sep) {
    if (t.empty()) return {};
    if (sep.empty()) return {t};
    std::vector<Bytes> items;
    size_t piece = 0;
    size_t i = 0;
    while (i < t.size() && t.size() - i >= sep.size()) {
        if (t.compare(i, sep.size(), sep) == 0) {
            items.push_back(t.substr(piece, i - piece));
            i += sep.size();
            piece = i;
        } else if (IsLead(t[i])) {
            if (i + 1 >= t.size()) break;
            i += 2;
        } else {
            i += 1;
        }
    }
    if (piece < t.size()) items.push_back(t.substr(piece));
    return items;
}

int RefCompare(const Bytes& a, const Bytes& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] != b[i]) return static_cast<uint8_t>(a[i]) < static_cast<uint8_t>(b[i]) ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

Bytes UpToZero(const Bytes& b) { return b.substr(0, b.find('\0')); }

Bytes View(const ByteBlock& b) { return Bytes(b.view()); }

// The seven steps of marker extraction, over bytes or over texts.
template <typename Find, typename Middle>
Bytes RefBetween(const Bytes& s, const Bytes& open, const Bytes& close, int32_t startPosition,
                 bool startGiven, int32_t& outPosition, Find find, Middle middle) {
    if (!startGiven) startPosition = 0;
    const int32_t found = find(s, open, startPosition);
    if (found == -1) {
        outPosition = -1;
        return {};
    }
    outPosition = found + static_cast<int32_t>(open.size());
    const int32_t endFound = find(s, close, outPosition);
    if (endFound == -1) {
        outPosition = -1;
        return {};
    }
    return middle(s, outPosition, endFound - outPosition);
}

std::optional<int32_t> MaybeStart(FuzzedDataProvider& in) {
    if (!in.ConsumeBool()) return std::nullopt;
    return in.ConsumeIntegralInRange<int32_t>(-3, 300);
}

}  // namespace
}  // namespace setup

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace setup;
    FuzzedDataProvider in(data, size);
    const Bytes rawA = in.ConsumeRandomLengthString(256);
    const Bytes rawB = in.ConsumeRandomLengthString(16);
    const Bytes rawC = in.ConsumeRandomLengthString(16);
    const int32_t n = in.ConsumeIntegralInRange<int32_t>(-3, 300);
    const int32_t position = in.ConsumeIntegralInRange<int32_t>(-3, 300);
    const std::optional<int32_t> start = MaybeStart(in);
    const bool ignoreCase = in.ConsumeBool();
    const bool startGiven = in.ConsumeBool();

    // Texts stop at their first zero byte; blocks keep every byte.
    const Text a(rawA), b(rawB), c(rawC);
    FUZZ_CHECK(a.str() == UpToZero(rawA) && b.str() == UpToZero(rawB));
    const Bytes& ta = a.str();
    const Bytes& tb = b.str();
    const Bytes& tc = c.str();
    const ByteBlock ba(rawA), bb(rawB), bc(rawC);
    FUZZ_CHECK(View(ba) == rawA && ba.size() == static_cast<int32_t>(rawA.size()));

    FUZZ_CHECK(TextLength(a) == static_cast<int32_t>(ta.size()));
    FUZZ_CHECK(TextLeft(a, n).str() == (n <= 0 ? Bytes() : ta.substr(0, static_cast<size_t>(n))));
    FUZZ_CHECK(TextRight(a, n).str() ==
               (n <= 0 ? Bytes() : ta.substr(ta.size() - std::min<size_t>(n, ta.size()))));
    FUZZ_CHECK(TextMiddle(a, position, n).str() == RefTextMiddle(ta, position, n));
    FUZZ_CHECK(FindText(a, b, start, ignoreCase) == RefFindText(ta, tb, start, ignoreCase),
               "FindText gave %d, expected %d", FindText(a, b, start, ignoreCase),
               RefFindText(ta, tb, start, ignoreCase));
    FUZZ_CHECK(FindTextReverse(a, b, start, ignoreCase) ==
               RefFindTextReverse(ta, tb, start, ignoreCase));

    const TextList list = SplitText(a, b);
    const std::vector<Bytes> items = RefSplit(ta, tb);
    FUZZ_CHECK(list.Count() == static_cast<int32_t>(items.size()), "%d items, expected %zu",
               list.Count(), items.size());
    for (int32_t i = 1; i <= list.Count(); ++i) FUZZ_CHECK(list.Item(i).str() == items[i - 1]);
    FUZZ_CHECK(list.Item(0).empty() && list.Item(list.Count() + 1).empty());

    FUZZ_CHECK(JoinTexts(a, b, c).str() == ta + tb + tc);
    FUZZ_CHECK(Sign(CompareTexts(a, b)) == RefCompare(ta, tb));
    FUZZ_CHECK(View(TextToBytes(a)) == ta);
    FUZZ_CHECK(IntegerToText(n * 7919 - position).str() == std::to_string(n * 7919 - position));

    FUZZ_CHECK(View(BytesMiddle(ba, position, n)) == RefBytesMiddle(rawA, position, n));
    FUZZ_CHECK(FindBytes(ba, bb, start) == RefFindBytes(rawA, rawB, start),
               "FindBytes gave %d, expected %d", FindBytes(ba, bb, start),
               RefFindBytes(rawA, rawB, start));
    FUZZ_CHECK(View(JoinBytes(ba, bb, bc)) == rawA + rawB + rawC);
    FUZZ_CHECK(BytesToText(ba).str() == UpToZero(rawA));
    uint32_t word = 0;
    for (size_t i = 0; i < 4 && i < rawA.size(); ++i) word |= uint32_t{uint8_t(rawA[i])} << (8 * i);
    FUZZ_CHECK(ReadIntFromBytes(ba) == static_cast<int32_t>(word));

    int32_t out = 12345;
    int32_t refOut = 12345;
    const ByteBlock between = BytesBetween(ba, bb, bc, position, startGiven, out);
    const Bytes refBetween = RefBetween(
        rawA, rawB, rawC, position, startGiven, refOut,
        [](const Bytes& s, const Bytes& p, int32_t from) { return RefFindBytes(s, p, from); },
        RefBytesMiddle);
    FUZZ_CHECK(View(between) == refBetween && out == refOut, "BytesBetween out %d, expected %d",
               out, refOut);

    out = refOut = 12345;
    const Text textBetween = TextBetween(a, b, c, position, startGiven, out, ignoreCase);
    const Bytes refTextBetween = RefBetween(
        ta, tb, tc, position, startGiven, refOut,
        [ignoreCase](const Bytes& s, const Bytes& p, int32_t from) {
            return RefFindText(s, p, from, ignoreCase);
        },
        RefTextMiddle);
    FUZZ_CHECK(textBetween.str() == refTextBetween && out == refOut,
               "TextBetween out %d, expected %d", out, refOut);
    return 0;
}
