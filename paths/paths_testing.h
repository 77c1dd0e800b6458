// For the host tests only: each paths/ unit's process-wide state back to
// the state at process start, defined beside that state. Product code never
// includes this header.
#pragma once

void reset_target_directory();

// Forgets the directory cache and the first made directory; the cache's
// entries belong to the platform's heap, which the test double releases.
void reset_directory_creation();

void reset_executable_path();
