// The worker threads of a run, one rule for all: the unpacking's threads and
// the cached start's shared look at its entries take their count and their
// start from here.
#pragma once

#include "platform/platform.h"

#include <cstddef>

// Each thread costs about 1 MiB of private memory under Wine (its stack and
// the system's own per-thread memory); four keep the parent below 8 MiB, and
// more bring little once the files' writing takes over.
constexpr platform::DWORD max_worker_threads = 4;

// How many workers the processors there are allow: one a processor, at most
// max_worker_threads, and none on one processor (or when the count cannot
// be had), where the main thread does the work alone.
platform::DWORD worker_threads_wanted();

// Starts a thread that runs work(parameter), its stack reserved at
// stack_size bytes (the image's default would commit megabytes under Wine),
// and lets go of its handle. False when it cannot be started.
bool start_worker_thread(platform::LPTHREAD_START_ROUTINE work, void* parameter, std::size_t stack_size);
