// The walk that vouches for a payload before anything is written: every
// name, size and data field must lie within the payload, an end marker must
// come, no name may lead out of the target directory, and no entry may take
// the place of another or of another's folder.
#pragma once

#include "payload/payload_reader.h"

#include <cstddef>

// Walks the entries from payload_cursor (just past the header) to the end
// marker against the payload's extent, reading names and sizes only (in
// the compressed form also that no stored size exceeds its size; the data
// itself is checked as it is decoded), and returns how many there are. A
// damaged payload or an unsafe name ends the process with its line on
// standard error and status 2; payload_cursor does not move.
std::size_t check_payload_entries(const payload_reader& reader);

// For a run that writes the entries, after check_payload_entries has counted
// entry_count of them from payload_cursor: two entries of one name, or a
// name that is also the folder of another entry's (letters of ASCII
// compared without case), are damage too, refused the same way. A run that
// only reads the payload (the child, which loads the first entry) needs no
// such look, which sorts every name.
void check_entry_places(const payload_reader& reader, std::size_t entry_count);

// Whether a name stays inside the target directory: backslash-separated
// components, none empty, none longer than max_name_component_units, none
// made of dots and blanks only (".", ".."), no
// ":" (drives, streams), no "/", no control character, no device name such
// as CON or NUL, and none of the form of a short (8.3) alias, which may name
// another file.
bool is_safe_entry_name(const wchar_t* name);
