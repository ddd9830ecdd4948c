// Numbers stored least significant byte first, as the file formats the installer reads
// store them (ZIP records, PE headers, icons, bitmaps): read here, and written by the
// builder's ZIP records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace setup {

namespace little_endian_detail {

template <typename Number>
constexpr std::optional<Number> Read(std::span<const uint8_t> bytes, size_t at) {
    if (at > bytes.size() || bytes.size() - at < sizeof(Number)) return std::nullopt;
    Number value = 0;
    for (size_t i = sizeof(Number); i-- > 0;) {
        value = static_cast<Number>(value << 8 | bytes[at + i]);
    }
    return value;
}

inline std::span<const uint8_t> AsBytes(std::string_view bytes) {
    return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

}  // namespace little_endian_detail

// The unsigned 16-, 32- or 64-bit number that starts at bytes[at]; nullopt when its bytes
// run past the end.
constexpr std::optional<uint16_t> ReadLittle16(std::span<const uint8_t> bytes, size_t at) {
    return little_endian_detail::Read<uint16_t>(bytes, at);
}
constexpr std::optional<uint32_t> ReadLittle32(std::span<const uint8_t> bytes, size_t at) {
    return little_endian_detail::Read<uint32_t>(bytes, at);
}
constexpr std::optional<uint64_t> ReadLittle64(std::span<const uint8_t> bytes, size_t at) {
    return little_endian_detail::Read<uint64_t>(bytes, at);
}

// The same, for bytes held in a string.
inline std::optional<uint16_t> ReadLittle16(std::string_view bytes, size_t at) {
    return ReadLittle16(little_endian_detail::AsBytes(bytes), at);
}
inline std::optional<uint32_t> ReadLittle32(std::string_view bytes, size_t at) {
    return ReadLittle32(little_endian_detail::AsBytes(bytes), at);
}
inline std::optional<uint64_t> ReadLittle64(std::string_view bytes, size_t at) {
    return ReadLittle64(little_endian_detail::AsBytes(bytes), at);
}

// The low `bytes` bytes of value appended to `out`, least significant first: how the
// builder writes the same records.
inline void PutLittle(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}
inline void PutLittle16(std::string& out, uint16_t value) { PutLittle(out, value, 2); }
inline void PutLittle32(std::string& out, uint32_t value) { PutLittle(out, value, 4); }
inline void PutLittle64(std::string& out, uint64_t value) { PutLittle(out, value, 8); }

}  // namespace setup
