// A test application module that records what it received on standard
// output, one fact a line, and then behaves as ZT_BEHAVIOUR says:
//   argc=N / arg HEX (argv[1] onwards; HEX is the UTF-16 code units, "-" for
//   an empty element) / directory=... / argv0=... / parent=... / module_dir=...
//   ZT_BEHAVIOUR: exit:N (default exit:0), crash, sleep:MS, ignore-ctrl-c:MS,
//   spawn-self (start the executable again and report its exit code),
//   hold:MS (have the program named by ZT_HOLDER hold held.txt of its own
//   directory open without sharing for MS milliseconds, then end),
//   hold:launcher (the same, until the launcher that runs it has ended).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "../process_start.h"

namespace {

void print_hex(const wchar_t* text) {
    if (*text == 0) {
        std::printf("-");
        return;
    }
    for (const wchar_t* p = text; *p != 0; ++p) std::printf("%04x", static_cast<unsigned>(*p));
}

void print_variable(const char* label, const wchar_t* name) {
    static wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    std::printf("%s=%ls\n", label, length == 0 || length >= 32768 ? L"(not set)" : value);
}

wchar_t module_directory[4096];

void print_module_directory() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&print_module_directory), &self);
    DWORD length = GetModuleFileNameW(self, module_directory, 4096);
    while (length > 0 && module_directory[length - 1] != L'\\') --length;
    module_directory[length > 0 ? length - 1 : 0] = 0;
    std::printf("module_dir=%ls\n", module_directory);
}

// Starts the holder on held.txt and waits until it has the file open. The
// holder inherits no handle, so that it keeps no standard stream open. It
// holds the file for the given milliseconds, or, for "launcher", until the
// launcher that runs this instance has ended.
int hold_a_file(const wchar_t* how_long) {
    wchar_t holder[4096];
    if (GetEnvironmentVariableW(L"ZT_HOLDER", holder, 4096) == 0) return 98;
    wchar_t until[64];
    if (std::wcscmp(how_long, L"launcher") == 0) {
        wchar_t parent[32];
        DWORD length = GetEnvironmentVariableW(L"ZABRIK_ONEFILE_PARENT", parent, 32);
        if (length == 0 || length >= 32) return 95;
        std::swprintf(until, 64, L"process:%ls", parent);
    } else {
        std::swprintf(until, 64, L"%ls", how_long);
    }
    wchar_t event_name[64];
    std::swprintf(event_name, 64, L"zt_holder_ready_%lu", GetCurrentProcessId());
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, event_name);
    wchar_t line[8700];
    std::swprintf(line, 8700, L"\"%ls\" hold \"%ls\\held.txt\" %ls %ls", holder, module_directory, until, event_name);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!start_process(holder, line, nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &startup, &started))
        return 97;
    // Either the holder has the file, or it ended without it.
    HANDLE awaited[2] = {ready, started.hProcess};
    if (WaitForMultipleObjects(2, awaited, FALSE, INFINITE) != WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(started.hProcess, &code);
        std::printf("the holder ended with %lu without holding the file\n", code);
        return 96;
    }
    std::printf("holding\n");
    std::fflush(stdout);
    return 0;
}

BOOL WINAPI ignore_console_event(DWORD) { return TRUE; }

int spawn_self() {
    wchar_t image[4096];
    GetModuleFileNameW(nullptr, image, 4096);
    wchar_t line[4200];
    std::swprintf(line, 4200, L"\"%ls\" nested", image);
    SetEnvironmentVariableW(L"ZT_BEHAVIOUR", L"exit:5");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    std::printf("spawning=%ls\n", image);
    std::fflush(stdout);
    if (!start_process(image, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) {
        std::printf("spawn failed %lu\n", GetLastError());
        return 1;
    }
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(started.hProcess, &code);
    std::printf("nested_exit=%lu\n", code);
    return 0;
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int argument_count, wchar_t** argument_vector) {
    std::printf("argc=%d\n", argument_count);
    for (int i = 1; i < argument_count; ++i) {
        std::printf("arg ");
        print_hex(argument_vector[i]);
        std::printf("\n");
    }
    print_variable("directory", L"ZABRIK_ONEFILE_DIRECTORY");
    print_variable("argv0", L"ZABRIK_ORIGINAL_ARGV0");
    print_variable("parent", L"ZABRIK_ONEFILE_PARENT");
    print_module_directory();

    wchar_t behaviour[256] = L"exit:0";
    GetEnvironmentVariableW(L"ZT_BEHAVIOUR", behaviour, 256);
    // Ready means ready for the event: the handler is in place first.
    if (std::wcsncmp(behaviour, L"ignore-ctrl-c:", 14) == 0) SetConsoleCtrlHandler(ignore_console_event, TRUE);
    std::printf("ready\n");
    std::fflush(stdout);

    if (std::wcsncmp(behaviour, L"exit:", 5) == 0) return static_cast<int>(std::wcstoul(behaviour + 5, nullptr, 10));
    if (std::wcscmp(behaviour, L"crash") == 0) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    if (std::wcsncmp(behaviour, L"sleep:", 6) == 0) {
        Sleep(static_cast<DWORD>(std::wcstoul(behaviour + 6, nullptr, 10)));
        return 0;
    }
    if (std::wcsncmp(behaviour, L"ignore-ctrl-c:", 14) == 0) {
        Sleep(static_cast<DWORD>(std::wcstoul(behaviour + 14, nullptr, 10)));
        return 0;
    }
    if (std::wcscmp(behaviour, L"spawn-self") == 0) return spawn_self();
    if (std::wcsncmp(behaviour, L"hold:", 5) == 0) return hold_a_file(behaviour + 5);
    return 99;
}
