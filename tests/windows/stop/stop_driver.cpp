// The Windows-side driver of the stop tests: it starts a onefile launcher,
// stops it at a chosen moment and checks what is left. Modes, each printing
// its findings and ending with 0 when they hold:
//   unpack-ctrl-c LAUNCHER TARGET FILE...  once per FILE (relative to TARGET): Ctrl+C as soon as
//                                          FILE exists; afterwards TARGET is gone, no child ran
//                                          and the launcher ended with a non-zero status
//   ctrl-c-running LAUNCHER                Ctrl+C once the application is ready; the launcher
//                                          ends with a non-zero status and its directory is gone;
//                                          a runtime the application started (runtime_pid=N) has
//                                          ended too (runtime_ended=1)
//   long-line LAUNCHER TARGET              a line that fits, but not once the launcher's full
//                                          path replaces its short argv[0]: the fatal stop's
//                                          status, no output, TARGET never made
//   independent LAUNCHER                   the application starts an independent run of its
//                                          executable: it gets its own directory and outlives
//                                          the first run
//   tool-ctrl-c TOOL MODULE.dll            zabrik-onefile.exe packs MODULE and a large file onto
//                                          an existing output: Ctrl+C once its staged payload
//                                          grows; afterwards no staging folder is left, the output
//                                          is untouched and the tool ended with a non-zero status
// NAME=VALUE arguments after the mode's own are set in the environment first.
// "in-job" before the mode runs it inside a job of the driver's, which ends
// its processes when the driver ends and allows no breakaway, as a service
// or a build system may start a program.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "../process_start.h"

namespace {

struct Started {
    HANDLE process = nullptr;
    bool ok = false;
};

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string read_file(const std::wstring& path) {
    std::string text;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return text;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
    CloseHandle(file);
    return text;
}

// The value of "key=..." in text, carriage returns removed.
std::string value_of(const std::string& text, const std::string& key) {
    std::size_t at = text.rfind(key + "=", 0) == 0 ? 0 : text.find("\n" + key + "=");
    if (at == std::string::npos) return {};
    if (at != 0 || text[0] == '\n') at += 1;
    std::size_t begin = at + key.size() + 1, end = text.find('\n', begin);
    std::string value = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    while (!value.empty() && value.back() == '\r') value.pop_back();
    return value;
}

// Starts application with line; its standard output and error go to output
// (a file, or the write end of a pipe).
Started start(const std::wstring& application, const std::wstring& line, HANDLE output) {
    Started started;
    PROCESS_INFORMATION info{};
    if (!start_with_output(application.c_str(), line, output, info)) return started;
    CloseHandle(info.hThread);
    started.process = info.hProcess;
    started.ok = true;
    return started;
}

HANDLE inheritable_output(const std::wstring& path) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

DWORD end_of(HANDLE process, DWORD limit_ms) {
    if (WaitForSingleObject(process, limit_ms) != WAIT_OBJECT_0) {
        std::printf("did not end within %lu ms\n", limit_ms);
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 5000);
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
}

// Polls until done() holds or the process has ended; false on the deadline.
template <typename Done>
bool poll_until(HANDLE process, Done done, DWORD limit_ms = 60000) {
    DWORD begun = GetTickCount();
    while (!done()) {
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0 || GetTickCount() - begun > limit_ms) return false;
        Sleep(1);
    }
    return true;
}

BOOL WINAPI survive_console_event(DWORD) { return TRUE; }

// A console of our own, shared with the launcher, to send the event through.
void take_a_console_of_our_own() {
    FreeConsole();
    AllocConsole();
    SetConsoleCtrlHandler(survive_console_event, TRUE);
}

std::wstring quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

std::wstring in_current_directory(const wchar_t* name) {
    wchar_t here[4096];
    GetCurrentDirectoryW(4096, here);
    return std::wstring(here) + L"\\" + name;
}

int unpack_ctrl_c_mode(const std::wstring& launcher, const std::wstring& target, int count, wchar_t** files) {
    take_a_console_of_our_own();
    std::wstring marker = in_current_directory(L"child_ran.txt");
    std::wstring output_path = in_current_directory(L"unpack_output.txt");
    SetEnvironmentVariableW(L"ZT_MARKER", marker.c_str());
    SetEnvironmentVariableW(L"ZT_BEHAVIOUR", L"exit:0");
    bool all_held = true;
    for (int round = 0; round < count; ++round) {
        DeleteFileW(marker.c_str());
        std::wstring middle = target + L"\\" + files[round];
        HANDLE output = inheritable_output(output_path);
        Started launched = start(launcher, quoted(launcher), output);
        CloseHandle(output);
        if (!launched.ok) return 1;
        bool reached = poll_until(launched.process, [&] { return exists(middle); });
        if (reached) GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        DWORD code = end_of(launched.process, 120000);
        bool gone = !exists(target), child_ran = exists(marker);
        std::string printed = read_file(output_path);
        std::printf("round %d at %ls: event_sent=%d exit=%lu gone=%d child_ran=%d output=[%s]\n", round + 1,
                    files[round], reached, code, gone, child_ran, printed.c_str());
        all_held = all_held && reached && code != 0 && gone && !child_ran && printed.empty();
    }
    return all_held ? 0 : 1;
}

