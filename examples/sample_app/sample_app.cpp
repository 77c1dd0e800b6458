// The sample application module: prints its arguments and the launcher's
// variables, uses an imported DLL and a plug-in loaded at run time, and
// returns the exit code given after --exit.
#include <windows.h>

#include <cstdio>
#include <cwchar>

extern "C" const char* greeting_text();

namespace {

using describe_function = const char* (*)();

// GetProcAddress gives every export as a FARPROC, INT_PTR (*)(). A function
// pointer converts to another function pointer type and back unchanged; the
// plug-in's export goes to its own type through void (*)(), which GCC's
// -Wcast-function-type takes as matching every function type, where a cast
// straight from FARPROC is one between unlike signatures.
using any_function = void (*)();

// The directory this module was loaded from, without its final backslash.
void own_directory(wchar_t* directory, DWORD capacity) {
    HMODULE self = nullptr;
    // The address of a function in this module finds the DLL's own handle, where a null module
    // name would give the executable's. The reference count stays as it was, so nothing has to be
    // released.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&own_directory), &self);
    DWORD length = GetModuleFileNameW(self, directory, capacity);
    while (length > 0 && directory[length - 1] != L'\\') --length;
    // For C:\app\m.dll the scan stops at length 7 and the terminator replaces the backslash at
    // index 6. A failed lookup or a path without a backslash leaves an empty string.
    directory[length > 0 ? length - 1 : 0] = 0;
}

void print_variable(const wchar_t* name) {
    wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    // A length of 0 covers an empty value as well as a missing variable. A length of 32768 or more
    // means that the value did not fit, so the buffer is not printed.
    std::printf("%ls = %ls\n", name, length == 0 || length >= 32768 ? L"(not set)" : value);
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int argument_count, wchar_t** argument_vector) {
    int exit_code = 0;
    std::printf("sample application: %d arguments\n", argument_count);
    for (int i = 0; i < argument_count; ++i) {
        std::printf("  argv[%d] = %ls\n", i, argument_vector[i]);
        if (std::wcscmp(argument_vector[i], L"--exit") == 0 && i + 1 < argument_count)
            exit_code = static_cast<int>(std::wcstol(argument_vector[i + 1], nullptr, 10));
    }
    print_variable(L"ZABRIK_ONEFILE_DIRECTORY");
    print_variable(L"ZABRIK_ORIGINAL_ARGV0");

    wchar_t directory[MAX_PATH * 4];
    own_directory(directory, MAX_PATH * 4);
    std::printf("running from %ls\n", directory);
    std::printf("imported: %s\n", greeting_text());

    wchar_t plugin_path[MAX_PATH * 4];
    std::swprintf(plugin_path, MAX_PATH * 4, L"%ls\\plugins\\shout_plugin.dll", directory);
    HMODULE plugin = LoadLibraryW(plugin_path);
    auto describe = plugin == nullptr ? nullptr
                                      : reinterpret_cast<describe_function>(
                                            reinterpret_cast<any_function>(GetProcAddress(plugin, "describe_plugin")));
    if (describe == nullptr) {
        std::printf("plug-in missing: %ls (error %lu)\n", plugin_path, GetLastError());
        std::fflush(stdout);
        return 1;
    }
    std::printf("plug-in: %s\n", describe());
    std::printf("exit code: %d\n", exit_code);
    std::fflush(stdout);
    return exit_code;
}
