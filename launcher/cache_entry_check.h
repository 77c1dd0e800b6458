// The check of the cache's entries, and the repair of those that are not as
// the payload has them.
#pragma once

#include "launcher/cache_names.h"

// Checks that each entry of the payload is in the cache as a file of its
// (decoded) size, reading no contents, and writes anew each one that is not,
// moving it into place in one step. Entries are first looked at together,
// shared among worker threads when there are many; the walk that repairs
// follows only when one is missing. A repair that fails ends the process.
void make_cache_entries_whole(const cached_run& run);
