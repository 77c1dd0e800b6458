// The one place that decides how a run ends: starting the child and waiting
// for it, ending a running child, deleting what the run created, and
// stopping the run on a console event, at the end of the session or on a
// failure, each through the stop handshake of launcher/run_stop.
#pragma once

#include "launcher/child_command_line.h"
#include "payload/payload_unpacking.h"
#include "platform/platform.h"

// Starts the launcher's own executable as the launch names it, with its
// command line, waits for it without a time limit and returns its exit code
// (1 when it cannot be fetched). A failed start reports and ends the process
// with 2.
platform::DWORD run_child_and_wait(child_launch& launch);

// Gives a running child grace_milliseconds to end and terminates it
// otherwise, with STATUS_CONTROL_C_EXIT; the processes in its job get the
// same time and are then terminated with it. The handle stays the main
// thread's. Once the child's handle is closed (a normal end) it does
// nothing, and processes that the application left running stay.
void end_running_child(platform::DWORD grace_milliseconds);

// Gives a running child 5000 ms, terminates it otherwise, then deletes what
// this run created if anything may have been written: one attempt and up to
// 20 more, 100 ms apart, while some of it is still there. Reports nothing.
void cleanup_target_directory();

// Deletes what this run created, whether or not the cleanup is armed: one
// attempt and up to 20 more, 100 ms apart, while some of it is still there
// (another process may hold a file of it for a moment). True when all went.
bool delete_everything_recorded_with_repeats();

// The console control handler of the parent role: stops the run for Ctrl+C
// and Ctrl+Break (the child gets 5000 ms), close, log-off and shut-down (the
// child gets 1000 ms), and then ends the process with STATUS_CONTROL_C_EXIT,
// the status of Windows' default handling (Wine's would be 0). When the main
// thread had already finished the run, and for other events, it returns
// FALSE, so that the next handler runs.
platform::BOOL console_control_handler(platform::DWORD control_type);

// Stops the run: waits for the main thread to rest, gives a running child
// grace_milliseconds and terminates it otherwise, then deletes the
// target directory. True when the run was stopped, false when the main
// thread had already finished it.
bool stop_run(platform::DWORD grace_milliseconds);

// Ends a stopped run's process with STATUS_CONTROL_C_EXIT, never 0.
[[noreturn]] void end_stopped_process();

// At the end of the session: stops the run (the child gets 1000 ms) and,
// when it was stopped, ends the process with STATUS_CONTROL_C_EXIT.
void stop_run_at_session_end();

// On a failure after writing began, before its report: closes open_file (if
// any) and deletes what the run wrote. Parks instead if a stop is under way.
void clean_up_before_report(platform::HANDLE open_file);

// The parent role's stop points for the unpacking: the handshake's, and the
// cleanup above before a failure's report.
extern const unpack_stop_points parent_unpack_stop_points;
