// Reading a payload back, as zabrik-onefile list does: every entry's name
// and size, with the whole layout checked against the payload's extent.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

struct listed_entry {
    std::u16string name;
    std::uint64_t size = 0;
    std::uint64_t data_offset = 0;  // from the payload's first byte
};

// The entries of the payload that fills bytes [start, start + extent) of in,
// in their order. Throws tool_error when the payload is damaged: no "KAX"
// header, a name, size or data that runs past the extent, a name of more
// than 1023 code units, a fill byte that is not zero, a length field that
// does not hold its own offset, or bytes after the length field.
std::vector<listed_entry> read_payload_entries(std::istream& in, std::uint64_t start, std::uint64_t extent);
