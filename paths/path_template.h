// Path templates: literal text with keys in braces, such as
// "{TEMP}\onefile_{PID}_{TIME}", expanded into a caller's bounded buffer.
#pragma once

#include <cstdint>

// Expands path_template into output, which holds capacity wide characters
// with the terminator. False for an unknown key, a failed folder query, a
// literal character without room, or a failed inner "{PROGRAM}"; a key value
// without room is a fatal overflow. The TIME key stores a fresh time in
// ZABRIK_ONEFILE_START when that variable is not set.
bool expand_path_template(wchar_t* output, const wchar_t* path_template, std::uint64_t capacity);
