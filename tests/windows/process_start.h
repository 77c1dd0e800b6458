// The process start of the Windows-side test programs. Under load, Wine's
// CreateProcessW now and then fails with ERROR_INTERNAL_ERROR (1359): the
// new process died while Wine was still setting it up, before it ran any of
// its own code. start_process retries that failure, and only that one, a few
// times after a short pause, and prints one line on notes for each retry;
// every other failure is returned at once, with GetLastError as CreateProcessW
// left it. Use it in place of CreateProcessW, with the same arguments:
//   if (!start_process(image, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) ...
// A program started this way that fails afterwards is never started again:
// the retry covers the start, not what the program does. Also the start
// that the drivers share: a program with its output on a handle of theirs.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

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

// A pipe for a started program's output: the write end inheritable, the
// read end this process's own. Read it with read_until_ended: the pipe ends
// only when everything that inherited the write end has ended.
struct output_pipe {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
};

inline output_pipe make_output_pipe() {
    output_pipe pipe;
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    CreatePipe(&pipe.read_end, &pipe.write_end, &inheritable, 0);
    SetHandleInformation(pipe.read_end, HANDLE_FLAG_INHERIT, 0);
    return pipe;
}

// Reads what a started program writes into read_end while it runs, and once
// it has ended what it left in the pipe, handing each piece to on_text(data,
// size); true when it ended within limit_ms. It times the program to its own
// end, never to the end of the pipe: under Wine a GUI program's first window
// can start Wine's desktop process, which inherits the program's standard
// handles and keeps the write end open for as long as any program of the
// prefix runs, this reader among them. Output of the program's own children
// counts only as far as the program waited for them.
template <typename OnText>
bool read_until_ended(HANDLE read_end, HANDLE process, DWORD limit_ms, OnText on_text) {
    constexpr DWORD poll_ms = 20;
    DWORD begun = GetTickCount();
    char chunk[4096];
    for (;;) {
        // Checked before the drain: once the program has ended, all it wrote is in the pipe.
        bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
        DWORD available = 0;
        while (PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
            DWORD got = 0;
            DWORD wanted = available < sizeof chunk ? available : static_cast<DWORD>(sizeof chunk);
            if (!ReadFile(read_end, chunk, wanted, &got, nullptr) || got == 0) break;
            on_text(chunk, got);
        }
        if (ended) return true;
        if (GetTickCount() - begun >= limit_ms) return false;
        WaitForSingleObject(process, poll_ms);
    }
}

// Starts application (null: the first word of line names it) with line,
// this process's standard input, standard output and error on output (a
// file or a pipe's write end), and every inheritable handle passed on, with
// creation_flags (CREATE_SUSPENDED, say). On failure prints "start failed:
// CODE" on notes and returns false.
inline bool start_with_output(const wchar_t* application, const std::wstring& line, HANDLE output,
                              PROCESS_INFORMATION& started, std::FILE* notes = stdout, DWORD creation_flags = 0) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    // CreateProcessW may write into the line it is given.
    std::vector<wchar_t> buffer(line.begin(), line.end());
    buffer.push_back(0);
    started = PROCESS_INFORMATION{};
    if (start_process(application, buffer.data(), nullptr, nullptr, TRUE, creation_flags, nullptr, nullptr, &startup,
                      &started, notes))
        return true;
    std::fprintf(notes, "start failed: %lu\n", GetLastError());
    return false;
}
