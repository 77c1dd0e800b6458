// The gate of a product's caches: a file beside them that one start at a
// time holds, while it opens a cache's mark, moves a first start's sibling
// into place or decides that another payload's cache is unused and moves it
// aside. Under it, "no run holds the mark" stays true until the move.
#pragma once

#include "launcher/cache_names.h"

// Takes the gate of the caches beside run's cache folder and returns its
// handle: a file made new and gone with its last handle, however the process
// ends. Waits while another start holds it, at most gate_wait_limit_ms;
// INVALID_HANDLE_VALUE when it could not be had (the folder is not there, or
// a file of that name stays), and the caller goes on without it.
platform::HANDLE take_cache_gate(const cached_run& run);

// Lets the next start through; none is a no-op.
void release_cache_gate(platform::HANDLE gate);

// The longest wait for the gate, in milliseconds: a holder keeps it for a
// few file calls, never while it unpacks or deletes.
constexpr platform::DWORD gate_wait_limit_ms = 5000;
