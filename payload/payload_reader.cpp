// Reading the payload resource: lookup, header test, names and sizes.
#include "payload/payload_reader.h"

#include "diagnostics/diagnostics.h"
#include "payload/payload_testing.h"
#include "platform/platform.h"

namespace {

const unsigned char* payload_end_pointer = nullptr;
payload_form payload_form_accepted = payload_form::stored;

}  // namespace

const unsigned char* payload_end() { return payload_end_pointer; }

payload_form accepted_payload_form() { return payload_form_accepted; }

std::uint64_t find_payload(payload_reader& reader) {
    const unsigned char*& payload_cursor = reader.payload_cursor;
    payload_cursor = nullptr;
    payload_end_pointer = nullptr;
    platform::HRSRC resource = platform::FindResourceA(nullptr, platform::make_int_resource(payload_resource_id),
                                                       platform::make_int_resource(platform::RT_RCDATA_ID));
    if (resource == nullptr) return 0;
    platform::HGLOBAL loaded = platform::LoadResource(nullptr, resource);
    if (loaded == nullptr) return 0;
    void* data = platform::LockResource(loaded);
    platform::DWORD size = platform::SizeofResource(nullptr, resource);
    if (data == nullptr || size == 0) return 0;
    payload_cursor = static_cast<const unsigned char*>(data);
    payload_end_pointer = payload_cursor + size;
    return size;
}

bool accept_payload_header(payload_reader& reader) {
    if (reader.payload_cursor == nullptr) return false;
    payload_bytes bytes{reader.payload_cursor, payload_end_pointer};
    if (!read_payload_form(bytes, payload_form_accepted)) return false;
    reader.payload_cursor = bytes.at;
    return true;
}

bool read_entry_name(payload_reader& reader) {
    payload_bytes bytes{reader.payload_cursor, payload_end_pointer};
    std::size_t length = 0;
    payload_step step =
        read_payload_name(bytes, [&](char16_t unit) { reader.entry_name[length++] = static_cast<wchar_t>(unit); });
    reader.payload_cursor = bytes.at;
    // A name that runs past the resource belongs to a damaged payload.
    if (step != payload_step::entry && step != payload_step::end_marker) fatal_stop();
    reader.entry_name[length] = 0;
    return step == payload_step::end_marker;
}

const unsigned char* read_entry_data(payload_reader& reader, std::uint64_t count) {
    const unsigned char* data = reader.payload_cursor;
    reader.payload_cursor += count;
    return data;
}

std::uint64_t read_entry_size(payload_reader& reader) {
    payload_bytes bytes{reader.payload_cursor, payload_end_pointer};
    std::uint64_t size = 0;
    if (read_payload_size(bytes, size) != payload_step::entry) fatal_stop();
    reader.payload_cursor = bytes.at;
    return size;
}

entry_fields read_entry_fields(payload_reader& reader) {
    payload_bytes bytes{reader.payload_cursor, payload_end_pointer};
    entry_fields fields;
    payload_step step = read_payload_fields(bytes, payload_form_accepted, fields);
    if (step == payload_step::size_past_end) fatal_stop();
    reader.payload_cursor = bytes.at;
    return fields;
}

void reset_payload_reader() {
    payload_end_pointer = nullptr;
    payload_form_accepted = payload_form::stored;
}

std::uint64_t count_payload_entries(const unsigned char* first) {
    payload_bytes entries{first, payload_end()};
    std::uint64_t count = 0;
    entry_fields fields;
    while (next_payload_entry(entries, accepted_payload_form(), [](char16_t) {}, fields) == payload_step::entry) {
        entries.skip(fields.stored_size);
        ++count;
    }
    return count;
}
