// The launcher's own executable path, plain and in comparable form, and the
// normalisation that makes two paths of one file compare equal: final path
// through links, no "\\?\" prefix, directory part in short (8.3) form.
#pragma once

#include <cstddef>

// Room for an executable path: 4096 characters and the terminator.
constexpr std::size_t executable_path_capacity = 4097;

// The module file name (resolved false) or its comparable form (true),
// computed on the first request and kept for the life of the process.
const wchar_t* get_executable_path(bool resolved);

// Rewrites the path of an existing file, in a buffer of capacity wide
// characters, into comparable form. False when the file cannot be opened or
// its final or short form does not fit; the buffer then holds no comparable
// path. A terminator missing within the capacity, or no memory, is a fatal stop.
bool normalize_executable_path(wchar_t* path, std::size_t capacity);

// Replaces the directory part of path by its short form, keeping the file
// name; false, with the buffer's text cut, when the result does not fit.
bool shorten_directory_part(wchar_t* path, std::size_t capacity);

// Sets ZABRIK_ONEFILE_DIRECTORY to the plain executable path's directory (cut
// at its last backslash, the whole path when it has none) and
// ZABRIK_ORIGINAL_ARGV0 to argv0, for the application.
void set_application_variables(const wchar_t* argv0);
