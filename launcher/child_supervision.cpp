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
// while holding it.
#include "launcher/child_supervision.h"

#include "diagnostics/bounded_text.h"
#include "diagnostics/diagnostics.h"
#include "launcher/child_command_line.h"
#include "launcher/created_file_deletion.h"
#include "launcher/launcher_testing.h"
#include "launcher/run_stop.h"
#include "launcher/session_end.h"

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

std::mutex child_process_lock;
std::condition_variable child_process_returned;
platform::HANDLE child_process = nullptr;  // guarded by child_process_lock
int child_process_borrowers = 0;           // guarded by child_process_lock

platform::HANDLE borrow_child_process() {
    std::lock_guard<std::mutex> guard(child_process_lock);
    if (child_process != nullptr) ++child_process_borrowers;
    return child_process;
}

void return_child_process() {
    std::lock_guard<std::mutex> guard(child_process_lock);
    --child_process_borrowers;
    child_process_returned.notify_all();
}

void publish_child_process(platform::HANDLE process) {
    std::lock_guard<std::mutex> guard(child_process_lock);
    child_process = process;
}

void unpublish_and_close_child_process(platform::HANDLE process) {
    {
        std::unique_lock<std::mutex> guard(child_process_lock);
        child_process = nullptr;
        child_process_returned.wait(guard, [] { return child_process_borrowers == 0; });
    }
    platform::CloseHandle(process);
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

platform::DWORD run_child_and_wait() {
    platform::STARTUPINFOW startup{};
    startup.dwFlags = platform::STARTF_USESTDHANDLES;
    startup.hStdInput = platform::GetStdHandle(platform::STD_INPUT_HANDLE);
    startup.hStdOutput = platform::GetStdHandle(platform::STD_OUTPUT_HANDLE);
    startup.hStdError = platform::GetStdHandle(platform::STD_ERROR_HANDLE);
    startup.cb = sizeof startup;
    platform::PROCESS_INFORMATION started{};
    begin_child_start();
    if (platform::CreateProcessW(child_image_path, child_command_line, nullptr, nullptr, platform::TRUE,
                                 platform::NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &started) == 0) {
        platform::DWORD error = platform::GetLastError();
        clean_up_before_report(nullptr);
        report_system_error("Error, couldn't launch child", error);
        platform::exit(failure_exit_status);
    }
    platform::CloseHandle(started.hThread);
    platform::DWORD exit_code = 0;
    publish_child_process(started.hProcess);
    end_child_start();

    platform::WaitForSingleObject(started.hProcess, platform::INFINITE);
    if (platform::GetExitCodeProcess(started.hProcess, &exit_code) == 0) exit_code = unknown_child_exit_code;

    unpublish_and_close_child_process(started.hProcess);
    return exit_code;
}

void end_running_child(platform::DWORD grace_milliseconds) {
    platform::HANDLE process = borrow_child_process();
    if (process == nullptr) return;
    if (platform::WaitForSingleObject(process, grace_milliseconds) != platform::WAIT_OBJECT_0)
        platform::TerminateProcess(process, terminated_child_exit_code);
    return_child_process();
}

void cleanup_target_directory() {
    end_running_child(child_grace_milliseconds);
    if (!cleanup_is_armed()) return;
    bool deleted = delete_everything_recorded();
    for (int repeat = 0; repeat < delete_repeats && !deleted; ++repeat) {
        platform::Sleep(delete_pause_milliseconds);
        deleted = delete_everything_recorded();
    }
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
    if (parent_watches_session_end) wait_for_session_end_watch();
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
