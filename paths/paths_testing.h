// For the host tests only: each paths/ unit's process-wide state back to
// the state at process start, defined beside that state. Product code never
// includes this header.
#pragma once

void reset_target_directory();

// Forgets the directory cache; its entries belong to the platform's heap,
// which the test double releases.
void reset_directory_creation();

// Forgets the record of made directories, whose nodes belong to that heap too.
void reset_made_directories();

void reset_executable_path();
