// The payload writer shared by zabrik-onefile and the tests.
#include "tools/payload/payload_writer.h"

#include "tools/payload/entry_compression.h"

#include <sstream>

std::string encode_u64(std::uint64_t value) {
    unsigned char bytes[size_field_size];
    encode_entry_size(bytes, value);
    return std::string(reinterpret_cast<const char*>(bytes), size_field_size);
}

std::string encode_name(const std::u16string& name) {
    std::string bytes(name_unit_size * (name.size() + 1), '\0');
    for (std::size_t i = 0; i < name.size(); ++i)
        encode_name_unit(reinterpret_cast<unsigned char*>(bytes.data()) + name_unit_size * i, name[i]);
    return bytes;
}

namespace {

// An entry's name and fields, as the format lays them out.
std::string encode_entry_header(const std::u16string& name, const entry_fields& fields, payload_form form) {
    std::string header = encode_name(name);
    std::size_t at = header.size();
    header.resize(at + entry_fields_size(form));
    encode_entry_fields(reinterpret_cast<unsigned char*>(header.data()) + at, fields, form);
    return header;
}

}  // namespace

std::uint32_t compressed_entry_checksum(const std::u16string& name, std::uint64_t size, std::uint64_t stored_size,
                                        std::uint32_t data_checksum) {
    std::string header = encode_entry_header(name, {size, stored_size, 0}, payload_form::compressed);
    return entry_checksum(data_checksum, header.data(), header.size() - checksum_field_size);
}

payload_writer::payload_writer(std::ostream& out, bool compressed) : out_(out) {
    put(reinterpret_cast<const char*>(compressed ? compressed_payload_magic : payload_magic), payload_magic_size);
}

void payload_writer::put(const char* bytes, std::size_t count) {
    out_.write(bytes, static_cast<std::streamsize>(count));
    offset_ += count;
}

void payload_writer::begin_entry(const std::u16string& name, std::uint64_t size) {
    entry_fields fields;
    fields.size = size;
    fields.stored_size = size;
    std::string header = encode_entry_header(name, fields, payload_form::stored);
    put(header.data(), header.size());
}

void payload_writer::begin_compressed_entry(const std::u16string& name, std::uint64_t size, std::uint64_t stored_size,
                                            std::uint32_t data_checksum) {
    entry_fields fields{size, stored_size, compressed_entry_checksum(name, size, stored_size, data_checksum)};
    std::string header = encode_entry_header(name, fields, payload_form::compressed);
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
