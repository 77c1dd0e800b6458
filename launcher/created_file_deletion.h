// Deleting what this run created in the file system, and nothing else.
#pragma once

#include "platform/platform.h"

#include <cstdint>

// One attempt at deleting what this run created: the target folder, when the
// run made it, with everything in it, the application's own files included;
// in a target that existed, the files the run wrote and the folders it made
// there, with their contents; then each folder the run made above the
// target, when it is empty. A folder is deleted in only when it is the one
// the run made (its identity taken when it was made); a link is removed as a
// link and never entered. Nothing that existed before the run is touched.
// Returns true when nothing of it remains that could go; false when
// something could not be deleted yet (held open, a folder not yet empty), so
// that another attempt may succeed. May run on two threads at once.
bool delete_what_the_run_created();

// How many records of what the run created there are: written files, made
// directories. The records only grow, and each is complete before it counts,
// so a reader on another thread sees a whole prefix of them; a larger value
// after an attempt means that the main thread added one meanwhile.
std::uint64_t created_record_extent();

// Deletes the directory at path with everything in it, by the same walk, for
// a directory that is the launcher's own by its name but that this run did
// not make (a cache moved aside, the folder of a first start that ended
// before its rename); listed_attributes are what its parent's listing
// showed of it. Its identity is taken when it is opened without following a
// link, and the walk deletes only inside the directory of that identity; a
// link in its place goes as a link, and one that the listing showed as a
// link is never entered. True when nothing of it remains.
bool delete_listed_directory(const wchar_t* path, platform::DWORD listed_attributes);

// Deletes the file or link at path (a plain path) as itself, with the checks
// of the cleanup's walk: a directory there stays, and under Wine a Unix link
// to a file, which opens as that file, stays with what it points at. True
// when it is gone.
bool delete_file_as_itself(const wchar_t* path);

// Deletes the directory at path with everything in it, by the same walk, for
// a directory of a dead run that a sweep looked at through held: a handle of
// the directory, opened without following a link and sharing no deletion,
// so that nothing took its place since. The walk deletes only inside the
// directory of held's identity, and closes held just before the directory
// itself goes. last_file, a file at its top named last_name that the sweep
// holds open sharing nothing (the run's mark), goes just before that, and
// only once everything else has gone, so that what a failure leaves keeps
// it; keep_going is asked before each entry, and once it says no the walk
// ends at once and leaves the rest, last_file with it. When the directory
// stays after last_file went, restore_last_file(path) is called while the
// same directory is held again, to put it back. Takes both handles; true
// when nothing of the directory remains.
bool delete_held_directory(const wchar_t* path, platform::HANDLE held, platform::HANDLE last_file,
                           const wchar_t* last_name, bool (*keep_going)(), void (*restore_last_file)(const wchar_t*));
