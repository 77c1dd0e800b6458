// Writing the payload format that the launcher reads (its layout is
// described in payload/payload_reader.h). Stored form: "KAX", entries of
// UTF-16LE name + terminator, 64-bit little-endian size and data, an empty
// name as end marker, zero fill to a multiple of 8, and the 64-bit length
// of everything before it. Compressed form: "KAZ", and each entry's size is
// followed by its 64-bit stored size and 32-bit CRC-32 before its data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

class payload_writer {
public:
    // Writes the header of the stored form, or of the compressed one, at once.
    explicit payload_writer(std::ostream& out, bool compressed = false);

    // Starts an entry of the stored form; exactly size bytes of data must
    // follow through write_data.
    void begin_entry(const std::u16string& name, std::uint64_t size);

    // Starts an entry of the compressed form: size bytes once decoded, whose
    // CRC-32 is checksum; exactly stored_size bytes of data (the raw deflate
    // stream, or when it equals size the bytes themselves) must follow.
    void begin_compressed_entry(const std::u16string& name, std::uint64_t size, std::uint64_t stored_size,
                                std::uint32_t checksum);
    void write_data(const char* data, std::size_t count);

    // Writes the end marker and the length trailer.
    void finish();

    // Bytes written so far.
    std::uint64_t offset() const { return offset_; }

private:
    void put(const char* bytes, std::size_t count);
    std::ostream& out_;
    std::uint64_t offset_ = 0;
};

struct payload_entry {
    std::u16string name;
    std::string data;
};

// The whole payload for these entries, in memory; compressed, each entry is
// deflated and kept so only when that makes it smaller.
std::string encode_payload(const std::vector<payload_entry>& entries, bool compressed = false);

// The little-endian bytes of a 64-bit value.
std::string encode_u64(std::uint64_t value);

// The UTF-16LE bytes of a name and its terminator.
std::string encode_name(const std::u16string& name);

// Bytes that one entry takes: its name with terminator, size field and data.
std::uint64_t entry_extent(std::size_t name_units, std::uint64_t data_size);

// The same for an entry of the compressed form with stored_size data bytes.
std::uint64_t compressed_entry_extent(std::size_t name_units, std::uint64_t stored_size);

// The little-endian bytes of a 32-bit value.
std::string encode_u32(std::uint32_t value);

// Bytes of a whole payload whose entries take entries_extent bytes together:
// header, entries, end marker, zero fill and length field.
std::uint64_t payload_extent(std::uint64_t entries_extent);
