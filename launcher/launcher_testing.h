// For the host tests only: each launcher/ unit's process-wide state back to
// the state at process start, defined beside that state, and the hooks
// through which tests look at or set up what the product keeps to itself.
// Product code never includes this header.
#pragma once

#include "platform/platform.h"

void reset_child_command_line();

void reset_run_stop();

// Forgets the child's process and job handles (the double releases them).
void reset_child_supervision();

void reset_session_end();

// The repairs' decoder, as none has started.
void reset_cache_entry_check();

// The neighbour tidying's lists of neighbours, processes and modules.
void reset_cache_neighbour_tidying();

void reset_run_mark();

// Sets what begin_writing sets when the main thread begins writing, without
// entering its writing phase: a test's run that has "written" and may be
// cleaned up.
void arm_cleanup_for_testing(bool armed);

// The running child's process handle, or null.
platform::HANDLE current_child_process();

void reset_splash();

// The splash's start without its thread (false for a build without one),
// and one look of that thread, so that a test drives it on the double's
// clock; false once the splash has closed.
bool prepare_splash(const unsigned char* entries);
bool step_splash_for_testing();