int ctrl_c_running_mode(const std::wstring& launcher) {
    take_a_console_of_our_own();
    std::wstring output_path = in_current_directory(L"running_output.txt");
    HANDLE output = inheritable_output(output_path);
    Started launched = start(launcher, quoted(launcher), output);
    CloseHandle(output);
    if (!launched.ok) return 1;
    bool ready = poll_until(launched.process,
                            [&] { return read_file(output_path).find("ready") != std::string::npos; });
    DWORD sent_at = GetTickCount();
    if (ready) GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    DWORD code = end_of(launched.process, 60000);
    std::string printed = read_file(output_path);
    std::string directory = value_of(printed, "module_dir");
    bool gone = !directory.empty() && !exists(std::wstring(directory.begin(), directory.end()));
    std::printf("%sevent_sent=%d\nexit=%lu\nended_ms_after_event=%lu\ngone=%d\n", printed.c_str(), ready, code,
                GetTickCount() - sent_at, gone);
    std::string runtime = value_of(printed, "runtime_pid");
    if (!runtime.empty()) {
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::strtoul(runtime.c_str(), nullptr, 10)));
        bool ended = process == nullptr || WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
        if (process != nullptr) {
            if (!ended) TerminateProcess(process, 1);   // not to outlive the test
            CloseHandle(process);
        }
        std::printf("runtime_ended=%d\n", ended);
    }
    return ready && code != 0 && gone ? 0 : 1;
}

int long_line_mode(const std::wstring& launcher, const std::wstring& target) {
    // 32766 characters and the terminator: the most a process start takes.
    std::wstring line = L"t " + std::wstring(32766 - 2, L'a');
    std::wstring output_path = in_current_directory(L"long_output.txt");
    HANDLE output = inheritable_output(output_path);
    Started launched = start(launcher, line, output);
    CloseHandle(output);
    if (!launched.ok) return 1;
    DWORD code = end_of(launched.process, 60000);
    std::string printed = read_file(output_path);
    bool made = exists(target);
    std::printf("exit=%lu\ntarget_made=%d\noutput=[%s]\n", code, made, printed.c_str());
    return code == 3 && !made && printed.empty() ? 0 : 1;
}

int independent_mode(const std::wstring& launcher) {
    SetEnvironmentVariableW(L"ZT_BEHAVIOUR", L"start-independent");
    output_pipe pipe = make_output_pipe();
    HANDLE read_end = pipe.read_end;
    Started launched = start(launcher, quoted(launcher), pipe.write_end);
    CloseHandle(pipe.write_end);
    if (!launched.ok) return 1;
    // Until both runs, which share the pipe, have ended: the first, and then
    // the independent one named by its complete second_launcher line. That
    // one's application waits for the end of the first run, so it is still
    // there while the first runs; opened only after the first has ended, it
    // may be gone, and then all it wrote is in the pipe already.
    std::string printed;
    HANDLE second_run = nullptr;
    bool second_looked_up = false;
    auto collect = [&](const char* data, DWORD size) {
        printed.append(data, size);
        std::size_t at = printed.find("second_launcher=");
        if (second_looked_up || at == std::string::npos || printed.find('\n', at) == std::string::npos) return;
        second_looked_up = true;
        second_run = OpenProcess(SYNCHRONIZE, FALSE, std::stoul(value_of(printed.substr(at), "second_launcher")));
    };
    if (!read_until_ended(read_end, launched.process, 60000, collect))
        std::printf("the first run did not end within 60000 ms\n");
    if (second_run != nullptr) {
        if (!read_until_ended(read_end, second_run, 60000, collect))
            std::printf("the independent run did not end within 60000 ms\n");
        CloseHandle(second_run);
    }
    CloseHandle(read_end);
    DWORD code = end_of(launched.process, 60000);
    std::string first = value_of(printed, "module_dir"), second = value_of(printed, "second_dir");
    bool own_directory = !first.empty() && !second.empty() && first != second;
    bool survived = value_of(printed, "survived") == "1" && value_of(printed, "first_ended") == "1";
    bool both_gone = !first.empty() && !second.empty() && !exists(std::wstring(first.begin(), first.end())) &&
                     !exists(std::wstring(second.begin(), second.end()));
    std::printf("%sexit=%lu\nown_directory=%d\nsurvived_the_first=%d\nboth_gone=%d\n", printed.c_str(), code,
                own_directory, survived, both_gone);
    return code == 0 && own_directory && survived && both_gone ? 0 : 1;
}

