// The Windows-side driver of the end-to-end tests. Wine builds a command
// line of its own from Linux arguments, so a line that must be exact is
// handed over as hex (UTF-16 code units) and started from here with
// CreateProcessW. Modes, each printing its findings and ending with 0 when
// they hold:
//   run LAUNCHER TAIL_HEX [NAME=VALUE...]   start "LAUNCHER" TAIL; relay its output;
//                                           print exit=CODE and gone=0|1 for its module_dir
//   run-line LAUNCHER LINE_HEX [NAME=VALUE...]  the same, with the whole line given
//   compare LAUNCHER TAIL_HEX               the arguments the application receives equal
//                                           those a plain program gets from the same line
//   stale-parent LAUNCHER                   an inherited ZABRIK_ONEFILE_PARENT naming another
//                                           program gives the parent role
//   nested LAUNCHER                         an instance started by the application takes the
//                                           child role and writes nothing
//   ctrl-c LAUNCHER - NAME=VALUE...         Ctrl+C while the application runs (console build)
//   hold FILE MS|process:PID EVENT          open FILE without sharing, signal the named EVENT,
//                                           keep the file open MS ms or until process PID ended
//   remove DIRECTORY                        delete a directory left behind, once nothing holds it
//   odd-environment CASE LAUNCHER           an environment that once made the run use a directory
//                                           not its own (start, program, deleted-parent): the run
//                                           ends with 0 in a fresh directory, gone afterwards
//   sleep MS                                wait MS ms and end
// With ZT_PRINT_ARGUMENTS set, it only prints its own arguments as the
// recorder does and ends.
#include <windows.h>
#include <shellapi.h>

#include "../process_start.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

extern "C" {
int _dowildcard = -1;
}

namespace {

struct Outcome {
    DWORD exit_code = 0;
    std::string output;
    DWORD process_id = 0;
    DWORD elapsed_ms = 0;
    bool started = false;
};

std::wstring from_hex(const wchar_t* hex) {
    std::wstring text;
    if (std::wcscmp(hex, L"-") == 0) return text;
    for (std::size_t i = 0; hex[i] != 0 && hex[i + 1] != 0 && hex[i + 2] != 0 && hex[i + 3] != 0; i += 4) {
        wchar_t unit[5] = {hex[i], hex[i + 1], hex[i + 2], hex[i + 3], 0};
        text += static_cast<wchar_t>(std::wcstoul(unit, nullptr, 16));
    }
    return text;
}

void print_hex_line(const wchar_t* text) {
    std::printf("arg ");
    if (*text == 0) std::printf("-");
    for (const wchar_t* p = text; *p != 0; ++p) std::printf("%04x", static_cast<unsigned>(*p));
    std::printf("\n");
}

std::wstring quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

std::wstring own_image() {
    wchar_t image[4096];
    GetModuleFileNameW(nullptr, image, 4096);
    return image;
}

void set_assignments(int count, wchar_t** assignments) {
    for (int i = 0; i < count; ++i) {
        std::wstring a = assignments[i];
        auto at = a.find(L'=');
        if (at == std::wstring::npos) continue;
        std::wstring value = a.substr(at + 1);
        if (value == L"@self") value = std::to_wstring(GetCurrentProcessId());
        SetEnvironmentVariableW(a.substr(0, at).c_str(), value.c_str());
    }
}

// Starts line with standard output and error on a pipe and collects its
// output until it has ended (read_until_ended), terminating it after
// limit_ms, which stays below expect-run's limit so that a run that hangs is
// reported here with what it printed; on_output sees the text read so far
// and may act on it (once it returns true it is not called again).
template <typename Watch>
Outcome run_capturing(const std::wstring& application, const std::wstring& line, Watch on_output,
                      DWORD limit_ms = 45000) {
    Outcome outcome;
    output_pipe pipe = make_output_pipe();
    HANDLE read_end = pipe.read_end;
    PROCESS_INFORMATION started{};
    DWORD begun = GetTickCount();
    bool ok = start_with_output(application.empty() ? nullptr : application.c_str(), line, pipe.write_end, started);
    CloseHandle(pipe.write_end);
    if (!ok) {
        CloseHandle(read_end);
        return outcome;
    }
    outcome.started = true;
    outcome.process_id = started.dwProcessId;
    CloseHandle(started.hThread);
    bool watched = false;
    bool ended = read_until_ended(read_end, started.hProcess, limit_ms, [&](const char* data, DWORD size) {
        outcome.output.append(data, size);
        if (!watched) watched = on_output(outcome.output);
    });
    if (!ended) {
        std::printf("did not end within %lu ms\n", limit_ms);
        TerminateProcess(started.hProcess, 1);
        WaitForSingleObject(started.hProcess, 5000);
    }
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(started.hProcess, &created, &exited, &kernel, &user)) {
        auto ticks = [](const FILETIME& t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
        outcome.elapsed_ms = static_cast<DWORD>((ticks(exited) - ticks(created)) / 10000);
    } else {
        outcome.elapsed_ms = GetTickCount() - begun;
    }
    GetExitCodeProcess(started.hProcess, &outcome.exit_code);
    CloseHandle(started.hProcess);
    CloseHandle(read_end);
    return outcome;
}

Outcome run_capturing(const std::wstring& application, const std::wstring& line) {
    return run_capturing(application, line, [](const std::string&) { return true; });
}

// All that the launcher prints when its own start of the child meets Wine's
// transient ERROR_INTERNAL_ERROR (1359): the line of its report, with the
// system's text as FormatMessageA gives it there.
std::string launch_failure_line() {
    char* system_text = nullptr;
    DWORD length = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
        ERROR_INTERNAL_ERROR, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<char*>(&system_text), 0,
        nullptr);
    std::string text = length == 0 || system_text == nullptr ? "unknown error" : std::string(system_text, length);
    LocalFree(system_text);
    std::string line = "Error, couldn't launch child ([Error 1359] " + text + ")\n";
    // The launcher writes in text mode: every line feed reaches the pipe as CR LF.
    std::string written;
    for (char c : line) written += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return written;
}

