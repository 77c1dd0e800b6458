// For the host tests only: each payload/ unit's process-wide state back to
// the state at process start, defined beside that state. Product code never
// includes this header.
#pragma once

#include <cstdint>

void reset_payload_reader();

// The note of a failed load's missing DLLs, and the search that finds them.
void reset_application_module();
void reset_module_imports();

void reset_payload_unpacking();

// Sets the count of entries whose file the run has created, as the unpacking
// raises it: a test's run that stopped partway.
void set_written_entry_count_for_testing(std::uint64_t count);

void reset_worker_threads();
void reset_written_file_records();
