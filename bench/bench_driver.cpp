// The benchmark's Windows-side driver. It starts each program under test
// with CreateProcessW and times it with QueryPerformanceCounter up to the end
// of WaitForSingleObject on its process, the programs in round-robin order
// (each round starting one further along), and prints medians and spread.
//
// Each timed process runs in a job object of its own whose completion port
// reports when a process of the job starts and ends; for a program that
// starts a second process that splits its time into three phases: until the
// second process starts, the second process, and after its end. After the
// timed rounds come memory runs, in which the driver samples the first
// process's memory counters every millisecond while it runs.
//
//   bench_driver [--rounds N] [--warmup N] [--memory-runs N] [--raw FILE.csv] --temp DIR [--keep PREFIX]
//                --payload-bytes N --program LABEL ROLE COMMAND_LINE ...
//
// With --keep, the entries of DIR whose names begin with PREFIX, planted
// there before (the folders of dead runs), stay and are not counted as left
// behind.
//
// ROLE is launcher (the onefile executable: its temporary directory must be
// gone after every run), limit (the lower bound), direct (the application
// started from an unpacked directory), image (a process with the
// launcher-sized image that writes nothing: the reference for the split and
// for memory), cached (a --cache build whose cache is in place: its warm
// start, compared with direct), cached-first (a --cache build whose every run
// is a first start, compared with launcher), splash (the launcher built with
// --splash, compared with launcher; its directory checked as launcher's) or extra. The driver sets TMP and TEMP to DIR for every program
// and checks after every launcher and limit run that the run made its
// directory in DIR (onefile_PID_... or limit_PID, seen by ReadDirectoryChangesW)
// and that DIR is empty again.
#include <windows.h>
#include <psapi.h>

#include "../tests/windows/process_start.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// The roles of an onefile executable in its fresh mode, which makes its
// onefile_PID_... directory and deletes it.
bool makes_fresh_directory(const std::wstring& role) { return role == L"launcher" || role == L"splash"; }

// Only runs that ended with status 0 and were not warm-up reach program::runs, so a stored round
// starts at 0. Where the three phases are known they add up to total_ms, because they cut the same
// interval at two points.
struct timed_run {
    int round = 0;
    double total_ms = 0;
    double until_second_ms = -1;  // -1: no second process was reported
    double second_ms = -1;
    double after_second_ms = -1;
};

// Keeps the largest value of each counter over the samples of one run. The three maxima are taken
// independently and need not come from the same moment.
struct memory_peak {
    std::uint64_t private_usage = 0;        // PrivateUsage (or PagefileUsage), the largest sample
    std::uint64_t peak_pagefile_usage = 0;  // PeakPagefileUsage, the largest sample
    std::uint64_t peak_working_set = 0;
    // Counts only the samples for which the memory query succeeded.
    int samples = 0;
};

// One --program option with its results. The counters include warm-up runs, while runs holds only
// the measured ones, so their totals can differ.
struct program {
    std::wstring label;
    std::wstring role;
    std::wstring command_line;
    std::vector<timed_run> runs;
    std::vector<memory_peak> memory;
    // Counts failures of timed, warm-up and memory runs together: a start that failed in a timed
    // or warm-up run, or a nonzero exit status in any of them.
    int failed_runs = 0;
    int left_behind_runs = 0;  // timed runs after which DIR was not empty
    // The base for left_behind_runs and unseen_directory_runs. It grows only for the roles
    // launcher and limit, and not for a run whose process could not be started.
    int checked_runs = 0;
    int memory_left_behind_runs = 0;
    int unseen_directory_runs = 0;  // timed runs in which no directory of the run was seen made
};

// One report from the completion port. The time is read when the receiving thread takes the report
// off the port, so it includes the delay of delivery.
struct job_event {
    ULONG_PTR key;
    DWORD message;
    DWORD process_id;
    LARGE_INTEGER when;
};

// Room for 65536 reports over the whole program, since slots are not reused between runs. A run
// with one second process gives about five: two starts, two ends and the report that the job is
// empty.
constexpr std::size_t event_capacity = 1 << 16;
job_event events[event_capacity];
// Only the receiving thread writes this count. It is raised after the slot is filled, so a reader
// that loads it finds complete entries below it.
std::atomic<std::size_t> event_count{0};
HANDLE completion_port = nullptr;
HANDLE job_drained = nullptr;  // set when a job's last process has ended
// The key of the job now being timed. Job keys start at 1, so the initial 0 matches none.
std::atomic<ULONG_PTR> awaited_key{0};