// The output without the lines that Wine's err:virtual channel writes when
// it cannot set up a new process (see wine-start).
std::string without_wine_setup_reports(const std::string& output) {
    std::string kept;
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t end = output.find('\n', at);
        end = end == std::string::npos ? output.size() : end + 1;
        std::string line = output.substr(at, end - at);
        std::size_t channel = line.find("err:virtual:");
        bool wine_report = channel != std::string::npos &&
                           line.find_first_not_of("0123456789abcdef:") >= channel;
        if (!wine_report) kept += line;
        at = end;
    }
    return kept;
}

// Runs the launcher; when it ends with 2 and printed exactly that line (after
// at most Wine's reports on the child it could not set up), the whole run is
// made once more, saying so. Any other ending, the same line among other
// output included, stands as it is.
template <typename Watch>
Outcome run_launcher(const std::wstring& launcher, const std::wstring& line, Watch on_output, DWORD limit_ms = 45000) {
    Outcome outcome = run_capturing(launcher, line, on_output, limit_ms);
    if (outcome.started && outcome.exit_code == 2 &&
        without_wine_setup_reports(outcome.output) == launch_failure_line()) {
        std::printf("run_driver: the launcher's own start of its child failed with 1359 (ERROR_INTERNAL_ERROR), "
                    "Wine's transient start failure; running it once more\n");
        std::fflush(stdout);
        outcome = run_capturing(launcher, line, on_output, limit_ms);
    }
    return outcome;
}

Outcome run_launcher(const std::wstring& launcher, const std::wstring& line) {
    return run_launcher(launcher, line, [](const std::string&) { return true; });
}

// The value of "key=..." in the output, carriage returns removed.
std::string value_of(const std::string& output, const std::string& key) {
    std::size_t at = output.find("\n" + key + "=");
    std::size_t begin = (output.compare(0, key.size() + 1, key + "=") == 0) ? key.size() + 1
                        : at == std::string::npos                      ? std::string::npos
                                                                       : at + key.size() + 2;
    if (begin == std::string::npos) return {};
    std::size_t end = output.find('\n', begin);
    std::string value = output.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    while (!value.empty() && value.back() == '\r') value.pop_back();
    return value;
}

