// Starting the child, waiting for it, and deleting the target directory
// afterwards or when a console event arrives.
#pragma once

#include "platform/platform.h"

// Starts the launcher's own executable with child_command_line, waits for it
// without a time limit and returns its exit code (1 when it cannot be
// fetched). A failed start reports and ends the process with 2.
platform::DWORD run_child_and_wait();

// Gives a running child 5000 ms, terminates it otherwise, then deletes what
// this run created if anything may have been written: one attempt and up to
// 20 more, 100 ms apart, while some of it is still there. Reports nothing.
void cleanup_target_directory();

// The console control handler of the parent role: cleans up for Ctrl+C,
// Ctrl+Break, close, log-off and shut-down, and always returns FALSE so that
// the system's default handling ends the launcher.
platform::BOOL console_control_handler(platform::DWORD control_type);

// The running child's process handle, or null; for inspection by tests.
platform::HANDLE current_child_process();
