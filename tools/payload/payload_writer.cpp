// The payload writer shared by zabrik-onefile and the tests.
#include "tools/payload/payload_writer.h"

#include "tools/payload/entry_compression.h"
#include "tools/system/little_endian.h"

#include <sstream>

// Turns named entries into one byte stream: a magic, then a header and data for each entry, then
// an end marker, zero fill and a length trailer. The class sends its bytes through put, which
// keeps offset_ in step with the stream, and finish derives both the fill and the trailer from
// that count. Calls must run begin, data, finish, with the begin call that matches the form chosen
// at construction, since nothing here checks either. encode_payload drives that sequence for
// entries held in memory.
std::string encode_u64(std::uint64_t value) {
    std::string bytes;
    append_le(bytes, value, 8);
    return bytes;
}

// Little-endian order puts the low half first, so 0x01020304 becomes 04 03 02 01 and the four zero
// bytes after it are cut off.
std::string encode_u32(std::uint32_t value) { return encode_u64(value).substr(0, 4); }

std::string encode_name(const std::u16string& name) {
    std::string bytes;
    bytes.reserve(2 * name.size() + 2);
    append_utf16le(bytes, name);
    bytes += std::string(2, '\0');
    return bytes;
}

payload_writer::payload_writer(std::ostream& out, bool compressed) : out_(out) {
    put(reinterpret_cast<const char*>(compressed ? compressed_payload_magic : payload_magic), payload_magic_size);
}

void payload_writer::put(const char* bytes, std::size_t count) {
    out_.write(bytes, static_cast<std::streamsize>(count));
    offset_ += count;
}

void payload_writer::begin_entry(const std::u16string& name, std::uint64_t size) {
    std::string header = encode_name(name) + encode_u64(size);
    put(header.data(), header.size());
}

void payload_writer::begin_compressed_entry(const std::u16string& name, std::uint64_t size, std::uint64_t stored_size,
                                            std::uint32_t checksum) {
    std::string header = encode_name(name) + encode_u64(size) + encode_u64(stored_size) + encode_u32(checksum);
    put(header.data(), header.size());
}

void payload_writer::write_data(const char* data, std::size_t count) { put(data, count); }

void payload_writer::finish() {
    put("\0\0", end_marker_size);
    std::string fill(payload_fill_after(offset_), '\0');
    put(fill.data(), fill.size());
    // Taken before the trailer is written, so the length covers everything up to and including the
    // fill but not its own eight bytes.
    std::string length = encode_u64(offset_);
    put(length.data(), length.size());
}

std::string encode_payload(const std::vector<payload_entry>& entries, bool compressed) {
    std::ostringstream out;
    payload_writer writer(out, compressed);
    for (const payload_entry& entry : entries) {
        if (!compressed) {
            writer.begin_entry(entry.name, entry.data.size());
            writer.write_data(entry.data.data(), entry.data.size());
            continue;
        }
        std::string deflated = deflate_entry(entry.data);
        // A tie keeps the plain bytes, because equal sizes are what mark an entry as not deflated:
        // 100 bytes that deflate to 100 or 103 are kept plain, with both sizes 100.
        const std::string& kept = deflated.size() < entry.data.size() ? deflated : entry.data;
        writer.begin_compressed_entry(entry.name, entry.data.size(), kept.size(),
                                      entry_checksum(0, entry.data.data(), entry.data.size()));
        writer.write_data(kept.data(), kept.size());
    }
    writer.finish();
    return out.str();
}