// Must be filled by wmain before any call of milliseconds_between, which divides by it.
LARGE_INTEGER counter_frequency;

// Turns counter ticks into milliseconds: at 10,000,000 ticks per second, a difference of 25,000
// ticks gives 2.5 ms. The result is negative when to lies before from.
double milliseconds_between(LARGE_INTEGER from, LARGE_INTEGER to) {
    return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(counter_frequency.QuadPart);
}

// Runs in a thread of its own until the process exits. It must stay the only writer of events,
// because it takes a slot with a plain load and later store rather than an atomic increment.
DWORD WINAPI receive_job_events(void*) {
    for (;;) {
        DWORD message = 0;
        ULONG_PTR key = 0;
        LPOVERLAPPED detail = nullptr;
        if (!GetQueuedCompletionStatus(completion_port, &message, &key, &detail, INFINITE)) continue;
        LARGE_INTEGER now;
        // The clock is read before any bookkeeping, so that storing the event does not add to the
        // phase times.
        QueryPerformanceCounter(&now);
        std::size_t slot = event_count.load();
        // Once the array is full, further reports are dropped but still taken off the port, and
        // the check below still wakes the waiting run. Such a run just has no phases.
        if (slot < event_capacity) {
            // For a job's reports Windows reuses the packet's fields: the byte count carries the
            // message number and the overlapped pointer carries the process id, so detail is a
            // number here and must not be dereferenced.
            events[slot] = {key, message, static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(detail)), now};
            event_count.store(slot + 1);
        }
        // This comes after the event is stored, so a run woken by job_drained finds all earlier
        // reports of its job in the array. The key test keeps a late report from an earlier job
        // from waking the current run.
        if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO && key == awaited_key.load()) SetEvent(job_drained);
    }
}

// Ends the whole driver with status 1. It prints the thread's last error, so call it directly
// after the call that failed, before another API call replaces that value.
[[noreturn]] void fail(const wchar_t* what, const std::wstring& detail) {
    std::fwprintf(stderr, L"bench_driver: %ls %ls (error %lu)\n", what, detail.c_str(), GetLastError());
    std::exit(1);
}

// Entries of the temporary directory whose names begin so are planted
// there before the rounds (--keep): neither deleted nor counted as left.
std::wstring kept_prefix;

bool is_kept(const std::wstring& name) { return !kept_prefix.empty() && name.rfind(kept_prefix, 0) == 0; }

void delete_tree(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L".." || is_kept(name)) continue;
            std::wstring full = path + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                delete_tree(full);
                RemoveDirectoryW(full.c_str());
            } else {
                DeleteFileW(full.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
}

// The names in directory, "." and ".." left out.
std::vector<std::wstring> directory_entries(const std::wstring& directory) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L".." && !is_kept(name)) names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

std::wstring temp_directory;
// Each timed run takes the next number and none is used twice, which lets events be sorted by job
// even when reports arrive late.
ULONG_PTR next_key = 1;

// The names of the directories made directly in temp_directory, as
// ReadDirectoryChangesW reports them, so that a run is seen to have made its
// directory and not only to have left none.
CRITICAL_SECTION made_directories_lock;
// Shared by the watching thread and the timing code, so touch it only under made_directories_lock.
// Names are added for the whole session and not removed; the process id in the searched prefix
// picks out the run.
std::vector<std::wstring> made_directories;

