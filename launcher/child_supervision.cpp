// Child supervision, the cleanup of the target directory and the stopping of
// a run: the one place that decides when the child ends and what is deleted.
//
// The child's process handle is shared between the main thread and the
// console handler's threads. The scheme that keeps it safe:
//   - The main thread owns the handle. It alone closes it, exactly once,
//     after its own wait and exit-code fetch, so no thread closes the handle
//     that the main thread is waiting on or reading through.
//   - A cleanup on another thread borrows the handle under child_process_lock:
//     it takes the published value and raises child_process_borrowers, waits
//     for the child for up to 5000 ms and terminates it if need be, then gives
//     the handle back. It never closes it.
//   - Before closing, the main thread unpublishes the handle (child_process
//     becomes null, so later cleanups skip the child) and waits until no
//     borrower remains. A handle is therefore never used after it is closed.
// The lock is held only for these few assignments; nobody waits on the child
// while holding it. The job that holds the child and what it starts travels
// with the child's handle: published, borrowed and closed together.
#include "launcher/child_supervision.h"

#include "diagnostics/bounded_text.h"
#include "diagnostics/diagnostics.h"
#include "launcher/child_command_line.h"
#include "launcher/created_file_deletion.h"
#include "launcher/dead_run_sweep.h"
#include "launcher/launcher_testing.h"
#include "launcher/run_mark.h"
#include "launcher/run_stop.h"
#include "launcher/session_end.h"
#include "launcher/splash_screen.h"
#include "platform/never_destroyed.h"
#include "settings/build_settings.h"

#include <condition_variable>
#include <mutex>

