// Little-endian numbers and UTF-16LE text in byte strings: the one way the
// tool reads and writes the fields of PE images, resources, icons, the
// settings block and the payload, whatever the host's own byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Writes the count (at most 8) low bytes of value at at, least significant first.
inline void store_le(char* at, std::uint64_t value, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The same over bytes[offset, offset + count), which must lie within bytes.
inline void store_le(std::string& bytes, std::size_t offset, std::uint64_t value, std::size_t count) {
    store_le(bytes.data() + offset, value, count);
}

// Appends the count (at most 8) low bytes of value, least significant first.
inline void append_le(std::string& bytes, std::uint64_t value, std::size_t count) {
    char field[8];
    store_le(field, value, count);
    bytes.append(field, count);
}

// Appends each code unit of text as two bytes, low byte first.
inline void append_utf16le(std::string& bytes, std::u16string_view text) {
    for (char16_t unit : text) append_le(bytes, unit, 2);
}

// The count-byte (at most 4) little-endian number at offset of bytes, which
// must lie within bytes.
inline std::uint32_t read_le(const std::string& bytes, std::size_t offset, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = count; i > 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[offset + i - 1]);
    return value;
}