std::string argument_lines(const std::string& output) {
    std::string lines;
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t end = output.find('\n', at);
        std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
        while (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("argc=", 0) == 0 || line.rfind("arg ", 0) == 0) lines += line + "\n";
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

bool directory_exists(const std::string& narrow_path) {
    DWORD attributes = GetFileAttributesA(narrow_path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int remove_mode(const wchar_t* directory);

// With ZT_CLEAN_UP_AFTER set, a directory left behind is removed afterwards.
int run_mode(const std::wstring& launcher, const std::wstring& line) {
    Outcome outcome = run_launcher(launcher, line);
    std::fwrite(outcome.output.data(), 1, outcome.output.size(), stdout);
    std::string directory = value_of(outcome.output, "module_dir");
    bool gone = !directory.empty() && !directory_exists(directory);
    std::printf("exit=%lu\ngone=%d\nelapsed_ms=%lu\n", outcome.exit_code, gone, outcome.elapsed_ms);
    if (!gone && !directory.empty() && GetEnvironmentVariableW(L"ZT_CLEAN_UP_AFTER", nullptr, 0) != 0) {
        std::wstring wide(directory.begin(), directory.end());
        remove_mode(wide.c_str());
    }
    return outcome.started ? 0 : 1;
}

int compare_mode(const std::wstring& launcher, const std::wstring& tail) {
    SetEnvironmentVariableW(L"ZT_PRINT_ARGUMENTS", L"1");
    Outcome plain = run_capturing(own_image(), quoted(own_image()) + tail);
    SetEnvironmentVariableW(L"ZT_PRINT_ARGUMENTS", nullptr);
    Outcome launched = run_launcher(launcher, quoted(launcher) + tail);
    std::string want = argument_lines(plain.output), got = argument_lines(launched.output);
    if (want != got || want.empty()) {
        std::printf("arguments differ\n--- got\n%s--- want\n%s", got.c_str(), want.c_str());
        return 1;
    }
    std::printf("arguments equal:\n%s", got.c_str());
    return 0;
}

int stale_parent_mode(const std::wstring& launcher) {
    SetEnvironmentVariableW(L"ZABRIK_ONEFILE_PARENT", std::to_wstring(GetCurrentProcessId()).c_str());
    SetEnvironmentVariableW(L"ZABRIK_ONEFILE_START", L"1");
    Outcome outcome = run_launcher(launcher, quoted(launcher));
    std::fwrite(outcome.output.data(), 1, outcome.output.size(), stdout);
    std::string parent = value_of(outcome.output, "parent");
    std::string directory = value_of(outcome.output, "module_dir");
    bool own_parent = parent == std::to_string(outcome.process_id);
    bool fresh_time = directory.size() > 2 && directory.compare(directory.size() - 2, 2, "_1") != 0;
    std::printf("parent is the launcher: %d, fresh start time: %d, exit=%lu\n", own_parent, fresh_time, outcome.exit_code);
    return own_parent && fresh_time && outcome.exit_code == 0 ? 0 : 1;
}

// A nested instance in the parent role would name a directory of its own and
// set ZABRIK_ONEFILE_PARENT to itself; in the child role it runs the
// application from the first instance's directory with the protocol untouched.
int nested_mode(const std::wstring& launcher) {
    SetEnvironmentVariableW(L"ZT_BEHAVIOUR", L"spawn-self");
    Outcome outcome = run_launcher(launcher, quoted(launcher));
    std::fwrite(outcome.output.data(), 1, outcome.output.size(), stdout);
    std::size_t second = outcome.output.find("spawning=");
    std::string outer = value_of(outcome.output, "module_dir");
    std::string inner = second == std::string::npos ? "" : value_of(outcome.output.substr(second), "module_dir");
    std::string outer_parent = value_of(outcome.output, "parent");
    std::string inner_parent = second == std::string::npos ? "" : value_of(outcome.output.substr(second), "parent");
    bool same_directory = !outer.empty() && outer == inner;
    bool same_parent = !outer_parent.empty() && outer_parent == inner_parent;
    bool nested_result = value_of(outcome.output, "nested_exit") == "5";
    std::printf("same directory: %d, same parent: %d, nested exit 5: %d, exit=%lu\n", same_directory, same_parent,
                nested_result, outcome.exit_code);
    return same_directory && same_parent && nested_result && outcome.exit_code == 0 ? 0 : 1;
}

BOOL WINAPI survive_console_event(DWORD) { return TRUE; }

int ctrl_c_mode(const std::wstring& launcher) {
    // A console of our own, shared with the launcher, to send the event through.
    FreeConsole();
    AllocConsole();
    SetConsoleCtrlHandler(survive_console_event, TRUE);
    DWORD sent_at = 0;
    Outcome outcome = run_launcher(launcher, quoted(launcher), [&](const std::string& text) {
        if (text.find("ready") == std::string::npos) return false;
        sent_at = GetTickCount();
        GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        return true;
    }, 30000);
    DWORD after_event = GetTickCount() - sent_at;
    std::string directory = value_of(outcome.output, "module_dir");
    bool gone = !directory.empty() && !directory_exists(directory);
    std::printf("%s", outcome.output.c_str());
    std::printf("event sent: %d\nended_ms_after_event=%lu\ngone=%d\n", sent_at != 0, after_event, gone);
    return sent_at != 0 && gone ? 0 : 1;
}

// UNTIL is a number of milliseconds or process:PID, which holds the file
// until that process has ended. The event is signalled only once the file
// is held.
int hold_mode(const wchar_t* file, const wchar_t* until, const wchar_t* ready_event) {
    HANDLE awaited = nullptr;
    if (std::wcsncmp(until, L"process:", 8) == 0) {
        awaited = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::wcstoul(until + 8, nullptr, 10)));
        if (awaited == nullptr) return 2;
    }
    HANDLE held = CreateFileW(file, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 1;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready_event);
    if (ready == nullptr || !SetEvent(ready)) return 3;
    if (awaited != nullptr)
        WaitForSingleObject(awaited, INFINITE);
    else
        Sleep(static_cast<DWORD>(std::wcstoul(until, nullptr, 10)));
    CloseHandle(held);
    return 0;
}

int remove_mode(const wchar_t* directory) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring from = std::wstring(directory) + L'\0';
        SHFILEOPSTRUCTW operation{};
        operation.wFunc = FO_DELETE;
        operation.pFrom = from.c_str();
        operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
        SHFileOperationW(&operation);
        if (GetFileAttributesW(directory) == INVALID_FILE_ATTRIBUTES) return 0;
        Sleep(200);
    }
    return 1;
}

