// The launcher's entry operation, the role decision, and the process-wide
// state that the main thread fills and the console handler reads.
#pragma once

#include <atomic>
#include <cstddef>

enum class launcher_role { parent, child };

// Room for the expanded directory template, terminator included.
constexpr std::size_t target_directory_capacity = 4096;

// The target directory: complete before the console handler is registered,
// never written again.
extern wchar_t target_directory[target_directory_capacity];

// True once the payload header has been accepted, just before the first
// file is written; it changes only once. Atomic because the console
// handler's thread reads it while the main thread may set it.
extern std::atomic<bool> cleanup_armed;

// Runs the role of this instance and returns the exit code: the child's in
// the parent role, run_code's in the child role. Failures end the process
// from inside.
int launcher_main(int argument_count, wchar_t** argument_vector);

// The child role only when ZABRIK_ONEFILE_PARENT, in plain decimal digits,
// names a running process of the same executable file and
// ZABRIK_ONEFILE_START holds a start time; otherwise the parent role, after
// removing both variables when either is stale.
launcher_role decide_role();
