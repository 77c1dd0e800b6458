// The target directory: the build's directory template, expanded once at the
// start of either role (launcher/run_start), below which the payload is
// unpacked. The console handler reads it, so it is process-wide.
#pragma once

#include <cstddef>

// Room for the expanded directory template, terminator included.
constexpr std::size_t target_directory_capacity = 4096;

// The target directory; empty until it is set.
const wchar_t* target_directory();

// Sets the target directory to a copy of path (cut to the capacity): once,
// before the console handler is registered, and never again in that run.
void set_target_directory(const wchar_t* path);
