// Text and byte-block values, and the operations the installer applies to them.
//
// Text:      bytes without a zero byte, in the system's ANSI code page (936 for the
//            package's texts). Lengths and positions count bytes; positions are 1-based;
//            a search that finds nothing gives -1. A default Text is the empty text.
// ByteBlock: a counted block of bytes (32-bit signed length) that may hold zero bytes.
//            Immutable: slices share storage with their source instead of copying, so a
//            several-hundred-megabyte package mapped from disk is never copied. Every
//            operation still behaves as if it returned a fresh value.
// TextList:  texts numbered from 1, made by SplitText.
//
// No operation fails: out-of-range arguments give the empty value or -1.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

class Text {
public:
    Text() = default;
    // Takes the bytes up to the first zero byte, or all of them.
    Text(const char* bytes);  // NOLINT(google-explicit-constructor): literals read naturally
    Text(std::string_view bytes);  // NOLINT(google-explicit-constructor)
    Text(const std::string& bytes) : Text(std::string_view(bytes)) {}  // NOLINT

    const char* c_str() const { return bytes_.c_str(); }
    std::string_view view() const { return bytes_; }
    const std::string& str() const { return bytes_; }
    int32_t size() const { return static_cast<int32_t>(bytes_.size()); }
    bool empty() const { return bytes_.empty(); }
    // Byte at 0-based index, as unsigned.
    uint8_t at(int32_t index) const { return static_cast<uint8_t>(bytes_[index]); }

    friend bool operator==(const Text& a, const Text& b) { return a.bytes_ == b.bytes_; }

private:
    std::string bytes_;
};

class ByteBlock {
public:
    ByteBlock() = default;
    explicit ByteBlock(std::vector<uint8_t> bytes);
    explicit ByteBlock(std::string_view bytes);  // copies
    // A block over memory kept alive by owner (a file mapping, say); nothing is copied.
    static ByteBlock Borrow(std::shared_ptr<const void> owner, const uint8_t* data, int32_t size);

    const uint8_t* data() const { return data_; }
    int32_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<const uint8_t> span() const { return {data_, static_cast<size_t>(size_)}; }
    std::string_view view() const {
        return {reinterpret_cast<const char*>(data_), static_cast<size_t>(size_)};
    }
    // Bytes [offset, offset + count), clamped to the block; shares storage.
    ByteBlock Slice(int32_t offset, int32_t count) const;

private:
    std::shared_ptr<const void> owner_;
    const uint8_t* data_ = nullptr;
    int32_t size_ = 0;
};

struct TextList {
    std::vector<Text> items;
    int32_t Count() const { return static_cast<int32_t>(items.size()); }
    // Item n, counted from 1; the empty text beyond the count.
    Text Item(int32_t n) const;
};

// ---- Texts ----
int32_t TextLength(const Text& text);
Text TextLeft(const Text& text, int32_t n);
Text TextRight(const Text& text, int32_t n);
// start: std::nullopt when not given. Double-byte aware (lead byte >= 0x80).
int32_t FindTextReverse(const Text& text, const Text& pattern,
                        std::optional<int32_t> start = std::nullopt, bool ignoreCase = false);
TextList SplitText(const Text& text, const Text& separator);
Text JoinTexts(std::initializer_list<Text> parts);
template <typename... T>
Text JoinTexts(const Text& a, const Text& b, const T&... rest) {
    return JoinTexts({a, b, Text(rest)...});
}
int CompareTexts(const Text& a, const Text& b);
ByteBlock TextToBytes(const Text& text);
Text IntegerToText(int32_t value);

// ---- Byte blocks and integers ----
ByteBlock JoinBytes(std::initializer_list<ByteBlock> parts);
template <typename... T>
ByteBlock JoinBytes(const ByteBlock& a, const ByteBlock& b, const T&... rest) {
    return JoinBytes({a, b, rest...});
}
Text BytesToText(const ByteBlock& block);
int32_t ReadIntFromBytes(const ByteBlock& block);

// ---- Marker extraction ----
// (Made of the searches and cuts in marker_search.h.)
// The bytes strictly between the first start marker at or after startPosition and the
// first end marker after it. outPosition gets the 1-based position after the start marker,
// or -1 when either marker is missing (the result is then empty).
ByteBlock BytesBetween(const ByteBlock& source, const ByteBlock& startMarker,
                       const ByteBlock& endMarker, int32_t startPosition, bool startGiven,
                       int32_t& outPosition);
Text TextBetween(const Text& source, const Text& startMarker, const Text& endMarker,
                 int32_t startPosition, bool startGiven, int32_t& outPosition,
                 bool ignoreCase = false);

}  // namespace setup
