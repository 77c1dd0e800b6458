// The cached run's first start: the payload unpacked into a fresh sibling of
// the cache folder and moved into place.
#pragma once

#include "launcher/cache_names.h"

// Makes a fresh sibling of the cache folder (a lock file beside it tells
// other starts that it is in use) with the completion mark in it first,
// which tells later starts that it is the launcher's, unpacks the payload
// into it and moves it into the run's place in one rename. The sibling is
// this run's target directory: a stop or a failure while it is written
// deletes it as it deletes a fresh run's folder. Once every entry is
// written, nothing deletes it any more but the loss of the race for the
// cache's place, after which the winner's cache stands there. Returns the
// handle of the mark of the cache in place, opened for reading and sharing
// reading only, or INVALID_HANDLE_VALUE when a folder without it stands
// there. Every other failure ends the process.
platform::HANDLE unpack_into_place(const cached_run& run);
