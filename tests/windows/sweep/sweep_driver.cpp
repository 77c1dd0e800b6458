// The Windows-side driver of the sweep tests: runs of a onefile launcher
// whose template puts their folders into FOLDER, some of them killed
// outright, and what a later start leaves of their folders. It prints its
// findings, one "name=0|1" line each, and ends with 0 when all hold:
//   sweep_driver LAUNCHER FOLDER
//   - killed_left=1, killed_swept=1: both instances of a run killed
//     (TerminateProcess on each, as taskkill /f does) leave its folder, and
//     the next start's run removes it by its own end;
//   - live_kept=1: a running run's folder is unchanged while three other
//     starts run, and goes at its own end (live_gone=1);
//   - user_kept=1: a folder of the user's named onefile_4000_133000000000000000,
//     with files, stays;
//   - orphan_kept=1, orphan_swept=1: a parent killed alone leaves its folder
//     while its application runs, through a start meanwhile; the first start
//     after the application ended removes it.
// Each launcher runs in a job of the driver's, so that its instances can be
// told apart and ended.
#include <windows.h>

#include <cstdio>
#include <string>

#include "../process_start.h"

namespace {

std::wstring launcher;
std::wstring folder;
bool all_hold = true;

void report(const char* name, bool holds) {
    std::printf("%s=%d\n", name, holds ? 1 : 0);
    std::fflush(stdout);
    all_hold &= holds;
}

struct run {
    HANDLE job = nullptr;
    HANDLE parent = nullptr;
    HANDLE read_end = nullptr;
    std::string printed;
    std::wstring directory;  // the application's folder, once it is ready
};

// The folders in FOLDER, with what each holds: "name: file size ..." lines.
std::string listing_of(const std::wstring& path) {
    std::string listed;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return listed;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        char line[1024];
        std::snprintf(line, sizeof line, "%ls %lu %lu\n", name.c_str(), found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY,
                      found.nFileSizeLow);
        listed += line;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) listed += listing_of(path + L"\\" + name);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return listed;
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Starts the launcher in a job of its own; the application behaves as
// behaviour says (the stop tests' module) and the run waits until it is ready.
bool start(run& r, const wchar_t* behaviour) {
    SetEnvironmentVariableW(L"ZT_BEHAVIOUR", behaviour);
    r.job = CreateJobObjectW(nullptr, nullptr);
    output_pipe pipe = make_output_pipe();
    r.read_end = pipe.read_end;
    PROCESS_INFORMATION started{};
    // Suspended until it is in the job, so that its child is too.
    if (!start_with_output(launcher.c_str(), L"\"" + launcher + L"\"", pipe.write_end, started, stdout,
                           CREATE_SUSPENDED)) {
        CloseHandle(pipe.write_end);
        return false;
    }
    AssignProcessToJobObject(r.job, started.hProcess);
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    CloseHandle(pipe.write_end);
    r.parent = started.hProcess;
    // Until the application says it is ready, or the run ends.
    DWORD begun = GetTickCount();
    while (r.printed.find("ready") == std::string::npos && GetTickCount() - begun < 60000) {
        char chunk[4096];
        DWORD available = 0, got = 0;
        if (PeekNamedPipe(r.read_end, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
            ReadFile(r.read_end, chunk, available < sizeof chunk ? available : sizeof chunk, &got, nullptr))
            r.printed.append(chunk, got);
        else if (WaitForSingleObject(r.parent, 20) == WAIT_OBJECT_0)
            break;
    }
    std::size_t at = r.printed.find("module_dir=");
    if (at == std::string::npos) {
        std::printf("no application ready: %s\n", r.printed.c_str());
        return false;
    }
    std::size_t end = r.printed.find_first_of("\r\n", at);
    std::string directory = r.printed.substr(at + 11, end - at - 11);
    r.directory.assign(directory.begin(), directory.end());
    return true;
}

// Waits until every process of the run's job has ended.
void wait_for_job(const run& r) {
    for (int i = 0; i < 3000; ++i) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        if (!QueryInformationJobObject(r.job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                       nullptr) ||
            accounting.ActiveProcesses == 0)
            return;
        Sleep(20);
    }
}

void finish(run& r) {
    WaitForSingleObject(r.parent, 60000);
    wait_for_job(r);
    CloseHandle(r.parent);
    CloseHandle(r.read_end);
    CloseHandle(r.job);
}

// A start whose application runs a while, so that its sweep, which begins
// once the child has run for a second, has the time it needs; it runs to its
// end.
bool start_and_end_one() {
    run r;
    if (!start(r, L"sleep:2500")) return false;
    finish(r);
    return !exists(r.directory);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::printf("usage: sweep_driver LAUNCHER FOLDER\n");
        return 2;
    }
    launcher = argv[1];
    folder = argv[2];
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring user = folder + L"\\onefile_4000_133000000000000000";
    CreateDirectoryW(user.c_str(), nullptr);
    HANDLE file = CreateFileW((user + L"\\notes.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, "the user's", 10, &written, nullptr);
    CloseHandle(file);
    const std::string user_before = listing_of(user);

    // Both instances killed outright.
    run killed;
    if (!start(killed, L"sleep:60000")) return 1;
    TerminateJobObject(killed.job, 1);
    wait_for_job(killed);
    finish(killed);
    report("killed_left", exists(killed.directory + L"\\app.dll"));
    bool own_gone = start_and_end_one();
    report("killed_swept", own_gone && !exists(killed.directory));

    // A live run beside three other starts.
    run live;
    if (!start(live, L"sleep:12000")) return 1;
    std::string live_before = listing_of(live.directory);
    bool others = true;
    for (int i = 0; i < 3; ++i) others &= start_and_end_one();
    report("live_kept", others && live_before == listing_of(live.directory) && !live_before.empty());
    finish(live);
    report("live_gone", !exists(live.directory));

    // The parent alone killed while the application runs.
    run orphan;
    if (!start(orphan, L"sleep:6000")) return 1;
    TerminateProcess(orphan.parent, 1);
    WaitForSingleObject(orphan.parent, 60000);
    std::string orphan_before = listing_of(orphan.directory);
    bool meanwhile = start_and_end_one();
    report("orphan_kept", meanwhile && !orphan_before.empty() && orphan_before == listing_of(orphan.directory));
    wait_for_job(orphan);
    finish(orphan);
    report("orphan_swept", exists(orphan.directory) && start_and_end_one() && !exists(orphan.directory));

    report("user_kept", listing_of(user) == user_before && !user_before.empty());
    std::printf("left: %s", listing_of(folder).c_str());
    return all_hold ? 0 : 1;
}
