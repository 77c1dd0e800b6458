// The target directory: the build's directory template, expanded once at the
// start of either role (launcher/run_start), below which the payload is unpacked.
#pragma once

#include <cstddef>

// Room for the expanded directory template, terminator included.
constexpr std::size_t target_directory_capacity = 4096;

// The target directory: complete before the console handler is registered,
// never written again.
extern wchar_t target_directory[target_directory_capacity];