// Blocks in ReadDirectoryChangesW and records each batch of names. It returns only when that call
// fails, after which no more directories are recorded.
DWORD WINAPI watch_temp_directory(void* directory) {
    // ReadDirectoryChangesW needs a DWORD-aligned buffer. It is static to keep 64 KiB off the
    // thread's stack, which also means that only one such thread may run.
    alignas(DWORD) static unsigned char buffer[64 * 1024];
    for (;;) {
        DWORD got = 0;
        // FALSE leaves out subdirectories, so directories that a program makes deeper in its own
        // tree are not reported.
        if (!ReadDirectoryChangesW(directory, buffer, sizeof buffer, FALSE, FILE_NOTIFY_CHANGE_DIR_NAME, &got, nullptr,
                                   nullptr))
            return 1;
        // A successful call with got equal to 0 means that the changes did not fit and were
        // discarded; the buffer then holds no records to read, so the loop is skipped.
        for (DWORD offset = 0; got != 0;) {
            auto* change = reinterpret_cast<FILE_NOTIFY_INFORMATION*>(buffer + offset);
            if (change->Action == FILE_ACTION_ADDED) {
                EnterCriticalSection(&made_directories_lock);
                // FileNameLength is in bytes and the name has no terminating zero, so the length
                // must be passed: 24 bytes make 12 characters.
                made_directories.emplace_back(change->FileName, change->FileNameLength / sizeof(wchar_t));
                LeaveCriticalSection(&made_directories_lock);
            }
            // The offsets are relative to the current record, and 0 marks the last one.
            if (change->NextEntryOffset == 0) break;
            offset += change->NextEntryOffset;
        }
    }
}

// Whether a directory whose name starts with prefix has been reported; waits
// up to a second for the report.
bool saw_directory_made(const std::wstring& prefix) {
    // Polls up to 100 times with 10 ms between, because the report comes from another thread and
    // may arrive after the run has ended. The lock is released before each sleep so that the
    // watcher can add names.
    for (int wait = 0; wait < 100; ++wait) {
        EnterCriticalSection(&made_directories_lock);
        bool seen = false;
        for (const std::wstring& name : made_directories) seen = seen || name.compare(0, prefix.size(), prefix) == 0;
        LeaveCriticalSection(&made_directories_lock);
        if (seen) return true;
        Sleep(10);
    }
    return false;
}

// One timed run of p; returns false when the program failed.
bool time_one_run(program& p, int round, bool keep) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) fail(L"cannot create a job object for", p.label);
    ULONG_PTR key = next_key++;
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{reinterpret_cast<void*>(key), completion_port};
    if (!SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &association, sizeof association))
        fail(L"cannot give the job a completion port for", p.label);
    awaited_key.store(key);
    ResetEvent(job_drained);
    std::size_t first_event = event_count.load();

    std::vector<wchar_t> line(p.command_line.begin(), p.command_line.end());
    line.push_back(0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};

    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    // A retried start stays in this run's time; the note on standard error tells.
    if (!start_process(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                       &started, stderr)) {
        std::fwprintf(stderr, L"bench_driver: cannot start %ls (error %lu)\n", p.command_line.c_str(), GetLastError());
        CloseHandle(job);
        ++p.failed_runs;
        return false;
    }
    if (!AssignProcessToJobObject(job, started.hProcess)) fail(L"cannot put into a job:", p.label);
    ResumeThread(started.hThread);
    WaitForSingleObject(started.hProcess, INFINITE);
    QueryPerformanceCounter(&end);

    DWORD exit_code = 1;
    GetExitCodeProcess(started.hProcess, &exit_code);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    // Every process of the job has ended once the port says so.
    WaitForSingleObject(job_drained, 2000);
    CloseHandle(job);

    timed_run run;
    run.round = round;
    run.total_ms = milliseconds_between(start, end);
    DWORD second_process = 0;
    LARGE_INTEGER second_start{}, second_end{};
    std::size_t last_event = std::min(event_count.load(), event_capacity);
    for (std::size_t i = first_event; i < last_event; ++i) {
        const job_event& e = events[i];
        if (e.key != key || e.process_id == started.dwProcessId) continue;
        if (e.message == JOB_OBJECT_MSG_NEW_PROCESS && second_process == 0) {
            second_process = e.process_id;
            second_start = e.when;
        } else if ((e.message == JOB_OBJECT_MSG_EXIT_PROCESS || e.message == JOB_OBJECT_MSG_ABNORMAL_EXIT_PROCESS) &&
                   e.process_id == second_process) {
            second_end = e.when;
        }
    }
    if (second_process != 0 && second_end.QuadPart != 0) {
        run.until_second_ms = milliseconds_between(start, second_start);
        run.second_ms = milliseconds_between(second_start, second_end);
        run.after_second_ms = milliseconds_between(second_end, end);
    }

    if (makes_fresh_directory(p.role) || p.role == L"limit") {
        bool fresh = makes_fresh_directory(p.role);
        std::wstring prefix = (fresh ? L"onefile_" : L"limit_") + std::to_wstring(started.dwProcessId) + (fresh ? L"_" : L"");
        if (!saw_directory_made(prefix)) {
            ++p.unseen_directory_runs;
            std::fwprintf(stderr, L"bench_driver: %ls made no directory %ls*\n", p.label.c_str(), prefix.c_str());
        }
        std::vector<std::wstring> left = directory_entries(temp_directory);
        ++p.checked_runs;
        if (!left.empty()) {
            ++p.left_behind_runs;
            std::fwprintf(stderr, L"bench_driver: %ls left %ls behind in %ls\n", p.label.c_str(), left[0].c_str(),
                          temp_directory.c_str());
            delete_tree(temp_directory);
        }
    }
    if (exit_code != 0) {
        std::fwprintf(stderr, L"bench_driver: %ls ended with status %lu\n", p.label.c_str(), exit_code);
        ++p.failed_runs;
        return false;
    }
    if (keep) p.runs.push_back(run);
    return true;
}