std::wstring temporary_directory() {
    wchar_t path[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, path);
    return path;
}

bool file_exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool directory_is_empty(const std::wstring& directory) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return true;
    bool empty = true;
    do {
        if (std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0) empty = false;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return empty;
}

// A start time that climbs out of the temporary directory to a folder of
// the user's; a launcher started by a bare name found on the PATH, from
// another current directory (built with a {PROGRAM_DIR} template); a
// parent variable naming a running process whose executable was deleted.
int odd_environment_mode(const std::wstring& which, const std::wstring& launcher) {
    const std::wstring id = std::to_wstring(GetCurrentProcessId());
    const std::wstring scratch = temporary_directory() + L"zt_odd_" + id;
    CreateDirectoryW(scratch.c_str(), nullptr);
    std::wstring application = launcher, line = quoted(launcher), precious, program_dir, work;
    HANDLE sleeper = nullptr;
    DWORD sleeper_id = 0;
    if (which == L"start") {
        precious = scratch + L"\\precious.txt";
        HANDLE file = CreateFileW(precious.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        CloseHandle(file);
        // {TEMP}\onefile_{PID}_1\..\..\zt_odd_ID is the scratch folder beside the temporary one.
        std::wstring temp = temporary_directory();
        temp.pop_back();
        std::wstring parent_name = temp.substr(temp.rfind(L'\\') + 1);
        SetEnvironmentVariableW(L"ZABRIK_ONEFILE_START", (L"1\\..\\..\\" + parent_name + L"\\zt_odd_" + id).c_str());
    } else if (which == L"program") {
        program_dir = scratch + L"\\bin";
        work = scratch + L"\\work";
        CreateDirectoryW(program_dir.c_str(), nullptr);
        CreateDirectoryW(work.c_str(), nullptr);
        CopyFileW(launcher.c_str(), (program_dir + L"\\ztprogram.exe").c_str(), FALSE);
        wchar_t path[32768];
        DWORD length = GetEnvironmentVariableW(L"PATH", path, 32768);
        std::wstring search_path = program_dir + (length > 0 && length < 32768 ? L";" + std::wstring(path) : L"");
        SetEnvironmentVariableW(L"PATH", search_path.c_str());
        SetCurrentDirectoryW(work.c_str());
        application.clear();
        line = L"ztprogram";
    } else if (which == L"deleted-parent") {
        std::wstring copy = scratch + L"\\sleeper.exe";
        CopyFileW(own_image().c_str(), copy.c_str(), FALSE);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        std::wstring sleeper_line = quoted(copy) + L" sleep 60000";
        std::vector<wchar_t> buffer(sleeper_line.begin(), sleeper_line.end());
        buffer.push_back(0);
        if (!start_process(copy.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &started)) {
            std::printf("sleeper not started: %lu\n", GetLastError());
            return 1;
        }
        CloseHandle(started.hThread);
        sleeper = started.hProcess;
        sleeper_id = started.dwProcessId;
        if (!DeleteFileW(copy.c_str())) MoveFileW(copy.c_str(), (scratch + L"\\moved.exe").c_str());
        std::printf("sleeper's executable gone: %d\n", !file_exists(copy));
        SetEnvironmentVariableW(L"ZABRIK_ONEFILE_PARENT", std::to_wstring(sleeper_id).c_str());
        SetEnvironmentVariableW(L"ZABRIK_ONEFILE_START", L"555");
    } else {
        std::printf("unknown case\n");
        return 2;
    }

    Outcome outcome = run_capturing(application, line);
    std::fwrite(outcome.output.data(), 1, outcome.output.size(), stdout);
    std::string directory = value_of(outcome.output, "module_dir");
    bool gone = !directory.empty() && !directory_exists(directory);
    bool held = true;
    if (which == L"start") {
        held = file_exists(precious) && directory.find("zt_odd") == std::string::npos;
        DeleteFileW(precious.c_str());
    } else if (which == L"program") {
        std::string wanted(program_dir.begin(), program_dir.end());
        held = directory.rfind(wanted + "\\onefile_", 0) == 0 && directory_is_empty(work);
        SetCurrentDirectoryW(scratch.c_str());
        DeleteFileW((program_dir + L"\\ztprogram.exe").c_str());
        RemoveDirectoryW(program_dir.c_str());
        RemoveDirectoryW(work.c_str());
    } else {
        held = value_of(outcome.output, "parent") == std::to_string(outcome.process_id) &&
               directory.size() > 4 && directory.compare(directory.size() - 4, 4, "_555") != 0;
        TerminateProcess(sleeper, 0);
        WaitForSingleObject(sleeper, 10000);
        CloseHandle(sleeper);
        DeleteFileW((scratch + L"\\moved.exe").c_str());
    }
    RemoveDirectoryW(scratch.c_str());
    std::printf("exit=%lu\ngone=%d\nown_directory=%d\n", outcome.exit_code, gone, held);
    return outcome.started && outcome.exit_code == 0 && gone && held ? 0 : 1;
}

}  // namespace

