// The launcher's entry operation and the role decision.
#pragma once

enum class launcher_role { parent, child };

// Runs the role of this instance and returns the exit code: the child's in
// the parent role, run_code's in the child role. Failures end the process
// from inside.
int launcher_main(int argument_count, wchar_t** argument_vector);

// The child role only when ZABRIK_ONEFILE_PARENT, in plain decimal digits,
// names a running process of the same executable file and
// ZABRIK_ONEFILE_START holds a start time; otherwise the parent role, after
// removing both variables when either is stale.
launcher_role decide_role();
