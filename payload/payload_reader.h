// The payload attached to the executable as resource 27 (RT_RCDATA), read
// in place where the system mapped it. Two forms, told apart by the header:
//
//   stored ("KAX"): entries of
//       name         UTF-16LE code units and a 0x0000 terminator
//       size         64-bit little-endian: the entry's bytes
//       data         size bytes, as they are
//   compressed ("KAZ"): entries of
//       name         as above
//       size         64-bit little-endian: the entry's bytes once decoded
//       stored size  64-bit little-endian: the data bytes that follow
//       checksum     32-bit little-endian: CRC-32 (zlib's crc32) of the
//                    entry's decoded bytes
//       data         stored size bytes: when the stored size equals the
//                    size, the bytes as they are (an entry that deflate does
//                    not shrink); when it is smaller, one raw deflate stream
//                    (no zlib or gzip wrapper) that decodes to exactly size
//                    bytes and ends with the data; a larger one is damage
//   in both forms: an empty name as end marker, zero fill to a multiple of
//   8, and a 64-bit length of all before it.
//
// Each compressed entry is a stream of its own, so entries decode apart,
// and names and sizes are read without decoding anything. Fields follow
// each other unaligned, so everything is read byte-wise.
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

// The form of a payload, from its header.
enum class payload_form { stored, compressed };

// The form of the payload whose header was accepted last.
extern payload_form accepted_payload_form;

// The fields between an entry's name and its data.
struct entry_fields {
    std::uint64_t size = 0;         // bytes once decoded
    std::uint64_t stored_size = 0;  // data bytes in the payload
    std::uint32_t checksum = 0;     // CRC-32 of the decoded bytes; compressed form only
};

// Bytes that the fields take in each form.
constexpr std::size_t stored_entry_fields_size = 8;
constexpr std::size_t compressed_entry_fields_size = 20;

inline std::size_t entry_fields_size(payload_form form) {
    return form == payload_form::stored ? stored_entry_fields_size : compressed_entry_fields_size;
}

// The fields stored at bytes, which hold entry_fields_size(form) of them.
inline entry_fields decode_entry_fields(const unsigned char* bytes, payload_form form) {
    entry_fields fields;
    fields.size = decode_entry_size(bytes);
    if (form == payload_form::stored) {
        fields.stored_size = fields.size;
        return fields;
    }
    fields.stored_size = decode_entry_size(bytes + 8);
    fields.checksum = static_cast<std::uint32_t>(bytes[16] | (bytes[17] << 8) | (bytes[18] << 16)) |
                      (static_cast<std::uint32_t>(bytes[19]) << 24);
    return fields;
}

// Whether an entry of these fields holds a deflate stream rather than its
// bytes as they are.
inline bool is_deflated(const entry_fields& fields) { return fields.stored_size != fields.size; }

// Locates the payload, sets payload_cursor to its first byte and returns
// its size in bytes; payload_cursor is null when it is missing.
std::uint64_t find_payload();

// Accepts the three header bytes "KAX" or "KAZ" at payload_cursor, sets
// accepted_payload_form and moves past them; false when there is no payload
// or the bytes are neither.
bool accept_payload_header();

// Copies the name at payload_cursor into entry_name and moves past its
// terminator. Returns true when it is the end marker (the empty name). A
// name of 1024 units or more, or one that runs past payload_end, is a fatal
// stop.
bool read_entry_name();

// Reads the 64-bit size at payload_cursor and moves past it; a size field
// that runs past payload_end is a fatal stop.
std::uint64_t read_entry_size();

// Reads the fields at payload_cursor in accepted_payload_form and moves past
// them; fields that run past payload_end are a fatal stop.
entry_fields read_entry_fields();
