#include "text/text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "text/little_endian.h"
#include "text/marker_search.h"

namespace setup {

namespace {

constexpr int64_t kMaxLength = std::numeric_limits<int32_t>::max();

bool IsLeadByte(uint8_t byte) { return byte >= 0x80; }

uint8_t FoldAsciiLetter(uint8_t byte) {
    return (byte >= 'A' && byte <= 'Z') ? static_cast<uint8_t>(byte - 'A' + 'a') : byte;
}

// Compares pattern with the bytes at text[at...]; the caller guarantees they fit. With
// ignoreCase, only single-byte letters fold: the second byte of a double-byte character
// may look like an ASCII letter but is part of a different character.
bool MatchesAt(std::string_view text, size_t at, std::string_view pattern, bool ignoreCase) {
    if (!ignoreCase) return std::memcmp(text.data() + at, pattern.data(), pattern.size()) == 0;
    size_t i = 0;
    while (i < pattern.size()) {
        const auto p = static_cast<uint8_t>(pattern[i]);
        const auto t = static_cast<uint8_t>(text[at + i]);
        if (IsLeadByte(p)) {
            if (p != t) return false;
            if (i + 1 < pattern.size() && pattern[i + 1] != text[at + i + 1]) return false;
            i += 2;
        } else {
            if (FoldAsciiLetter(p) != FoldAsciiLetter(t)) return false;
            i += 1;
        }
    }
    return true;
}

// Walks text character by character from regionBegin, trying the pattern only where a
// character begins and only where it fits wholly before regionEnd. Gives the 0-based
// offset of the first (or last) match, or -1.
int64_t ScanText(std::string_view text, size_t regionBegin, size_t regionEnd,
                 std::string_view pattern, bool ignoreCase, bool wantLast) {
    int64_t found = -1;
    size_t i = regionBegin;
    while (i < regionEnd && regionEnd - i >= pattern.size()) {
        if (MatchesAt(text, i, pattern, ignoreCase)) {
            if (!wantLast) return static_cast<int64_t>(i);
            found = static_cast<int64_t>(i);
        }
        if (IsLeadByte(static_cast<uint8_t>(text[i]))) {
            if (i + 1 >= text.size()) break;  // a lead byte with nothing after it ends the text
            i += 2;
        } else {
            i += 1;
        }
    }
    return found;
}

// Clamps a 1-based start position to a 0-based offset; no start means the first byte.
int64_t StartOffset(std::optional<int32_t> start) {
    if (!start) return 0;
    return std::max<int64_t>(int64_t{*start} - 1, 0);
}

ByteBlock FromBuffer(std::vector<uint8_t> bytes) { return ByteBlock(std::move(bytes)); }

}  // namespace

// ---- Values ----

Text::Text(const char* bytes) {
    if (bytes != nullptr) bytes_.assign(bytes);
}

Text::Text(std::string_view bytes) : bytes_(bytes.substr(0, bytes.find('\0'))) {}

ByteBlock::ByteBlock(std::vector<uint8_t> bytes) {
    if (bytes.empty()) return;
    auto storage = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    data_ = storage->data();
    size_ = static_cast<int32_t>(std::min<size_t>(storage->size(), kMaxLength));
    owner_ = std::move(storage);
}

ByteBlock::ByteBlock(std::string_view bytes)
    : ByteBlock(std::vector<uint8_t>(bytes.begin(), bytes.end())) {}

ByteBlock ByteBlock::Borrow(std::shared_ptr<const void> owner, const uint8_t* data, int32_t size) {
    ByteBlock block;
    if (data == nullptr || size <= 0) return block;
    block.owner_ = std::move(owner);
    block.data_ = data;
    block.size_ = size;
    return block;
}

ByteBlock ByteBlock::Slice(int32_t offset, int32_t count) const {
    const int64_t start = std::clamp<int64_t>(offset, 0, size_);
    const int64_t length = std::clamp<int64_t>(count, 0, size_ - start);
    if (length == 0) return {};
    return Borrow(owner_, data_ + start, static_cast<int32_t>(length));
}

Text TextList::Item(int32_t n) const {
    if (n < 1 || n > Count()) return {};
    return items[static_cast<size_t>(n) - 1];
}

// ---- Texts ----

int32_t TextLength(const Text& text) { return text.size(); }

Text TextLeft(const Text& text, int32_t n) {
    if (n <= 0) return {};
    return Text(text.view().substr(0, static_cast<size_t>(n)));
}

Text TextRight(const Text& text, int32_t n) {
    if (n <= 0) return {};
    const size_t count = std::min<size_t>(static_cast<size_t>(n), text.view().size());
    return Text(text.view().substr(text.view().size() - count));
}

Text TextMiddle(const Text& text, int32_t position, int32_t n) {
    if (position < 1 || position > text.size() || n <= 0) return {};
    return Text(text.view().substr(static_cast<size_t>(position) - 1, static_cast<size_t>(n)));
}

int32_t FindText(const Text& text, const Text& pattern, std::optional<int32_t> start,
                 bool ignoreCase) {
    const int64_t offset = StartOffset(start);
    if (offset >= text.size()) return -1;
    // An empty pattern answers 1 whenever a byte is left to search, whatever the start.
    if (pattern.empty()) return 1;
    const int64_t at = ScanText(text.view(), static_cast<size_t>(offset), text.view().size(),
                                pattern.view(), ignoreCase, false);
    return at < 0 ? -1 : static_cast<int32_t>(at + 1);
}

int32_t FindTextReverse(const Text& text, const Text& pattern, std::optional<int32_t> start,
                        bool ignoreCase) {
    int64_t regionEnd = text.size();
    if (start) regionEnd = std::min<int64_t>(int64_t{*start} - 1, regionEnd);
    if (regionEnd <= 0) return -1;
    if (pattern.empty()) return 1;
    const int64_t at =
        ScanText(text.view(), 0, static_cast<size_t>(regionEnd), pattern.view(), ignoreCase, true);
    return at < 0 ? -1 : static_cast<int32_t>(at + 1);
}

TextList SplitText(const Text& text, const Text& separator) {
    TextList list;
    if (text.empty()) return list;
    if (separator.empty()) {
        list.items.push_back(text);
        return list;
    }
    const std::string_view bytes = text.view();
    const std::string_view sep = separator.view();
    size_t pieceStart = 0;
    size_t i = 0;
    while (i < bytes.size() && bytes.size() - i >= sep.size()) {
        if (MatchesAt(bytes, i, sep, false)) {
            list.items.emplace_back(bytes.substr(pieceStart, i - pieceStart));
            i += sep.size();
            pieceStart = i;
            continue;
        }
        if (IsLeadByte(static_cast<uint8_t>(bytes[i]))) {
            if (i + 1 >= bytes.size()) break;
            i += 2;
        } else {
            i += 1;
        }
    }
    if (pieceStart < bytes.size()) list.items.emplace_back(bytes.substr(pieceStart));
    return list;
}

Text JoinTexts(std::initializer_list<Text> parts) {
    std::string joined;
    size_t total = 0;
    for (const Text& part : parts) total += part.view().size();
    joined.reserve(total);
    for (const Text& part : parts) joined.append(part.view());
    return Text(joined);
}

int CompareTexts(const Text& a, const Text& b) {
    const size_t common = std::min(a.view().size(), b.view().size());
    // memcmp orders bytes as unsigned values, so 0x80 and above sort after ASCII.
    const int byBytes = common == 0 ? 0 : std::memcmp(a.c_str(), b.c_str(), common);
    if (byBytes != 0) return byBytes < 0 ? -1 : 1;
    if (a.view().size() == b.view().size()) return 0;
    return a.view().size() < b.view().size() ? -1 : 1;
}

ByteBlock TextToBytes(const Text& text) { return ByteBlock(text.view()); }

Text IntegerToText(int32_t value) { return Text(std::to_string(value)); }

// ---- Byte blocks and integers ----

ByteBlock BytesMiddle(const ByteBlock& block, int32_t position, int32_t n) {
    const int64_t start = std::clamp<int64_t>(int64_t{position} - 1, 0, block.size());
    return block.Slice(static_cast<int32_t>(start), n);
}

int32_t FindBytes(const ByteBlock& block, const ByteBlock& pattern, std::optional<int32_t> start) {
    const std::span<const uint8_t> hay = block.span();
    const std::span<const uint8_t> needle = pattern.span();
    if (needle.empty()) return -1;
    const int64_t offset = StartOffset(start);
    if (offset >= static_cast<int64_t>(hay.size())) return -1;

    const uint8_t first = needle[0];
    const size_t rest = needle.size() - 1;
    size_t at = static_cast<size_t>(offset);
    while (hay.size() - at >= needle.size()) {
        // Only the first byte is searched for over the whole range; the rest of the
        // pattern is compared only where that byte occurs, so the scan stays linear.
        const size_t lastCandidate = hay.size() - needle.size();
        const void* hit = std::memchr(hay.data() + at, first, lastCandidate - at + 1);
        if (hit == nullptr) return -1;
        at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - hay.data());
        if (rest == 0 || std::memcmp(hay.data() + at + 1, needle.data() + 1, rest) == 0) {
            return static_cast<int32_t>(at + 1);
        }
        ++at;
    }
    return -1;
}

