// The tidying of the cache folder's neighbours in its parent folder.
#pragma once

#include "launcher/cache_names.h"

// Lists the cache folder's parent once and removes what no run uses and the
// marks show to be this application's: the siblings of first starts that
// ended before their rename (once their lock is gone), empty lock files left
// alone, and the caches of other payload identities (also moved aside, or
// in their second place) that no run holds and no process runs from. What
// bears no neighbour's name or no mark of this application, or more than a
// start handles, stays.
void tidy_cache_neighbours(const cached_run& run);
