// Making sure that directories exist, with a cache of the directories made
// or found during this run so that files sharing a directory cost no
// further system call.
#pragma once

#include <cstddef>

// At most this many directories known to exist are remembered, the profile
// folder included.
constexpr int known_directory_limit = 1024;

// Room for a path that is cut down to its directories, terminator included.
constexpr std::size_t directory_path_capacity = 4096;

// True when the directory is taken to exist: cached, a bare drive such as
// C:, the profile folder, or made or found by the system. A directory that
// the system made goes into the record of made directories as well, whether
// or not the cache has room for it. Entry 0 of the
// cache is the profile folder's; its text is expanded (and the process ends
// with the expansion error if it cannot be) only when the system refuses a
// path that lies below no directory this run made.
bool ensure_directory(const wchar_t* path);

// Makes sure that the directory holding path, and its ancestors in turn,
// exist; path itself is not created.
void create_directory_chain(const wchar_t* path);

// Makes the folder at path and its missing parents by the same walk, as
// folders that runs share (a cache's parent, a folder inside a cache): none
// of them is recorded as this run's, so nothing deletes them. True when path
// is a folder at the end; a file in the place of one is no folder.
bool make_shared_directory(const wchar_t* path);

// Whether path names something inside directory (not directory itself).
bool lies_below(const wchar_t* path, const wchar_t* directory);

// Cuts path (a copy in a buffer of directory_path_capacity) at its last
// backslash that is not its first character; false when there is none.
bool cut_at_last_backslash(wchar_t* path);
