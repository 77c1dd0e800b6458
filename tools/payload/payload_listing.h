// Reading a payload back, as zabrik-onefile list does: every entry's name
// and size, with the whole layout checked against the payload's extent.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

struct listed_entry {
    std::u16string name;
    std::uint64_t size = 0;         // the entry's bytes, decoded
    std::uint64_t data_offset = 0;  // from the payload's first byte
    bool compressed = false;        // of a payload in the compressed form
    std::uint64_t stored_size = 0;  // the data's bytes in the payload; size in the stored form
    std::uint32_t checksum = 0;     // compressed form: the checksum field (compressed_entry_checksum)
};

// The entries of the payload that fills bytes [start, start + extent) of in,
// in their order, in either form. Throws tool_error when the payload is
// damaged: no "KAX" or "KAZ" header, a stored size above the size, a name, size or data that runs past the extent, a name of more
// than 1023 code units, a fill byte that is not zero, a length field that
// does not hold its own offset, or bytes after the length field.
std::vector<listed_entry> read_payload_entries(std::istream& in, std::uint64_t start, std::uint64_t extent);

// The decoded bytes of entry, read from the payload at start in in; checked
// against the entry's size and checksum (of the bytes, its name and its
// sizes) in the compressed form. Throws
// tool_error when they do not match.
std::string read_entry_data(std::istream& in, std::uint64_t start, const listed_entry& entry);
