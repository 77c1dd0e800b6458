// Streaming the files of an application directory into the payload format.
#pragma once

#include "tools/payload/app_directory.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

// Told the bytes written so far and the payload's total, after each chunk.
using packing_progress = std::function<void(std::uint64_t written, std::uint64_t total)>;

// The payload's size in bytes for these files.
std::uint64_t packed_size(const std::vector<payload_file>& files);

// Writes the payload of files to out, reading each file in chunks, so memory
// use does not grow with the payload. Throws tool_error when a file cannot be
// read, when its size differs from the one collected, or when out fails.
void pack_payload(const std::vector<payload_file>& files, std::ostream& out, const packing_progress& progress);