// One run of p with its memory sampled every millisecond.
void sample_one_run(program& p) {
    std::vector<wchar_t> line(p.command_line.begin(), p.command_line.end());
    line.push_back(0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!start_process(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started, stderr))
        fail(L"cannot start", p.command_line);
    CloseHandle(started.hThread);
    memory_peak peak;
    for (;;) {
        PROCESS_MEMORY_COUNTERS_EX counters{};
        counters.cb = sizeof counters;
        if (K32GetProcessMemoryInfo(started.hProcess, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                    sizeof counters)) {
            // Windows gives PrivateUsage and PagefileUsage the same value, the
            // process's private commit; Wine fills only PagefileUsage for
            // another process (from the Linux process's anonymous resident
            // memory and swap), and PeakPagefileUsage with the same value.
            SIZE_T private_bytes = std::max(counters.PrivateUsage, counters.PagefileUsage);
            peak.private_usage = std::max<std::uint64_t>(peak.private_usage, private_bytes);
            peak.peak_pagefile_usage = std::max<std::uint64_t>(peak.peak_pagefile_usage, counters.PeakPagefileUsage);
            peak.peak_working_set = std::max<std::uint64_t>(peak.peak_working_set, counters.PeakWorkingSetSize);
            ++peak.samples;
        }
        // Waiting 1 ms on the process both paces the sampling and notices the end. The wait
        // follows the sample, so at least one query is tried even for a very short process.
        if (WaitForSingleObject(started.hProcess, 1) == WAIT_OBJECT_0) break;
    }
    DWORD exit_code = 1;
    GetExitCodeProcess(started.hProcess, &exit_code);
    CloseHandle(started.hProcess);
    if (exit_code != 0) ++p.failed_runs;
    p.memory.push_back(peak);
    if (!directory_entries(temp_directory).empty()) {
        ++p.memory_left_behind_runs;
        delete_tree(temp_directory);
    }
}

struct spread {
    double median = 0, minimum = 0, q1 = 0, q3 = 0, maximum = 0;
    std::size_t count = 0;
};

// Interpolates linearly between the two nearest values. For 10, 20, 30, 40 and q 0.25 the position
// is 0.75, which gives 17.5. sorted must be in ascending order and not empty, since size() - 1
// would wrap around.
double quantile(const std::vector<double>& sorted, double q) {
    double position = q * static_cast<double>(sorted.size() - 1);
    std::size_t below = static_cast<std::size_t>(position);
    // Keeps the upper index inside the vector for the last position and for a single value.
    std::size_t above = std::min(below + 1, sorted.size() - 1);
    return sorted[below] + (position - static_cast<double>(below)) * (sorted[above] - sorted[below]);
}

spread spread_of(std::vector<double> values) {
    spread s;
    // Drops the -1 that marks a phase that was not measured, so count tells how many runs had one.
    // When nothing remains the result is all zeros, which callers recognise by the count or by a
    // zero median.
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }), values.end());
    s.count = values.size();
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    s.median = quantile(values, 0.5);
    s.minimum = values.front();
    s.q1 = quantile(values, 0.25);
    s.q3 = quantile(values, 0.75);
    s.maximum = values.back();
    return s;
}

