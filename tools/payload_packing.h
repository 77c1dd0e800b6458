// Streaming the files of an application directory into the payload format.
#pragma once

#include "tools/app_directory.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

// Told the bytes written so far and the payload's total, after each chunk.
using packing_progress = std::function<void(std::uint64_t written, std::uint64_t total)>;

// The payload's size in bytes for these files.
std::uint64_t packed_size(const std::vector<payload_file>& files);

// Appends the data of file (file.size bytes, from file.source) to out, with
// advanced(n) after each part of n bytes, in memory that does not grow with
// the file. Throws tool_error when the file cannot be opened or read, holds
// fewer or more bytes than file.size, or out fails.
using data_copier = std::function<void(const payload_file& file, std::ostream& out,
                                       const std::function<void(std::uint64_t)>& advanced)>;

// The copier of every output: reads the file in chunks and writes them to out.
void copy_through_buffer(const payload_file& file, std::ostream& out,
                         const std::function<void(std::uint64_t)>& advanced);

// The refusals of a copier, the same for every output.
[[noreturn]] void refuse_unreadable_file(const payload_file& file, const char* what, int error);
[[noreturn]] void refuse_changed_file(const payload_file& file, bool shorter);

// Writes the payload of files to out, each file's data through copy, so
// memory use does not grow with the payload. Throws tool_error when a file
// cannot be read, when its size differs from the one collected, or when out
// fails.
void pack_payload(const std::vector<payload_file>& files, std::ostream& out, const packing_progress& progress,
                  const data_copier& copy = copy_through_buffer);
