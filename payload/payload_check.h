// The walk that vouches for a payload before anything is written: every
// name, size and data field must lie within the payload, an end marker must
// come, no name may lead out of the target directory, and no entry may take
// the place of another or of another's folder.
#pragma once

// Walks the entries from payload_cursor (just past the header) to the end
// marker against the payload's extent, reading names and sizes only (in
// the compressed form also that no stored size exceeds its size; the data
// itself is checked as it is decoded). Two entries of one name, or a name
// that is also the folder of another entry's (letters of ASCII compared
// without case), are damage too. A
// damaged payload or an unsafe name ends the process with its line on
// standard error and status 2; payload_cursor does not move.
void check_payload_entries();

// Whether a name stays inside the target directory: backslash-separated
// components, none empty, none longer than max_name_component_units, none
// made of dots and blanks only (".", ".."), no
// ":" (drives, streams), no "/", no control character, no device name such
// as CON or NUL, and none of the form of a short (8.3) alias, which may name
// another file.
bool is_safe_entry_name(const wchar_t* name);