namespace {

// What the cleanup gives a running child before it terminates it: after
// Ctrl+C or Ctrl+Break, and on the main thread's own path.
constexpr platform::DWORD child_grace_milliseconds = 5000;

// After close, log-off and shut-down, and at the end of the session, the
// system ends the launcher about five seconds after the event; the deletion
// needs the rest of that time.
constexpr platform::DWORD short_child_grace_milliseconds = 1000;

// The exit code that the cleanup gives a child it terminates: the one of a
// process ended by Ctrl+C, never success.
constexpr platform::UINT terminated_child_exit_code = platform::STATUS_CONTROL_C_EXIT;

// The exit code when the child's own cannot be fetched.
constexpr platform::DWORD unknown_child_exit_code = 1;

// One delete attempt, then up to this many repeats, each after a pause.
constexpr int delete_repeats = 20;
constexpr platform::DWORD delete_pause_milliseconds = 100;

// While a stop waits for what the child's job still runs, it looks this often.
constexpr platform::DWORD job_poll_milliseconds = 50;

never_destroyed<std::mutex> child_process_lock_storage;
std::mutex& child_process_lock = child_process_lock_storage.value;
never_destroyed<std::condition_variable> child_process_returned_storage;
std::condition_variable& child_process_returned = child_process_returned_storage.value;
platform::HANDLE child_process = nullptr;  // guarded by child_process_lock
platform::HANDLE child_job = nullptr;      // guarded by child_process_lock; null when the child is in none
int child_process_borrowers = 0;           // guarded by child_process_lock

platform::HANDLE borrow_child_process(platform::HANDLE* job) {
    std::lock_guard<std::mutex> guard(child_process_lock);
    if (child_process != nullptr) ++child_process_borrowers;
    *job = child_process != nullptr ? child_job : nullptr;
    return child_process;
}

void return_child_process() {
    std::lock_guard<std::mutex> guard(child_process_lock);
    --child_process_borrowers;
    child_process_returned.notify_all();
}

void publish_child_process(platform::HANDLE process, platform::HANDLE job) {
    std::lock_guard<std::mutex> guard(child_process_lock);
    child_process = process;
    child_job = job;
}

void unpublish_and_close_child_process(platform::HANDLE process) {
    platform::HANDLE job = nullptr;
    {
        std::unique_lock<std::mutex> guard(child_process_lock);
        child_process = nullptr;
        job = child_job;
        child_job = nullptr;
        child_process_returned.wait(guard, [] { return child_process_borrowers == 0; });
    }
    // The job ends nothing when closed: what the application left running stays.
    if (job != nullptr) platform::CloseHandle(job);
    platform::CloseHandle(process);
}

// A job of the launcher's holding the suspended child, so that a stop
// reaches what the child starts; processes in it may start others outside
// it (CREATE_BREAKAWAY_FROM_JOB). Null when there is none: a launcher in a
// job that allows no job inside it (before Windows 8) runs on without.
platform::HANDLE place_in_job(platform::HANDLE process) {
    platform::HANDLE job = platform::CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    platform::JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = platform::JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (platform::SetInformationJobObject(job, platform::JobObjectExtendedLimitInformation, &limits, sizeof limits) ==
            0 ||
        platform::AssignProcessToJobObject(job, process) == 0) {
        platform::CloseHandle(job);
        return nullptr;
    }
    return job;
}

std::uint64_t now_in_milliseconds() {
    platform::FILETIME now;
    platform::GetSystemTimeAsFileTime(&now);
    return ((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) / 10000;
}

// Waits until no process of the job runs, or the clock passes deadline.
void wait_for_job_to_empty(platform::HANDLE job, std::uint64_t deadline) {
    for (;;) {
        platform::JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        if (platform::QueryInformationJobObject(job, platform::JobObjectBasicAccountingInformation, &accounting,
                                                sizeof accounting, nullptr) == 0 ||
            accounting.ActiveProcesses == 0 || now_in_milliseconds() >= deadline)
            return;
        platform::Sleep(job_poll_milliseconds);
    }
}

// One attempt at the deletion. It counts as complete only if no record came
// in while it ran: a stop whose wait for the main thread ran out deletes
// while that thread finishes its last step, which may make a directory or
// file that the attempt had already passed.
bool delete_everything_recorded() {
    std::uint64_t extent = created_record_extent();
    bool complete = delete_what_the_run_created();
    return complete && created_record_extent() == extent;
}

}  // namespace

platform::HANDLE current_child_process() {
    std::lock_guard<std::mutex> guard(child_process_lock);
    return child_process;
}

platform::DWORD run_child_and_wait(child_launch& launch) {
    platform::STARTUPINFOW startup{};
    startup.dwFlags = platform::STARTF_USESTDHANDLES;
    startup.hStdInput = platform::GetStdHandle(platform::STD_INPUT_HANDLE);
    startup.hStdOutput = platform::GetStdHandle(platform::STD_OUTPUT_HANDLE);
    startup.hStdError = platform::GetStdHandle(platform::STD_ERROR_HANDLE);
    startup.cb = sizeof startup;
    platform::PROCESS_INFORMATION started{};
    begin_child_start();
    // Suspended until it is in the job and past the last stop point: a stop
    // that comes meanwhile ends a child that never ran.
    if (platform::CreateProcessW(launch.child_image_path, launch.child_command_line, nullptr, nullptr, platform::TRUE,
                                 platform::NORMAL_PRIORITY_CLASS | platform::CREATE_SUSPENDED, nullptr, nullptr,
                                 &startup, &started) == 0) {
        platform::DWORD error = platform::GetLastError();
        clean_up_before_report(nullptr);
        report_system_error(child_start_message, error);
        platform::exit(failure_exit_status);
    }
    platform::DWORD exit_code = 0;
    publish_child_process(started.hProcess, place_in_job(started.hProcess));
    splash_application_started(started.dwProcessId);
    platform::DWORD resume_error = platform::ERROR_SUCCESS;
    if (!end_child_start(started.hThread, &resume_error)) {
        platform::TerminateProcess(started.hProcess, terminated_child_exit_code);
        if (resume_error != platform::ERROR_SUCCESS) {
            platform::CloseHandle(started.hThread);
            unpublish_and_close_child_process(started.hProcess);
            clean_up_before_report(nullptr);
            report_system_error(child_start_message, resume_error);
            platform::exit(failure_exit_status);
        }
    }
    platform::CloseHandle(started.hThread);
    sweep_dead_runs(directory_template, started.hProcess);

    // A wait that fails tells nothing of the child, which may still run: its
    // exit code would be STILL_ACTIVE, no result of the application's. The
    // run fails then, ending the child first as a stop does.
    if (platform::WaitForSingleObject(started.hProcess, platform::INFINITE) != platform::WAIT_OBJECT_0) {
        platform::DWORD error = platform::GetLastError();
        clean_up_before_report(nullptr);
        unpublish_and_close_child_process(started.hProcess);
        report_system_error("Error, couldn't wait for child", error);
        platform::exit(failure_exit_status);
    }
    if (platform::GetExitCodeProcess(started.hProcess, &exit_code) == 0) exit_code = unknown_child_exit_code;

    unpublish_and_close_child_process(started.hProcess);
    return exit_code;
}

void end_running_child(platform::DWORD grace_milliseconds) {
    platform::HANDLE job = nullptr;
    platform::HANDLE process = borrow_child_process(&job);
    if (process == nullptr) return;
    std::uint64_t deadline = now_in_milliseconds() + grace_milliseconds;
    bool ended = platform::WaitForSingleObject(process, grace_milliseconds) == platform::WAIT_OBJECT_0;
    if (job != nullptr) {
        if (ended) wait_for_job_to_empty(job, deadline);
        platform::TerminateJobObject(job, terminated_child_exit_code);
    }
    if (!ended) platform::TerminateProcess(process, terminated_child_exit_code);
    return_child_process();
}

void cleanup_target_directory() {
    end_running_child(child_grace_milliseconds);
    // The run's own mark would keep its folder from going.
    release_run_mark();
    if (!cleanup_is_armed()) return;
    delete_everything_recorded_with_repeats();
}

bool delete_everything_recorded_with_repeats() {
    bool deleted = delete_everything_recorded();
    for (int repeat = 0; repeat < delete_repeats && !deleted; ++repeat) {
        platform::Sleep(delete_pause_milliseconds);
        deleted = delete_everything_recorded();
    }
    return deleted;
}

bool stop_run(platform::DWORD grace_milliseconds) {
    bool stopped = stop_main_thread();
    end_running_child(grace_milliseconds);
    cleanup_target_directory();
    return stopped;
}

void end_stopped_process() { platform::ExitProcess(platform::STATUS_CONTROL_C_EXIT); }

void stop_run_at_session_end() {
    if (stop_run(short_child_grace_milliseconds)) end_stopped_process();
}

void clean_up_before_report(platform::HANDLE open_file) {
    if (open_file != nullptr) platform::CloseHandle(open_file);
    finish_run();
    cleanup_target_directory();
    if (parent_watches_session_end()) wait_for_session_end_watch();
}

const unpack_stop_points parent_unpack_stop_points = {reach_stop_point, clean_up_before_report, hand_over_file,
                                                     end_handed_file, reach_handed_file_stop_point, stop_was_requested};

platform::BOOL console_control_handler(platform::DWORD control_type) {
    switch (control_type) {
        case platform::CTRL_C_EVENT:
        case platform::CTRL_BREAK_EVENT:
            if (stop_run(child_grace_milliseconds)) end_stopped_process();
            break;
        case platform::CTRL_CLOSE_EVENT:
        case platform::CTRL_LOGOFF_EVENT:
        case platform::CTRL_SHUTDOWN_EVENT:
            if (stop_run(short_child_grace_milliseconds)) end_stopped_process();
            break;
        default:
            break;
    }
    return platform::FALSE;
}

void reset_child_supervision() {
    std::lock_guard<std::mutex> guard(child_process_lock);
    child_process = nullptr;
    child_job = nullptr;
    child_process_borrowers = 0;
}
