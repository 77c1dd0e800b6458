// The record of the directories this run made: each one's path and, where
// the cleanup starts or checks from it, its identity (volume serial and file
// index), taken when it was made, so that the cleanup can tell the run's own
// directory from anything put in its place.
// The record has no capacity of its own: it grows as directories are made,
// apart from the directory cache's limit.
#pragma once

#include "paths/system_paths.h"
#include "platform/platform.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

struct made_directory {
    const wchar_t* path;              // as passed to CreateDirectoryW
    bool identified;                  // false when it could not be opened right after making it
    platform::DWORD volume_serial;
    platform::DWORD index_high;
    platform::DWORD index_low;
    // Open from when it was made until the deletion takes it, sharing no
    // delete: while it is open nobody can rename, move or delete the folder,
    // so nothing can take its place. Null once released, or when it could
    // not be opened.
    std::atomic<platform::HANDLE> hold;
    // Once the hold is released, the index alone no longer proves the folder
    // (FAT and exFAT give a folder moved in under a freed name the index of
    // the folder that had it): the creation time it had then, in 100 ns
    // units, must match too. Taken at the release, not when the folder was
    // made, since Wine reports the time of the last change in its place.
    std::atomic<std::uint64_t> released_creation_time;
    made_directory* next;             // the one made after it
};

// Records path, just made, with its identity when identify is true (the
// query costs over a millisecond under Wine; a directory that the deletion
// only ever reaches from a made directory above it needs none). Without
// memory for the record the directory is not recorded (and so is never
// deleted). Main thread only.
void record_made_directory(const wchar_t* path, bool identify);

// How many directories are recorded; a reader on another thread sees whole
// records, in the order they were made (a parent before what is inside it).
std::size_t made_directory_count();

// The first record, or null; follow next at most made_directory_count() - 1 times.
const made_directory* first_made_directory_record();

// Whether path, exactly as written (wcscmp), is a directory this run made.
bool is_made_directory(const wchar_t* path);

// Opens path (any form) without following a link in its last component, with
// access and share_mode; a directory is opened too. INVALID_HANDLE_VALUE when
// it cannot be opened. Every kind of sharing by default, delete too: the
// system's directory listing opens a directory without it, and would fail
// while a handle with DELETE access is open; a hold shares all but delete.
platform::HANDLE open_without_following(
    const wchar_t* path, platform::DWORD access,
    platform::DWORD share_mode = platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE | platform::FILE_SHARE_DELETE);

// The same for anything but a directory, which this open refuses (the
// system opens a directory only with backup semantics): a handle it gives
// is known to name no directory without asking the system.
platform::HANDLE open_non_directory_without_following(const wchar_t* path, platform::DWORD access);

// Whether the handle names the made directory: a directory, no link, and the
// identity recorded when it was made (volume, file index), with the creation
// time it had when its hold was released.
bool is_recorded_directory(platform::HANDLE opened, const made_directory& made);

// Closes the made directory's hold, once whichever thread asks; the deletion
// asks just before it removes the folder itself.
void release_made_directory_hold(const made_directory& made);

// Takes the creation time that a later deletion attempt matches from opened,
// a handle that is_recorded_directory has taken for the made directory:
// Wine reports the time of the last change in a folder, which the deletion
// of some of its entries moves on, and a retry would take the folder for
// another. Nothing while the hold is open.
void renew_released_creation_time(const made_directory& made, platform::HANDLE opened);

// Releases every hold: before the run's folder is moved into the cache's place.
void release_made_directory_holds();
