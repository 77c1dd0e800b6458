// The payload attached to the executable as resource 27 (RT_RCDATA), read
// in place where the system mapped it:
//   "KAX", then entries (UTF-16LE name with its 0x0000 terminator, 64-bit
//   little-endian size, that many data bytes), an empty name as end marker,
//   zero fill to a multiple of 8, and a 64-bit length of all before it.
// Fields follow each other unaligned, so everything is read byte-wise.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for one entry name: at most 1023 code units and the terminator.
constexpr std::size_t entry_name_capacity = 1024;

// Read position in the payload; null when the payload could not be found.
extern const unsigned char* payload_cursor;

// One past the payload's last byte; null when the payload could not be found.
extern const unsigned char* payload_end;

// The name read last.
extern wchar_t entry_name[entry_name_capacity];

// The code unit of a name, and a size, stored little-endian at bytes; the
// fields are unaligned, so they are assembled byte by byte.
inline wchar_t decode_name_unit(const unsigned char* bytes) {
    return static_cast<wchar_t>(bytes[0] | (bytes[1] << 8));
}
inline std::uint64_t decode_entry_size(const unsigned char* bytes) {
    std::uint64_t size = 0;
    for (int i = 7; i >= 0; --i) size = (size << 8) | bytes[i];
    return size;
}

// Locates the payload, sets payload_cursor to its first byte and returns
// its size in bytes; payload_cursor is null when it is missing.
std::uint64_t find_payload();

// Accepts the three header bytes "KAX" at payload_cursor and moves past
// them; false when there is no payload or the bytes differ.
bool accept_payload_header();

// Copies the name at payload_cursor into entry_name and moves past its
// terminator. Returns true when it is the end marker (the empty name). A
// name of 1024 units or more, or one that runs past payload_end, is a fatal
// stop.
bool read_entry_name();

// Reads the 64-bit size at payload_cursor and moves past it; a size field
// that runs past payload_end is a fatal stop.
std::uint64_t read_entry_size();
