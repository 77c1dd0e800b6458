// The payload attached to the executable (its layout: payload/payload_format.h),
// read in place where the system mapped it.
#pragma once

#include "payload/payload_format.h"

#include <cstddef>
#include <cstdint>
#include <cwchar>

// Room for one entry name: the longest name and the terminator.
constexpr std::size_t entry_name_capacity = max_entry_name_units + 1;

// One read of the payload, made by the run that reads and handed to each
// read: the read position (null when the payload could not be found) and
// the name read last.
struct payload_reader {
    const unsigned char* payload_cursor;
    wchar_t entry_name[entry_name_capacity];
};

// One past the payload's last byte (null when the payload could not be
// found), and the form of its accepted header: the payload's, process-wide,
// set by find_payload and accept_payload_header alone and read by every walk
// of the entries, the deletion's from the console handler among them.
const unsigned char* payload_end();
payload_form accepted_payload_form();

// Locates the payload, sets the reader's payload_cursor to its first byte
// and returns its size in bytes; payload_cursor is null when it is missing.
std::uint64_t find_payload(payload_reader& reader);

// Accepts the three header bytes "KAX" or "KAZ" at payload_cursor, sets
// accepted_payload_form and moves past them; false when there is no payload
// or the bytes are neither.
bool accept_payload_header(payload_reader& reader);

// Copies the name at payload_cursor into entry_name and moves past its
// terminator. Returns true when it is the end marker (the empty name). A
// name of 1024 units or more, or one that runs past payload_end, is a fatal
// stop.
bool read_entry_name(payload_reader& reader);

// Reads the 64-bit size at payload_cursor and moves past it; a size field
// that runs past payload_end is a fatal stop.
std::uint64_t read_entry_size(payload_reader& reader);

// Reads the fields at payload_cursor in accepted_payload_form and moves past
// them; fields that run past payload_end are a fatal stop.
entry_fields read_entry_fields(payload_reader& reader);

// The next count bytes of an entry's data, in place, and moves past them;
// the caller has checked that they lie within the payload.
const unsigned char* read_entry_data(payload_reader& reader, std::uint64_t count);

// How many entries lie from first (an entry's start) to the end marker, in
// accepted_payload_form; a walk of the names and fields that reads no data.
std::uint64_t count_payload_entries(const unsigned char* first);

// Walks the entries from first (walked and checked before) to the end
// marker, forming each one's path below directory in path (a buffer of
// capacity units): visit(index, fields, fits) sees path holding the entry's
// path, or a cut one when fits is false, and returns false to end the walk.
// False when not even directory and a backslash fit in path.
template <typename Visit>
bool walk_entry_paths(const unsigned char* first, const wchar_t* directory, wchar_t* path, std::size_t capacity,
                      Visit visit) {
    payload_bytes entries{first, payload_end()};
    std::size_t directory_length = std::wcslen(directory);
    if (directory_length + 2 > capacity) return false;
    std::wmemcpy(path, directory, directory_length);
    path[directory_length] = L'\\';
    for (std::uint64_t index = 0;; ++index) {
        std::size_t length = directory_length + 1;
        bool fits = true;
        entry_fields fields;
        payload_step step = next_payload_entry(entries, accepted_payload_form(), [&](char16_t unit) {
            if (length + 1 < capacity)
                path[length++] = static_cast<wchar_t>(unit);
            else
                fits = false;
        }, fields);
        if (step != payload_step::entry) return true;
        path[length] = 0;
        entries.skip(fields.stored_size);
        if (!visit(index, fields, fits)) return true;
    }
}
