// Starts the module named by its first argument through the launcher's own
// start_application_module, with its whole argument vector:
//   module_start_probe MODULE.dll [ARGUMENTS...]
#include "payload/application_module.h"

#include <cwchar>

int wmain(int argument_count, wchar_t** argument_vector) {
    static wchar_t directory[4096];
    std::wcscpy(directory, argument_vector[1]);
    wchar_t* last_backslash = std::wcsrchr(directory, L'\\');
    if (last_backslash != nullptr) *last_backslash = 0;
    return start_application_module(directory, argument_vector[1], argument_count, argument_vector);
}
