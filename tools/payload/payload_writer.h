// Writing the payload format that the launcher reads (payload/payload_format.h).
#pragma once

#include "payload/payload_format.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

class payload_writer {
public:
    // Writes the header at once.
    explicit payload_writer(std::ostream& out);

    // Starts an entry; exactly size bytes of data must follow through write_data.
    void begin_entry(const std::u16string& name, std::uint64_t size);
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

// The whole payload for these entries, in memory.
std::string encode_payload(const std::vector<payload_entry>& entries);

// The little-endian bytes of a 64-bit value.
std::string encode_u64(std::uint64_t value);

// The UTF-16LE bytes of a name and its terminator.
std::string encode_name(const std::u16string& name);
