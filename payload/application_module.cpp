// Loading the application module from the target directory and calling run_code.
#include "payload/application_module.h"

#include "diagnostics/diagnostics.h"
#include "platform/platform.h"

int start_application_module(const wchar_t* target_directory, const wchar_t* module_path, int argument_count,
                             wchar_t** argument_vector) {
    platform::AddDllDirectory(target_directory);
    // The module's own imports are searched first in its directory.
    platform::HMODULE module = platform::LoadLibraryExW(module_path, nullptr, platform::LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        report_system_error(load_dll_message, platform::GetLastError());
        platform::exit(failure_exit_status);
    }
    platform::FARPROC entry = platform::GetProcAddress(module, "run_code");
    if (entry == nullptr) fatal_error("Error, DLL entry point not found.");
    // The module is never unloaded: it runs until the process ends.
    return reinterpret_cast<run_code_function>(entry)(argument_count, argument_vector);
}
