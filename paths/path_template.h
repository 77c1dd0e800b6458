// Path templates: literal text with keys in braces, such as
// "{TEMP}\onefile_{PID}_{TIME}", expanded into a caller's bounded buffer.
#pragma once

#include <cstdint>

// Expands path_template into output, which holds capacity wide characters
// with the terminator. False for an unknown key, a failed folder query, a
// literal character without room, or a failed inner "{PROGRAM}"; a key value
// without room is a fatal overflow. The TIME key stores a fresh time in
// ZABRIK_ONEFILE_START when that variable is not set or holds no start time.
// PROGRAM, PROGRAM_BASE and PROGRAM_DIR come from the executable's module path.
bool expand_path_template(wchar_t* output, const wchar_t* path_template, std::uint64_t capacity);

// Stores a fresh start time in ZABRIK_ONEFILE_START, as the TIME key does,
// unless the variable holds one: a child takes its role only beside it,
// whether or not the template has the TIME key.
void store_start_time_if_missing();

// Appends the current time as the TIME key writes it, and stores it in
// ZABRIK_ONEFILE_START.
void append_fresh_start_time(wchar_t* output, std::uint64_t capacity);

// Whether ZABRIK_ONEFILE_START is unset or holds a start time that the TIME
// key takes (see is_start_time_text).
bool inherited_start_time_is_usable();

// Whether text is a whole decimal number in the signed 64-bit range, as the
// TIME key writes it: an optional "-" and digits, nothing else.
bool is_start_time_text(const wchar_t* text);
