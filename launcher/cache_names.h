// The cache folder of a cached run, what one run knows of it, and the names
// made beside and in it: the completion mark, a sibling being unpacked, its
// lock file, a cache moved aside. Every neighbour carries the cache folder's
// name, so that a listing of its parent finds them all.
#pragma once

#include "platform/platform.h"

#include <cstddef>

// Room for the cache folder's path and for the names made from it (the
// sibling being unpacked, its lock, a folder moved aside), terminator included.
constexpr std::size_t cache_path_capacity = 4096;

// Room for the decimal texts of the process id and the start time.
constexpr std::size_t run_number_capacity = 128;

// What follows the cache folder's name in its neighbours' names: a sibling
// being unpacked (then the process id and start time), that sibling's lock
// file, and a cache moved aside to be removed.
inline constexpr wchar_t unpacking_part[] = L".unpacking-";
inline constexpr wchar_t lock_part[] = L".lock";
inline constexpr wchar_t removing_part[] = L".removing-";
// What follows the cache folder's name in its second place: where the run
// keeps its cache when a folder that is no cache of this payload stands in
// the first (a first start there unpacks into a sibling of the first's name).
inline constexpr wchar_t second_place_part[] = L".alt";

// One cached run: its cache folder, expanded from the cache's template,
// whose name every neighbour's name begins with; the place where the run
// uses its cache, that folder or its second place; this process's id and
// the run's start time as text, which name what it makes beside the cache;
// and where the payload's entries begin, just past its header.
struct cached_run {
    wchar_t cache_directory[cache_path_capacity];
    wchar_t place[cache_path_capacity];
    wchar_t process_id_text[run_number_capacity];
    wchar_t start_time_text[run_number_capacity];
    const unsigned char* entries_start;
};

// Appends the run's tag to path: its process id, "-", its start time.
void append_run_tag(wchar_t* path, std::size_t capacity, const cached_run& run);

// Where the payload's identity stands in the last name of cache_directory:
// its last occurrence there, as an index into cache_directory, or beyond
// its end when the name holds none. name_at is set to where that name
// begins (0 for a path without a backslash).
std::size_t locate_identity_in_name(const wchar_t* cache_directory, std::size_t& name_at);

// Forms the path of the completion mark of the cache at directory (a file
// named for the payload's identity, made after every entry and before the
// cache is moved into place).
void form_mark_path(wchar_t* path, const wchar_t* directory, const wchar_t* identity);

// Opens the completion mark of the cache at directory for reading with
// share_mode: while the handle is open and shares no delete, no one deletes
// it or moves its folder. INVALID_HANDLE_VALUE when it is not there.
platform::HANDLE open_mark(const wchar_t* directory, const wchar_t* identity, platform::DWORD share_mode);

// The mark holds the application's identity, two bytes a code unit, low
// byte first: a start takes an old cache for its application's only when
// the mark says so, whatever the folder's name. Writes it into a new mark;
// false when the write fails.
bool write_application_identity(platform::HANDLE mark);

// Whether the mark, open for reading at its start, names this application.
// A mark of another, or an empty one (a launcher that recorded none), does
// not.
bool mark_names_this_application(platform::HANDLE mark);

// Ends the process with status 2 after the line of format, which names path.
[[noreturn]] void fail_naming(const char* format, const wchar_t* path);