// field is a pointer to one of the double members of timed_run, so the same code serves the total
// and each phase.
template <typename Field>
spread spread_of_runs(const program& p, Field field) {
    std::vector<double> values;
    for (const timed_run& run : p.runs) values.push_back(run.*field);
    return spread_of(values);
}

// The column widths must match those of the two headings printed in wmain.
void print_spread_row(const wchar_t* label, const spread& s) {
    std::wprintf(L"  %-30ls %5zu %9.1f %9.1f %9.1f %9.1f %9.1f\n", label, s.count, s.median, s.minimum, s.q1, s.q3,
                 s.maximum);
}

// Returns the first program with the role, so further ones appear in the tables but not in the
// summary. The pointer stays valid only while the vector is not resized.
program* find_role(std::vector<program>& programs, const wchar_t* role) {
    for (program& p : programs)
        if (p.role == role) return &p;
    return nullptr;
}

double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Takes the upper of the two middle values when the number is even: 2, 4, 6, 8 gives 6. It serves
// only the sample counts, where no interpolation is needed.
std::uint64_t median_of(std::vector<std::uint64_t> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::uint64_t largest_private(const program& p) {
    std::uint64_t largest = 0;
    for (const memory_peak& m : p.memory) largest = std::max(largest, m.private_usage);
    return largest;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int rounds = 15, warmup = 2, memory_runs = 5;
    std::wstring raw_path;
    std::uint64_t payload_bytes = 0;
    std::vector<program> programs;
    for (int i = 1; i < argc; ++i) {
        std::wstring option = argv[i];
        if (option == L"--rounds" && i + 1 < argc) {
            rounds = _wtoi(argv[++i]);
        } else if (option == L"--warmup" && i + 1 < argc) {
            warmup = _wtoi(argv[++i]);
        } else if (option == L"--memory-runs" && i + 1 < argc) {
            memory_runs = _wtoi(argv[++i]);
        } else if (option == L"--raw" && i + 1 < argc) {
            raw_path = argv[++i];
        } else if (option == L"--temp" && i + 1 < argc) {
            temp_directory = argv[++i];
        } else if (option == L"--keep" && i + 1 < argc) {
            kept_prefix = argv[++i];
        } else if (option == L"--payload-bytes" && i + 1 < argc) {
            payload_bytes = _wcstoui64(argv[++i], nullptr, 10);
        } else if (option == L"--program" && i + 3 < argc) {
            program p;
            p.label = argv[i + 1];
            p.role = argv[i + 2];
            p.command_line = argv[i + 3];
            programs.push_back(p);
            i += 3;
        } else {
            std::fwprintf(stderr, L"bench_driver: unknown or incomplete option %ls\n", option.c_str());
            return 2;
        }
    }
    if (programs.empty() || temp_directory.empty() || rounds < 1) {
        std::fwprintf(stderr, L"bench_driver: need --temp and at least one --program\n");
        return 2;
    }
    QueryPerformanceFrequency(&counter_frequency);
    CreateDirectoryW(temp_directory.c_str(), nullptr);
    delete_tree(temp_directory);
    SetEnvironmentVariableW(L"TMP", temp_directory.c_str());
    SetEnvironmentVariableW(L"TEMP", temp_directory.c_str());

    completion_port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    job_drained = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (completion_port == nullptr || job_drained == nullptr) fail(L"cannot make a completion port", L"");
    CloseHandle(CreateThread(nullptr, 0, receive_job_events, nullptr, 0, nullptr));
    InitializeCriticalSection(&made_directories_lock);
    HANDLE watched = CreateFileW(temp_directory.c_str(), FILE_LIST_DIRECTORY,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (watched == INVALID_HANDLE_VALUE) fail(L"cannot watch", temp_directory);
    CloseHandle(CreateThread(nullptr, 0, watch_temp_directory, watched, 0, nullptr));

    std::size_t n = programs.size();
    for (int round = -warmup; round < rounds; ++round) {
        std::size_t first = static_cast<std::size_t>((round + warmup) % static_cast<int>(n));
        for (std::size_t k = 0; k < n; ++k) time_one_run(programs[(first + k) % n], round, round >= 0);
        if (round < 0)
            std::fwprintf(stderr, L"\rbench_driver: warm-up round %d of %d", round + warmup + 1, warmup);
        else
            std::fwprintf(stderr, L"\rbench_driver: round %d of %d       ", round + 1, rounds);
    }
    std::fwprintf(stderr, L"\n");
    for (int run = 0; run < memory_runs; ++run)
        for (program& p : programs)
            if (p.role != L"extra") sample_one_run(p);

    if (!raw_path.empty()) {
        FILE* raw = _wfopen(raw_path.c_str(), L"w");
        if (raw == nullptr) fail(L"cannot write", raw_path);
        std::fwprintf(raw, L"round,program,total_ms,to_second_start_ms,second_ms,after_second_end_ms\n");
        for (const program& p : programs)
            for (const timed_run& r : p.runs)
                std::fwprintf(raw, L"%d,%ls,%.3f,%.3f,%.3f,%.3f\n", r.round, p.label.c_str(), r.total_ms,
                              r.until_second_ms, r.second_ms, r.after_second_ms);
        std::fclose(raw);
    }

    std::wprintf(L"Timed runs, in ms (QueryPerformanceCounter around CreateProcessW and WaitForSingleObject;\n"
                 L"%d rounds in round-robin order after %d warm-up rounds):\n", rounds, warmup);
    std::wprintf(L"  %-30ls %5ls %9ls %9ls %9ls %9ls %9ls\n", L"program", L"runs", L"median", L"min", L"q1", L"q3",
                 L"max");
    for (const program& p : programs) print_spread_row(p.label.c_str(), spread_of_runs(p, &timed_run::total_ms));
    std::wprintf(L"\nPhases, in ms (from the job's reports of the second process's start and end):\n");
    std::wprintf(L"  %-30ls %5ls %9ls %9ls %9ls %9ls %9ls\n", L"program: phase", L"runs", L"median", L"min", L"q1",
                 L"q3", L"max");
    for (const program& p : programs) {
        if (spread_of_runs(p, &timed_run::second_ms).count == 0) continue;
        print_spread_row((p.label + L": to 2nd start").c_str(), spread_of_runs(p, &timed_run::until_second_ms));
        print_spread_row((p.label + L": 2nd process").c_str(), spread_of_runs(p, &timed_run::second_ms));
        print_spread_row((p.label + L": after 2nd end").c_str(), spread_of_runs(p, &timed_run::after_second_ms));
    }

    program* launcher = find_role(programs, L"launcher");
    program* limit = find_role(programs, L"limit");
    program* direct = find_role(programs, L"direct");
    program* image = find_role(programs, L"image");
    std::wprintf(L"\nSummary:\n");
    double payload_mib = mib(payload_bytes);
    if (launcher != nullptr && limit != nullptr) {
        double a = spread_of_runs(*launcher, &timed_run::total_ms).median;
        double b = spread_of_runs(*limit, &timed_run::total_ms).median;
        std::wprintf(L"  A/B (medians)                 %.3f   (goal: at most 1.10)\n", a / b);
    }
    if (launcher != nullptr && direct != nullptr) {
        double a = spread_of_runs(*launcher, &timed_run::total_ms).median;
        double c = spread_of_runs(*direct, &timed_run::total_ms).median;
        std::vector<double> paired;
        for (std::size_t i = 0; i < std::min(launcher->runs.size(), direct->runs.size()); ++i)
            paired.push_back(launcher->runs[i].total_ms - direct->runs[i].total_ms);
        spread d = spread_of(paired);
        std::wprintf(L"  A - C (medians)               %.1f ms   (per-round differences: %.1f to %.1f ms)\n", a - c,
                     d.minimum, d.maximum);
        std::wprintf(L"  payload / (A - C)             %.0f MiB/s   (%.2f MiB of data; the whole overhead counted)\n",
                     payload_mib / ((a - c) / 1000.0), payload_mib);
    }
    program* cached = find_role(programs, L"cached");
    program* cached_first = find_role(programs, L"cached-first");
    if (cached != nullptr && direct != nullptr)
        std::wprintf(L"  cached warm start / C (medians) %.3f   (goal: at most 1.25; 2 for 5,000 files)\n",
                     spread_of_runs(*cached, &timed_run::total_ms).median /
                         spread_of_runs(*direct, &timed_run::total_ms).median);
    program* splash = find_role(programs, L"splash");
    if (splash != nullptr && launcher != nullptr)
        std::wprintf(L"  splash build / A (medians)    %.3f   (goal: at most 1.05)\n",
                     spread_of_runs(*splash, &timed_run::total_ms).median /
                         spread_of_runs(*launcher, &timed_run::total_ms).median);
    if (cached_first != nullptr && launcher != nullptr)
        std::wprintf(L"  cached first start / A (medians) %.3f   (goal: at most 1.10)\n",
                     spread_of_runs(*cached_first, &timed_run::total_ms).median /
                         spread_of_runs(*launcher, &timed_run::total_ms).median);
    if (launcher != nullptr && image != nullptr) {
        double a = spread_of_runs(*launcher, &timed_run::until_second_ms).median;
        double e = spread_of_runs(*image, &timed_run::until_second_ms).median;
        if (a > 0 && e > 0)
            std::wprintf(L"  unpacking phase               %.1f ms = A's time to its child's start %.1f ms\n"
                         L"                                  - the same-image reference's %.1f ms\n"
                         L"  payload / unpacking phase     %.0f MiB/s\n",
                         a - e, a, e, payload_mib / ((a - e) / 1000.0));
    }
    if (limit != nullptr && image != nullptr) {
        double b = spread_of_runs(*limit, &timed_run::until_second_ms).median;
        double e = spread_of_runs(*image, &timed_run::until_second_ms).median;
        if (b > 0 && e > 0)
            std::wprintf(L"  B's writing phase             %.1f ms, %.0f MiB/s (the same split)\n", b - e,
                         payload_mib / ((b - e) / 1000.0));
    }

    std::wprintf(L"\nMemory of the started (first) process, in MiB: the largest of %d runs, each sampled every ms\n"
                 L"(PROCESS_MEMORY_COUNTERS_EX; Private is PrivateUsage, or PagefileUsage where that is 0,\n"
                 L"the private commit; PeakPagefile is PeakPagefileUsage, its peak):\n",
                 memory_runs);
    std::wprintf(L"  %-30ls %8ls %12ls %12ls %10ls\n", L"program", L"samples", L"Private", L"PeakPagefile",
                 L"PeakWS");
    for (const program& p : programs) {
        if (p.memory.empty()) continue;
        memory_peak largest;
        std::vector<std::uint64_t> samples;
        for (const memory_peak& m : p.memory) {
            largest.private_usage = std::max(largest.private_usage, m.private_usage);
            largest.peak_pagefile_usage = std::max(largest.peak_pagefile_usage, m.peak_pagefile_usage);
            largest.peak_working_set = std::max(largest.peak_working_set, m.peak_working_set);
            samples.push_back(static_cast<std::uint64_t>(m.samples));
        }
        std::wprintf(L"  %-30ls %8llu %12.2f %12.2f %10.2f\n", p.label.c_str(),
                     static_cast<unsigned long long>(median_of(samples)), mib(largest.private_usage),
                     mib(largest.peak_pagefile_usage), mib(largest.peak_working_set));
    }
    if (launcher != nullptr && image != nullptr && !launcher->memory.empty() && !image->memory.empty()) {
        double beyond = mib(largest_private(*launcher)) - mib(largest_private(*image));
        std::wprintf(L"  A's parent beyond the same-image reference: %.2f MiB   (goal: at most 4 MiB)\n", beyond);
    }

    std::wprintf(L"\nTemporary directory after each run:\n");
    bool all_well = true;
    for (const program& p : programs) {
        if (p.failed_runs > 0) {
            std::wprintf(L"  %ls: %d runs FAILED\n", p.label.c_str(), p.failed_runs);
            all_well = false;
        }
        if (!makes_fresh_directory(p.role) && p.role != L"limit") continue;
        std::wprintf(L"  %ls: its directory seen made in %d and gone (DIR empty) after %d of %d runs (warm-up"
                     L" included); DIR empty after %d of %zu memory runs\n",
                     p.label.c_str(), p.checked_runs - p.unseen_directory_runs, p.checked_runs - p.left_behind_runs,
                     p.checked_runs, static_cast<int>(p.memory.size()) - p.memory_left_behind_runs, p.memory.size());
        if (p.left_behind_runs != 0 || p.memory_left_behind_runs != 0 || p.unseen_directory_runs != 0)
            all_well = false;
    }
    return all_well ? 0 : 1;
}
