// The run's one pool of worker threads: the unpacking's threads and the
// cached start's shared look at its entries take their count, their start,
// their lock and the wait for their end from here.
#pragma once

#include "platform/platform.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

// Each thread costs about 1 MiB of private memory under Wine (its stack and
// the system's own per-thread memory); four keep the parent below 8 MiB, and
// more bring little once the files' writing takes over.
constexpr platform::DWORD max_worker_threads = 4;

// How many workers the processors there are allow: one a processor, at most
// max_worker_threads, and none on one processor (or when the count cannot
// be had), where the main thread does the work alone.
platform::DWORD worker_threads_wanted();

// What a worker is started with: its place among the workers of its batch
// (0 to count - 1, count the workers asked for), and the batch, one for each
// call of start_workers.
struct worker_start {
    platform::DWORD index;
    platform::DWORD count;
    unsigned batch;
};

// A worker's work: job is what start_workers was given.
using worker_routine = void (*)(const worker_start& start, void* job);

// The one lock of the pool, which the workers and the thread that hands them
// work share for what they share, and the signal of every change under it.
std::mutex& worker_lock();
std::condition_variable& worker_changed();

// Starts a batch of up to wanted workers (at most max_worker_threads), each
// running routine(its start, job), their stacks reserved at stack_size bytes
// (the image's default would commit megabytes under Wine); returns how many
// started, from index 0 up: those that did not are the caller's to do.
// Workers of an earlier batch still running are no longer counted.
platform::DWORD start_workers(platform::DWORD wanted, worker_routine routine, void* job, std::size_t stack_size);

// Under worker_lock: whether batch is the latest one started. A worker left
// over from an earlier batch (one whose caller stopped) takes nothing of a
// later one.
bool is_current_batch(unsigned batch);

// Waits until every worker of the latest batch has returned and its thread
// has ended (a thread still runs after its routine: the system detaches its
// libraries from it), so that the process may end without one under way.
void wait_for_workers();
