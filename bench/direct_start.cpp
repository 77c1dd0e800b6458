// What a user would run without the launcher: a small program that loads the
// application module from an already unpacked directory the way the
// launcher's child does (the directory added to the DLL search path, the
// module loaded with LOAD_WITH_ALTERED_SEARCH_PATH) and returns run_code's
// result.
//
//   direct_start DIRECTORY\MODULE.dll [ARGUMENTS...]
#include <windows.h>

#include <cwchar>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    if (__argc < 2) return 10;
    wchar_t directory[4096];
    std::wcsncpy(directory, __wargv[1], 4095);
    directory[4095] = 0;
    wchar_t* last_backslash = std::wcsrchr(directory, L'\\');
    if (last_backslash != nullptr) *last_backslash = 0;
    AddDllDirectory(directory);
    HMODULE module = LoadLibraryExW(__wargv[1], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) return 11;
    using run_code_function = int (*)(int, wchar_t**);
    auto run_code = reinterpret_cast<run_code_function>(reinterpret_cast<void*>(GetProcAddress(module, "run_code")));
    if (run_code == nullptr) return 12;
    return run_code(__argc - 1, __wargv + 1);
}
