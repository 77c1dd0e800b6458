// The pool of the run's worker threads: their count, their start, and the
// count of those of the latest batch still running.
#include "payload/worker_threads.h"

#include "payload/payload_testing.h"
#include "platform/never_destroyed.h"

namespace {

never_destroyed<std::mutex> lock_storage;
never_destroyed<std::condition_variable> changed_storage;

// A worker's start before it has taken it; guarded by the lock, as are the
// counts below.
struct worker_slot {
    worker_routine routine;
    void* job;
    worker_start start;
};
worker_slot slots[max_worker_threads];

unsigned latest_batch = 0;
// Workers started that have not yet taken their slot: a new batch waits for
// them before it writes the slots again.
platform::DWORD workers_starting = 0;
// Workers of the latest batch that have not returned.
platform::DWORD workers_running = 0;
// The threads of the latest batch, kept open until wait_for_workers has seen
// them end: a thread that has returned from its work still runs (the
// system's detach of its libraries and its runtime's own end), and the
// process must not end under it.
platform::HANDLE batch_threads[max_worker_threads];
platform::DWORD batch_thread_count = 0;

// Closes the threads of the latest batch without waiting for them.
void close_batch_threads() {
    for (platform::DWORD i = 0; i < batch_thread_count; ++i) platform::CloseHandle(batch_threads[i]);
    batch_thread_count = 0;
}

platform::DWORD run_worker(void* parameter) {
    worker_slot taken;
    {
        std::lock_guard<std::mutex> guard(worker_lock());
        taken = *static_cast<worker_slot*>(parameter);
        --workers_starting;
        worker_changed().notify_all();
    }
    taken.routine(taken.start, taken.job);
    std::lock_guard<std::mutex> guard(worker_lock());
    if (taken.start.batch == latest_batch) --workers_running;
    worker_changed().notify_all();
    return 0;
}

}  // namespace

platform::DWORD worker_threads_wanted() {
    platform::DWORD processors = platform::GetActiveProcessorCount(platform::ALL_PROCESSOR_GROUPS);
    if (processors < 2) return 0;
    return processors < max_worker_threads ? processors : max_worker_threads;
}

std::mutex& worker_lock() { return lock_storage.value; }

std::condition_variable& worker_changed() { return changed_storage.value; }

platform::DWORD start_workers(platform::DWORD wanted, worker_routine routine, void* job, std::size_t stack_size) {
    if (wanted > max_worker_threads) wanted = max_worker_threads;
    std::unique_lock<std::mutex> guard(worker_lock());
    worker_changed().wait(guard, [] { return workers_starting == 0; });
    unsigned batch = ++latest_batch;
    workers_running = 0;
    close_batch_threads();
    platform::DWORD started = 0;
    for (; started < wanted; ++started) {
        slots[started] = {routine, job, {started, wanted, batch}};
        ++workers_starting;
        ++workers_running;
        guard.unlock();
        platform::HANDLE thread = platform::CreateThread(nullptr, stack_size, run_worker, &slots[started],
                                                         platform::STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        guard.lock();
        if (thread == nullptr) {
            --workers_starting;
            --workers_running;
            break;
        }
        batch_threads[batch_thread_count++] = thread;
    }
    return started;
}

bool is_current_batch(unsigned batch) { return batch == latest_batch; }

void wait_for_workers() {
    std::unique_lock<std::mutex> guard(worker_lock());
    worker_changed().wait(guard, [] { return workers_running == 0; });
    platform::HANDLE threads[max_worker_threads];
    platform::DWORD count = batch_thread_count;
    for (platform::DWORD i = 0; i < count; ++i) threads[i] = batch_threads[i];
    batch_thread_count = 0;
    guard.unlock();
    // Waited for outside the lock, which nothing of theirs needs any more.
    for (platform::DWORD i = 0; i < count; ++i) {
        platform::WaitForSingleObject(threads[i], platform::INFINITE);
        platform::CloseHandle(threads[i]);
    }
}

void reset_worker_threads() {
    std::lock_guard<std::mutex> guard(worker_lock());
    ++latest_batch;
    workers_starting = 0;
    workers_running = 0;
    // The handles went with the double's state they belonged to.
    batch_thread_count = 0;
}
