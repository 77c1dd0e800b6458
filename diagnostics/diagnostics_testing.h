// For the host tests only: each diagnostics/ unit's process-wide state back
// to the state at process start, defined beside that state. Product code
// never includes this header.
#pragma once

void reset_error_dialog();

// The dialog text being put together.
void reset_diagnostics();
