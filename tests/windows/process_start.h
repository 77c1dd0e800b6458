// The process start of the Windows-side test programs. Under load, Wine's
// CreateProcessW now and then fails with ERROR_INTERNAL_ERROR (1359): the
// new process died while Wine was still setting it up, before it ran any of
// its own code. start_process retries that failure, and only that one, a few
// times after a short pause, and prints one line on notes for each retry;
// every other failure is returned at once, with GetLastError as CreateProcessW
// left it. Use it in place of CreateProcessW, with the same arguments:
//   if (!start_process(image, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) ...
// A program started this way that fails afterwards is never started again:
// the retry covers the start, not what the program does.
#pragma once

#include <windows.h>

#include <cstdio>

constexpr int start_process_retries = 5;
constexpr DWORD start_process_pause_ms = 200;

inline BOOL start_process(const wchar_t* application, wchar_t* command_line, SECURITY_ATTRIBUTES* process_attributes,
                          SECURITY_ATTRIBUTES* thread_attributes, BOOL inherit_handles, DWORD creation_flags,
                          void* environment, const wchar_t* current_directory, STARTUPINFOW* startup,
                          PROCESS_INFORMATION* started, std::FILE* notes = stdout) {
    for (int retry = 1;; ++retry) {
        if (CreateProcessW(application, command_line, process_attributes, thread_attributes, inherit_handles,
                           creation_flags, environment, current_directory, startup, started))
            return TRUE;
        DWORD error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR || retry > start_process_retries) {
            SetLastError(error);
            return FALSE;
        }
        std::fprintf(notes, "start_process: CreateProcessW failed with 1359 (ERROR_INTERNAL_ERROR), "
                            "Wine's transient start failure; retry %d of %d\n",
                     retry, start_process_retries);
        std::fflush(notes);
        Sleep(start_process_pause_ms * static_cast<DWORD>(retry));
    }
}
