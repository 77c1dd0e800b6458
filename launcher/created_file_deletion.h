// Deleting what this run created in the file system, and nothing else.
#pragma once

#include <cstdint>

// One attempt at deleting, bottom-up, the files this run wrote (the payload's
// entries up to the count written) and each directory it made together with
// everything inside it, the application's own files included. A reparse
// point inside is removed as a link; what it points at is never entered. A
// folder that existed before the run, and every file in it the run did not
// write, stays. Returns true when nothing of it remains; false when something
// could not be deleted yet (held open, a directory not yet empty), so that
// another attempt may succeed. May run on two threads at once.
bool delete_what_the_run_created();

// How many records of what the run created there are: written files, made
// directories. The records only grow, and each is complete before it counts,
// so a reader on another thread sees a whole prefix of them; a larger value
// after an attempt means that the main thread added one meanwhile.
std::uint64_t created_record_extent();