ByteBlock JoinBytes(std::initializer_list<ByteBlock> parts) {
    // A block's length is a 32-bit count, so a join that would pass it stops there.
    int64_t total = 0;
    for (const ByteBlock& part : parts) total += part.size();
    total = std::min(total, kMaxLength);
    if (total == 0) return {};
    std::vector<uint8_t> joined;
    joined.reserve(static_cast<size_t>(total));
    for (const ByteBlock& part : parts) {
        const size_t room = static_cast<size_t>(total) - joined.size();
        const size_t take = std::min(room, static_cast<size_t>(part.size()));
        joined.insert(joined.end(), part.data(), part.data() + take);
    }
    return FromBuffer(std::move(joined));
}

Text BytesToText(const ByteBlock& block) { return Text(block.view()); }

int32_t ReadIntFromBytes(const ByteBlock& block) {
    std::array<uint8_t, 4> padded{};
    std::copy_n(block.data(), std::min<size_t>(padded.size(), static_cast<size_t>(block.size())),
                padded.begin());
    return static_cast<int32_t>(ReadLittle32(padded, 0).value_or(0));
}

// ---- Marker extraction ----

ByteBlock BytesBetween(const ByteBlock& source, const ByteBlock& startMarker,
                       const ByteBlock& endMarker, int32_t startPosition, bool startGiven,
                       int32_t& outPosition) {
    if (!startGiven) startPosition = 0;
    const int32_t found = FindBytes(source, startMarker, startPosition);
    // A start marker that ends the largest possible block leaves no room for an end
    // marker, and its after-position would not fit in 32 bits.
    const int64_t after = int64_t{found} + startMarker.size();
    if (found == -1 || after > kMaxLength) {
        outPosition = -1;
        return {};
    }
    outPosition = static_cast<int32_t>(after);
    const int32_t endFound = FindBytes(source, endMarker, outPosition);
    if (endFound == -1) {
        outPosition = -1;
        return {};
    }
    return BytesMiddle(source, outPosition, endFound - outPosition);
}

Text TextBetween(const Text& source, const Text& startMarker, const Text& endMarker,
                 int32_t startPosition, bool startGiven, int32_t& outPosition, bool ignoreCase) {
    if (!startGiven) startPosition = 0;
    const int32_t found = FindText(source, startMarker, startPosition, ignoreCase);
    const int64_t after = int64_t{found} + TextLength(startMarker);
    if (found == -1 || after > kMaxLength) {
        outPosition = -1;
        return {};
    }
    outPosition = static_cast<int32_t>(after);
    const int32_t endFound = FindText(source, endMarker, outPosition, ignoreCase);
    if (endFound == -1) {
        outPosition = -1;
        return {};
    }
    return TextMiddle(source, outPosition, endFound - outPosition);
}

}  // namespace setup
