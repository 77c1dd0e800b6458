// Starting the application module in-process in the child role.
#pragma once

// The module's entry, found by name.
using run_code_function = int (*)(int argument_count, wchar_t** argument_vector);

// Loads the module at module_path, with the target directory added to the
// search path of its imports, and returns run_code's result for the
// given arguments; a failed load or a missing entry ends the process with 2.
int start_application_module(const wchar_t* target_directory, const wchar_t* module_path, int argument_count,
                             wchar_t** argument_vector);
