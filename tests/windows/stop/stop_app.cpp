// The application module of the stop tests. It first leaves a marker file
// (ZT_MARKER names it, when set), so that a test can tell that a child ran,
// prints module_dir=... and ready, then behaves as ZT_BEHAVIOUR says:
//   exit:N            end with N
//   sleep:MS          sleep, then end with 0
//   ignore-ctrl-c:MS  the same, surviving console events
//   start-independent start an independent run of the own executable, with
//                     ZABRIK_ONEFILE_PARENT and ZABRIK_ONEFILE_START removed
//                     from the environment it passes, print
//                     second_launcher=PID of it, and end at once
//   start-runtime:MS  start runtime.exe from the own folder, print
//                     runtime_pid=N, then sleep, surviving console events
//                     (so that the stop, not the event, ends it)
//   second            (the independent run) wait until the first run's
//                     parent (ZT_FIRST_PARENT) has ended, then print
//                     survived=1 when the own module is still there
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "../process_start.h"

namespace {

wchar_t module_path[4096];

BOOL WINAPI ignore_console_event(DWORD) { return TRUE; }

void leave_marker() {
    wchar_t marker[4096];
    if (GetEnvironmentVariableW(L"ZT_MARKER", marker, 4096) == 0) return;
    HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

void print_module_directory(const char* label) {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&print_module_directory), &self);
    DWORD length = GetModuleFileNameW(self, module_path, 4096);
    module_path[length < 4096 ? length : 4095] = 0;
    wchar_t directory[4096];
    std::wcscpy(directory, module_path);
    wchar_t* last = std::wcsrchr(directory, L'\\');
    if (last != nullptr) *last = 0;
    std::printf("%s=%ls\n", label, directory);
}

int start_independent_run() {
    wchar_t parent[64] = L"";
    GetEnvironmentVariableW(L"ZABRIK_ONEFILE_PARENT", parent, 64);
    SetEnvironmentVariableW(L"ZT_FIRST_PARENT", parent);
    SetEnvironmentVariableW(L"ZT_BEHAVIOUR", L"second");
    // What makes the new instance a run of its own rather than a child in this run's directory.
    SetEnvironmentVariableW(L"ZABRIK_ONEFILE_PARENT", nullptr);
    SetEnvironmentVariableW(L"ZABRIK_ONEFILE_START", nullptr);
    wchar_t image[4096];
    GetModuleFileNameW(nullptr, image, 4096);
    wchar_t line[4200];
    std::swprintf(line, 4200, L"\"%ls\"", image);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // Out of the first run's job, so that a stop of the first run does not end it.
    if (!start_process(image, line, nullptr, nullptr, TRUE, CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr, &startup,
                       &started, stderr)) {
        std::printf("start failed %lu\n", GetLastError());
        return 1;
    }
    // The driver times the independent run to its launcher's end by this identifier.
    std::printf("second_launcher=%lu\n", started.dwProcessId);
    std::fflush(stdout);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return 0;
}

// Starts runtime.exe beside the module, as an application starts its runtime.
void start_runtime() {
    std::wstring image(module_path);
    image = image.substr(0, image.rfind(L'\\') + 1) + L"runtime.exe";
    std::wstring line = L"\"" + image + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!start_process(image.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started,
                       stderr)) {
        std::printf("runtime start failed %lu\n", GetLastError());
        return;
    }
    std::printf("runtime_pid=%lu\n", started.dwProcessId);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
}

int wait_for_the_first_run() {
    wchar_t parent[64] = L"";
    GetEnvironmentVariableW(L"ZT_FIRST_PARENT", parent, 64);
    HANDLE first = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::wcstoul(parent, nullptr, 10)));
    if (first != nullptr) {
        WaitForSingleObject(first, 60000);
        CloseHandle(first);
    }
    std::printf("first_ended=%d\n", first != nullptr);
    std::printf("survived=%d\n", GetFileAttributesW(module_path) != INVALID_FILE_ATTRIBUTES);
    std::fflush(stdout);
    return 0;
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int, wchar_t**) {
    leave_marker();
    wchar_t behaviour[256] = L"exit:0";
    GetEnvironmentVariableW(L"ZT_BEHAVIOUR", behaviour, 256);
    bool second = std::wcscmp(behaviour, L"second") == 0;
    print_module_directory(second ? "second_dir" : "module_dir");
    if (std::wcsncmp(behaviour, L"ignore-ctrl-c:", 14) == 0) SetConsoleCtrlHandler(ignore_console_event, TRUE);
    if (std::wcsncmp(behaviour, L"start-runtime:", 14) == 0) {
        SetConsoleCtrlHandler(ignore_console_event, TRUE);
        start_runtime();
    }
    std::printf("ready\n");
    std::fflush(stdout);

    if (std::wcsncmp(behaviour, L"exit:", 5) == 0) return static_cast<int>(std::wcstoul(behaviour + 5, nullptr, 10));
    if (std::wcsncmp(behaviour, L"sleep:", 6) == 0) {
        Sleep(static_cast<DWORD>(std::wcstoul(behaviour + 6, nullptr, 10)));
        return 0;
    }
    if (std::wcsncmp(behaviour, L"start-runtime:", 14) == 0) {
        Sleep(static_cast<DWORD>(std::wcstoul(behaviour + 14, nullptr, 10)));
        return 0;
    }
    if (std::wcsncmp(behaviour, L"ignore-ctrl-c:", 14) == 0) {
        Sleep(static_cast<DWORD>(std::wcstoul(behaviour + 14, nullptr, 10)));
        return 0;
    }
    if (std::wcscmp(behaviour, L"start-independent") == 0) return start_independent_run();
    if (second) return wait_for_the_first_run();
    return 99;
}
