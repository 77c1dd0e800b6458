// Reading the payload resource: lookup, header test, names and sizes.
#include "payload/payload_reader.h"

#include "diagnostics/diagnostics.h"
#include "platform/platform.h"

const unsigned char* payload_cursor = nullptr;
const unsigned char* payload_end = nullptr;
wchar_t entry_name[entry_name_capacity];
payload_form accepted_payload_form = payload_form::stored;

namespace {

// The payload's identity among the resources of the own image.
constexpr std::uintptr_t payload_resource_id = 27;

}  // namespace

std::uint64_t find_payload() {
    payload_cursor = nullptr;
    payload_end = nullptr;
    platform::HRSRC resource = platform::FindResourceA(nullptr, platform::make_int_resource(payload_resource_id),
                                                       platform::make_int_resource(platform::RT_RCDATA_ID));
    if (resource == nullptr) return 0;
    platform::HGLOBAL loaded = platform::LoadResource(nullptr, resource);
    if (loaded == nullptr) return 0;
    void* data = platform::LockResource(loaded);
    platform::DWORD size = platform::SizeofResource(nullptr, resource);
    if (data == nullptr || size == 0) return 0;
    payload_cursor = static_cast<const unsigned char*>(data);
    payload_end = payload_cursor + size;
    return size;
}

bool accept_payload_header() {
    if (payload_cursor == nullptr || payload_end - payload_cursor < 3) return false;
    if (payload_cursor[0] != 0x4B || payload_cursor[1] != 0x41) return false;
    if (payload_cursor[2] == 0x58)
        accepted_payload_form = payload_form::stored;
    else if (payload_cursor[2] == 0x5A)
        accepted_payload_form = payload_form::compressed;
    else
        return false;
    payload_cursor += 3;
    return true;
}

bool read_entry_name() {
    for (std::size_t i = 0;; ++i) {
        if (i == entry_name_capacity) fatal_stop();
        // A name that runs past the resource belongs to a damaged payload.
        if (payload_end - payload_cursor < 2) fatal_stop();
        wchar_t unit = decode_name_unit(payload_cursor);
        payload_cursor += 2;
        entry_name[i] = unit;
        if (unit == 0) return i == 0;
    }
}

std::uint64_t read_entry_size() {
    if (payload_end - payload_cursor < 8) fatal_stop();
    std::uint64_t size = decode_entry_size(payload_cursor);
    payload_cursor += 8;
    return size;
}

entry_fields read_entry_fields() {
    std::size_t extent = entry_fields_size(accepted_payload_form);
    if (static_cast<std::size_t>(payload_end - payload_cursor) < extent) fatal_stop();
    entry_fields fields = decode_entry_fields(payload_cursor, accepted_payload_form);
    payload_cursor += extent;
    return fields;
}
