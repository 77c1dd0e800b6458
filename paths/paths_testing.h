// For the host tests only: each paths/ unit's process-wide state back to
// the state at process start, defined beside that state. Product code never
// includes this header.
#pragma once

void reset_target_directory();

// Forgets the cache of directories known to exist; its entries belong to
// the platform's heap, which the test double releases.
void reset_directory_creation();

// What that cache holds: its count of entries, the profile folder's entry 0
// included once a request has been made, and an entry's text (null for the
// profile folder's while it is not expanded).
int known_directory_count_for_testing();
const wchar_t* known_directory_for_testing(int index);

// Forgets the record of made directories, whose nodes belong to that heap too.
void reset_made_directories();

void reset_executable_path();
