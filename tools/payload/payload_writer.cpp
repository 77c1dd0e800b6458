// The payload writer shared by zabrik-onefile and the tests.
#include "tools/payload/payload_writer.h"

#include "tools/system/little_endian.h"

#include <sstream>

std::string encode_u64(std::uint64_t value) {
    std::string bytes;
    append_le(bytes, value, 8);
    return bytes;
}

std::string encode_name(const std::u16string& name) {
    std::string bytes;
    bytes.reserve(2 * name.size() + 2);
    append_utf16le(bytes, name);
    bytes += std::string(2, '\0');
    return bytes;
}

payload_writer::payload_writer(std::ostream& out) : out_(out) { put(reinterpret_cast<const char*>(payload_magic), payload_magic_size); }

void payload_writer::put(const char* bytes, std::size_t count) {
    out_.write(bytes, static_cast<std::streamsize>(count));
    offset_ += count;
}

void payload_writer::begin_entry(const std::u16string& name, std::uint64_t size) {
    std::string header = encode_name(name) + encode_u64(size);
    put(header.data(), header.size());
}

void payload_writer::write_data(const char* data, std::size_t count) { put(data, count); }

void payload_writer::finish() {
    put("\0\0", end_marker_size);
    std::string fill(payload_fill_after(offset_), '\0');
    put(fill.data(), fill.size());
    std::string length = encode_u64(offset_);
    put(length.data(), length.size());
}

std::string encode_payload(const std::vector<payload_entry>& entries) {
    std::ostringstream out;
    payload_writer writer(out);
    for (const payload_entry& entry : entries) {
        writer.begin_entry(entry.name, entry.data.size());
        writer.write_data(entry.data.data(), entry.data.size());
    }
    writer.finish();
    return out.str();
}
