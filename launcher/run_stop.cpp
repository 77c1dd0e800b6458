// The stop handshake between the main thread and the threads that stop a
// run. The main thread's phase says whether it may be about to write: a stop
// waits while it is writing or starting the child, or while a file it handed
// to an unpacking thread is open, and goes on once it has parked at a stop
// point, is supervising the child or has finished. Changes
// of phase and the stop request are made under run_stop_lock; the stop
// request is also kept in an atomic flag, so that the stop points on the
// unpacking path cost one load while no stop is asked for.
#include "launcher/run_stop.h"

#include "launcher/launcher_testing.h"
#include "payload/worker_threads.h"
#include "platform/never_destroyed.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

enum class main_phase {
    preparing,       // nothing written yet
    writing,         // may create or write at any moment until its next stop point
    starting_child,  // in the child's start
    supervising,     // the child runs; nothing is written
    parked,          // stopped at a stop point for good
    finished,        // past its last write: deleting, reporting or ending
};

never_destroyed<std::mutex> run_stop_lock_storage;
std::mutex& run_stop_lock = run_stop_lock_storage.value;
never_destroyed<std::condition_variable> main_phase_changed_storage;
std::condition_variable& main_phase_changed = main_phase_changed_storage.value;
main_phase phase = main_phase::preparing;  // guarded by run_stop_lock
int handed_files = 0;                      // handed to unpacking threads and not yet closed; guarded by run_stop_lock
std::atomic<bool> stop_requested{false};   // set under run_stop_lock, never cleared
// Set with the writing phase, under run_stop_lock; atomic because the
// stopping thread reads it after its bounded wait.
std::atomic<bool> cleanup_armed{false};

// Resting, and holding no file through an unpacking thread.
bool main_thread_rests() {
    return phase != main_phase::writing && phase != main_phase::starting_child && handed_files == 0;
}

void enter_phase(main_phase next) {
    std::lock_guard<std::mutex> guard(run_stop_lock);
    phase = next;
    main_phase_changed.notify_all();
}

// The process ends from the thread that stopped the run; this one waits for
// it, once the worker threads, which end at their next stop point, have
// ended: the process is not ended under one of them.
[[noreturn]] void park_main_thread() {
    wait_for_workers();
    enter_phase(main_phase::parked);
    for (;;) platform::Sleep(platform::INFINITE);
}

// Moves to next unless a stop has been asked for; then parks.
void enter_phase_unless_stopped(main_phase next) {
    {
        std::lock_guard<std::mutex> guard(run_stop_lock);
        if (!stop_requested) {
            phase = next;
            main_phase_changed.notify_all();
            return;
        }
    }
    park_main_thread();
}

}  // namespace

void begin_writing() {
    {
        std::lock_guard<std::mutex> guard(run_stop_lock);
        if (!stop_requested) {
            phase = main_phase::writing;
            cleanup_armed = true;
            return;
        }
    }
    park_main_thread();
}

bool cleanup_is_armed() { return cleanup_armed.load(); }

void reach_stop_point(platform::HANDLE open_file) {
    if (!stop_requested.load(std::memory_order_acquire)) return;
    // The file is closed before the stop goes on, so that it can be deleted.
    if (open_file != nullptr) platform::CloseHandle(open_file);
    park_main_thread();
}

bool hand_over_file() {
    std::lock_guard<std::mutex> guard(run_stop_lock);
    if (stop_requested) return false;
    ++handed_files;
    return true;
}

void end_handed_file() {
    std::lock_guard<std::mutex> guard(run_stop_lock);
    --handed_files;
    main_phase_changed.notify_all();
}

bool reach_handed_file_stop_point(platform::HANDLE open_file) {
    if (!stop_requested.load(std::memory_order_acquire)) return true;
    // Closed before the stop goes on, so that the file can be deleted.
    platform::CloseHandle(open_file);
    end_handed_file();
    return false;
}

void begin_child_start() { enter_phase_unless_stopped(main_phase::starting_child); }

bool end_child_start(platform::HANDLE suspended_thread, platform::DWORD* resume_error) {
    std::lock_guard<std::mutex> guard(run_stop_lock);
    // Resumed under the lock, so that no stop falls between the test and the resumption.
    bool resumed = !stop_requested && platform::ResumeThread(suspended_thread) != 0xFFFFFFFFu;
    if (!resumed && !stop_requested) *resume_error = platform::GetLastError();
    phase = main_phase::supervising;
    main_phase_changed.notify_all();
    return resumed;
}

void finish_run() { enter_phase_unless_stopped(main_phase::finished); }

void keep_written_files() {
    {
        std::lock_guard<std::mutex> guard(run_stop_lock);
        if (!stop_requested) {
            phase = main_phase::finished;
            cleanup_armed = false;
            main_phase_changed.notify_all();
            return;
        }
    }
    park_main_thread();
}

bool stop_main_thread() {
    bool stopped = false;
    {
        std::unique_lock<std::mutex> guard(run_stop_lock);
        stopped = phase != main_phase::finished;
        stop_requested = true;
        // Bounded: a main thread held up inside one write must not keep the
        // deletion from running; it parks at its next stop point.
        main_phase_changed.wait_for(guard, std::chrono::milliseconds(stop_point_wait_milliseconds), main_thread_rests);
    }
    return stopped;
}

bool stop_was_requested() { return stop_requested.load(std::memory_order_acquire); }

void reset_run_stop() {
    std::lock_guard<std::mutex> guard(run_stop_lock);
    phase = main_phase::preparing;
    handed_files = 0;
    stop_requested = false;
    cleanup_armed = false;
}

void arm_cleanup_for_testing(bool armed) { cleanup_armed = armed; }
