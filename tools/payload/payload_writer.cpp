// The payload writer shared by zabrik-onefile and the tests.
#include "tools/payload/payload_writer.h"

#include "tools/payload/entry_compression.h"

#include <sstream>

namespace {

constexpr char stored_payload_header[] = "KAX";
constexpr char compressed_payload_header[] = "KAZ";
constexpr std::uint64_t header_size = 3;
constexpr std::uint64_t end_marker_size = 2;
constexpr std::uint64_t size_field_size = 8;
constexpr std::uint64_t checksum_field_size = 4;

// Zero bytes that bring offset to the next multiple of 8.
std::uint64_t fill_after(std::uint64_t offset) { return (8 - offset % 8) % 8; }

}  // namespace

std::string encode_u64(std::uint64_t value) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

std::string encode_u32(std::uint32_t value) { return encode_u64(value).substr(0, 4); }

std::string encode_name(const std::u16string& name) {
    std::string bytes;
    bytes.reserve(2 * name.size() + 2);
    for (char16_t unit : name) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    bytes += std::string(2, '\0');
    return bytes;
}

std::uint64_t entry_extent(std::size_t name_units, std::uint64_t data_size) {
    return 2 * (static_cast<std::uint64_t>(name_units) + 1) + size_field_size + data_size;
}

std::uint64_t compressed_entry_extent(std::size_t name_units, std::uint64_t stored_size) {
    return entry_extent(name_units, stored_size) + size_field_size + checksum_field_size;
}

std::uint64_t payload_extent(std::uint64_t entries_extent) {
    std::uint64_t before_fill = header_size + entries_extent + end_marker_size;
    return before_fill + fill_after(before_fill) + size_field_size;
}

payload_writer::payload_writer(std::ostream& out, bool compressed) : out_(out) {
    put(compressed ? compressed_payload_header : stored_payload_header, header_size);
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
    std::string fill(fill_after(offset_), '\0');
    put(fill.data(), fill.size());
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
        const std::string& kept = deflated.size() < entry.data.size() ? deflated : entry.data;
        writer.begin_compressed_entry(entry.name, entry.data.size(), kept.size(),
                                      entry_checksum(0, entry.data.data(), entry.data.size()));
        writer.write_data(kept.data(), kept.size());
    }
    writer.finish();
    return out.str();
}
