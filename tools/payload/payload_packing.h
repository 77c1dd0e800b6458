// Streaming the files of an application directory into the payload format,
// stored or compressed.
#pragma once

#include "tools/payload/app_directory.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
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

// The files of a payload in the compressed form, each entry's data already
// deflated into spill files, so that the payload's size is known before it
// is written.
struct compressed_payload {
    struct entry {
        std::uint64_t stored_size = 0;  // the deflate stream's, or the file's size when it did not shrink
        std::uint32_t checksum = 0;     // CRC-32 of the file's bytes
        std::size_t spill = 0;          // which spill file holds the stream
        std::uint64_t spill_offset = 0;
    };
    std::vector<payload_file> files;
    std::vector<entry> entries;                      // one per file
    std::vector<std::filesystem::path> spill_files;  // one per worker
};

// Deflates every file on worker_count threads (0: one per processor, at
// most one per file), each file on its own, into spill files in
// spill_directory (which must exist; the files stay there). progress is told
// the bytes read so far and their total, from one thread at a time. The
// result is the same whatever the thread count. Throws what pack_payload
// throws for an unreadable or changing file, and tool_error when a spill
// file cannot be written.
compressed_payload compress_payload_files(const std::vector<payload_file>& files,
                                          const std::filesystem::path& spill_directory,
                                          const packing_progress& progress, unsigned worker_count = 0);

// The compressed payload's size in bytes.
std::uint64_t packed_size(const compressed_payload& payload);

// Writes the compressed payload to out: the spill files' streams in the
// payload's order, and files that deflate did not shrink from their source
// again (checked against their size and checksum). Throws tool_error when a
// spill or source cannot be read or a source has changed, or when out fails.
void pack_payload(const compressed_payload& payload, std::ostream& out);