// The size of the staged payload in folder's staging folder; 0 while there is none.
std::uint64_t staged_size(const std::wstring& folder) {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + L"\\.zabrik-onefile-*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    FindClose(search);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW((folder + L"\\" + found.cFileName + L"\\payload.bin").c_str(), GetFileExInfoStandard, &data))
        return 0;
    return static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

bool staging_left(const std::wstring& folder) {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + L"\\.zabrik-onefile-*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
}

bool write_file(const std::wstring& path, const std::string& text, std::uint64_t size = 0) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0;
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    if (ok && size > text.size()) ok = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    CloseHandle(file);
    return ok;
}

int tool_ctrl_c_mode(const std::wstring& tool, const std::wstring& module) {
    take_a_console_of_our_own();
    std::wstring app = in_current_directory(L"app"), out = in_current_directory(L"out");
    CreateDirectoryW(app.c_str(), nullptr);
    CreateDirectoryW(out.c_str(), nullptr);
    // Far too large to be packed before the driver sees the payload grow (sparse on Wine's file systems).
    bool prepared = CopyFileW(module.c_str(), (app + L"\\app.dll").c_str(), FALSE) &&
                    write_file(app + L"\\huge.bin", "", std::uint64_t{3} << 30) &&
                    write_file(out + L"\\old.bin", "previous contents");
    if (!prepared) {
        std::printf("cannot prepare the app directory: %lu\n", GetLastError());
        return 1;
    }
    std::wstring output_path = in_current_directory(L"tool_output.txt");
    HANDLE output = inheritable_output(output_path);
    Started packing = start(tool, quoted(tool) + L" pack --app-dir app --module app.dll -o out\\old.bin", output);
    CloseHandle(output);
    if (!packing.ok) return 1;
    bool packing_seen = poll_until(packing.process, [&] { return staged_size(out) > (1u << 20); });
    if (packing_seen) GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    DWORD code = end_of(packing.process, 120000);
    bool left = staging_left(out);
    std::string previous = read_file(out + L"\\old.bin");
    DeleteFileW((app + L"\\huge.bin").c_str());
    std::printf("packing_seen=%d\nexit=%lu\nstaging_left=%d\noutput=[%s]\ntool_printed=[%s]\n", packing_seen, code,
                left, previous.c_str(), read_file(output_path).c_str());
    return packing_seen && code != 0 && !left && previous == "previous contents" ? 0 : 1;
}

// Puts the driver, and so what it starts, into a job of its own.
bool enter_a_job_of_our_own() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    return job != nullptr &&
           SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) &&
           AssignProcessToJobObject(job, GetCurrentProcess());
}

}  // namespace

int wmain(int argument_count, wchar_t** argument_vector) {
    if (argument_count > 1 && std::wcscmp(argument_vector[1], L"in-job") == 0) {
        if (!enter_a_job_of_our_own()) {
            std::printf("cannot enter a job: %lu\n", GetLastError());
            return 1;
        }
        BOOL in_job = FALSE;
        IsProcessInJob(GetCurrentProcess(), nullptr, &in_job);
        std::printf("driver_in_job=%d\n", in_job);
        --argument_count;
        ++argument_vector;
    }
    if (argument_count < 3) {
        std::printf("usage: stop_driver [in-job] MODE LAUNCHER ...\n");
        return 2;
    }
    std::wstring mode = argument_vector[1], launcher = argument_vector[2];
    std::vector<wchar_t*> rest;
    for (int i = 3; i < argument_count; ++i) {
        std::wstring a = argument_vector[i];
        std::size_t at = a.find(L'=');
        if (at != std::wstring::npos && at > 0 && a.find(L'\\') == std::wstring::npos)
            SetEnvironmentVariableW(a.substr(0, at).c_str(), a.substr(at + 1).c_str());
        else
            rest.push_back(argument_vector[i]);
    }
    if (mode == L"unpack-ctrl-c" && rest.size() >= 2)
        return unpack_ctrl_c_mode(launcher, rest[0], static_cast<int>(rest.size() - 1), rest.data() + 1);
    if (mode == L"ctrl-c-running") return ctrl_c_running_mode(launcher);
    if (mode == L"long-line" && !rest.empty()) return long_line_mode(launcher, rest[0]);
    if (mode == L"independent") return independent_mode(launcher);
    if (mode == L"tool-ctrl-c" && !rest.empty()) return tool_ctrl_c_mode(launcher, rest[0]);
    std::printf("unknown mode\n");
    return 2;
}
