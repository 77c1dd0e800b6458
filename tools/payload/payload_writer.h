// Writing the payload format that the launcher reads (payload/payload_format.h),
// in its stored form or its compressed one.
#pragma once

#include "payload/payload_format.h"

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
    // CRC-32 is data_checksum; exactly stored_size bytes of data (the raw
    // deflate stream, or when it equals size the bytes themselves) must
    // follow. Its checksum field is compressed_entry_checksum's.
    void begin_compressed_entry(const std::u16string& name, std::uint64_t size, std::uint64_t stored_size,
                                std::uint32_t data_checksum);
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

// The checksum field of a compressed entry: data_checksum, the CRC-32 of its
// decoded bytes, continued over its name, terminator, size and stored size
// as they are stored.
std::uint32_t compressed_entry_checksum(const std::u16string& name, std::uint64_t size, std::uint64_t stored_size,
                                        std::uint32_t data_checksum);