int wmain(int argument_count, wchar_t** argument_vector) {
    if (GetEnvironmentVariableW(L"ZT_PRINT_ARGUMENTS", nullptr, 0) != 0) {
        std::printf("argc=%d\n", argument_count);
        for (int i = 1; i < argument_count; ++i) print_hex_line(argument_vector[i]);
        return 0;
    }
    if (argument_count < 3) {
        std::printf("usage: run_driver MODE LAUNCHER ...\n");
        return 2;
    }
    std::wstring mode = argument_vector[1];
    if (mode == L"hold" && argument_count > 4) return hold_mode(argument_vector[2], argument_vector[3], argument_vector[4]);
    if (mode == L"remove") return remove_mode(argument_vector[2]);
    if (mode == L"sleep") {
        Sleep(static_cast<DWORD>(std::wcstoul(argument_vector[2], nullptr, 10)));
        return 0;
    }
    if (mode == L"odd-environment" && argument_count > 3) return odd_environment_mode(argument_vector[2], argument_vector[3]);
    std::wstring launcher = argument_vector[2];
    std::wstring tail = argument_count > 3 ? from_hex(argument_vector[3]) : L"";
    int rest = argument_count > 4 ? argument_count - 4 : 0;
    if (mode == L"run" || mode == L"run-line") {
        set_assignments(rest, argument_vector + 4);
        return run_mode(launcher, mode == L"run" ? quoted(launcher) + tail : tail);
    }
    if (mode == L"compare") return compare_mode(launcher, tail);
    if (mode == L"stale-parent") return stale_parent_mode(launcher);
    if (mode == L"nested") return nested_mode(launcher);
    if (mode == L"ctrl-c") {
        set_assignments(rest, argument_vector + 4);
        return ctrl_c_mode(launcher);
    }
    std::printf("unknown mode\n");
    return 2;
}
