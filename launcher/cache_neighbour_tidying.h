// The tidying of the cache folder's neighbours in its parent folder.
#pragma once

#include "launcher/cache_names.h"

// Lists the cache folder's parent once and removes what no run uses: the
// siblings of first starts that ended before their rename (once their lock
// is gone), lock files left alone, and the caches of other payload
// identities of the product that no run holds and no process runs from.
// What bears no neighbour's name, or more than a start handles, stays.
void tidy_cache_neighbours(const cached_run& run);
