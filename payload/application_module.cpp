// Loading the application module from the target directory and calling run_code.
#include "payload/application_module.h"

#include "diagnostics/diagnostics.h"
#include "diagnostics/error_dialog.h"
#include "payload/module_imports.h"
#include "payload/payload_testing.h"
#include "platform/platform.h"

#include <cstddef>

namespace {

// Room for the dialog's note of the DLLs that cannot be found.
constexpr std::size_t missing_imports_capacity = 4096;
wchar_t missing_imports[missing_imports_capacity];

}  // namespace

int start_application_module(const wchar_t* target_directory, const wchar_t* module_path, int argument_count,
                             wchar_t** argument_vector) {
    platform::AddDllDirectory(target_directory);
    // The module's own imports are searched first in its directory.
    platform::HMODULE module = platform::LoadLibraryExW(module_path, nullptr, platform::LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        platform::DWORD error = platform::GetLastError();
        // A module that is there but needs a DLL that is not: the dialog
        // names what is missing, the line stays as it is for scripts.
        missing_imports[0] = 0;
        if (error == platform::ERROR_MOD_NOT_FOUND && failure_dialog_is_due(platform::STD_ERROR_HANDLE))
            name_missing_imports(module_path, missing_imports, missing_imports_capacity);
        report_system_error(load_dll_message, error, missing_imports);
        platform::exit(failure_exit_status);
    }
    platform::FARPROC entry = platform::GetProcAddress(module, "run_code");
    if (entry == nullptr) fatal_error("Error, DLL entry point not found.");
    // The module is never unloaded: it runs until the process ends.
    return reinterpret_cast<run_code_function>(entry)(argument_count, argument_vector);
}

void reset_application_module() { missing_imports[0] = 0; }
