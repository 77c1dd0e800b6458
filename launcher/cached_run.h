// The cached run: the payload unpacked once into a cache folder named for
// its identity, checked and reused by later starts, the application run
// in-process from there, and the caches of other payloads of the product
// removed once no run uses them.
#pragma once

// The parent role of an executable built with --cache, in one process:
//   - removes what the neighbours of the cache folder hold that no run uses:
//     siblings of a first start that was stopped or killed, and the caches
//     of the product that belong to other payload identities;
//   - a cache with its completion mark is opened (the mark held open for the
//     life of the process, so that no other run removes it), each entry is
//     checked for being there with its size, and a missing or changed file is
//     written anew and moved into place;
//   - without one, the payload goes into a fresh sibling folder (a lock file
//     beside it tells other starts that it is in use), gets its completion
//     mark and is moved into place in one rename; a start that loses the race
//     deletes its sibling and takes the winner's cache;
//   - the application module is loaded from the cache and run_code's result
//     returned. A folder at the cache's place without the mark is no cache:
//     nothing is written into it, and the run ends with status 2.
// The environment protocol stays the application's: ZABRIK_ONEFILE_PARENT
// names this process, ZABRIK_ONEFILE_START the start time, with
// ZABRIK_ONEFILE_DIRECTORY and ZABRIK_ORIGINAL_ARGV0 as in the fresh run.
// cache_template is the directory template of the build settings.
int run_cached_role(const wchar_t* cache_template, int argument_count, wchar_t** argument_vector);
