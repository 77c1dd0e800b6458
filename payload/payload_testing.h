// For the host tests only: each payload/ unit's process-wide state back to
// the state at process start, defined beside that state. Product code never
// includes this header.
#pragma once

void reset_payload_reader();

void reset_extract_payload();

void reset_worker_threads();
