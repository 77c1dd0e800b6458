// The launcher's entry operation and the role decision.
#pragma once

enum class launcher_role { parent, child };

// Runs the role of this instance and returns the exit code: the child's in
// the parent role, run_code's in the child role. Failures end the process
// from inside.
int launcher_main(int argument_count, wchar_t** argument_vector);

// The child role only when ZABRIK_ONEFILE_PARENT names a running process of
// the same executable file; otherwise the parent role, after removing an
// inherited non-empty ZABRIK_ONEFILE_PARENT and ZABRIK_ONEFILE_START.
launcher_role decide_role();
