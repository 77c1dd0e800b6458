// Starting the child, waiting for it, and deleting the target directory
// afterwards or when a console event arrives.
#pragma once

#include "platform/platform.h"

// Starts the launcher's own executable with child_command_line, waits for it
// without a time limit and returns its exit code (1 when it cannot be
// fetched). A failed start reports and ends the process with 2.
platform::DWORD run_child_and_wait();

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

// The console control handler of the parent role: stops the run for Ctrl+C
// and Ctrl+Break (the child gets 5000 ms), close, log-off and shut-down (the
// child gets 1000 ms), and then ends the process with STATUS_CONTROL_C_EXIT,
// the status of Windows' default handling (Wine's would be 0). When the main
// thread had already finished the run, and for other events, it returns
// FALSE, so that the next handler runs.
platform::BOOL console_control_handler(platform::DWORD control_type);

// The running child's process handle, or null; for inspection by tests.
platform::HANDLE current_child_process();
