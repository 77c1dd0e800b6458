// The test double's processes: the own process, the children it starts and
// their handles, threads, the environment, modules and the payload resource.
#include "tests/support/double_system.h"

namespace fake {

namespace {

// Reached only through the address that GetProcAddress returns. A path registered in final_paths
// wins. Without one, the result is built from the node's own name, or from the path held by the
// handle when no node is found.
DWORD fake_final_path(HANDLE file, wchar_t* path, DWORD capacity, DWORD flags) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("GetFinalPathNameByHandleW", L"", flags, &error)) return 0;
    HandleObject* h = live_handle(file, HandleKind::file);
    if (h == nullptr) return 0;
    std::wstring result;
    auto it = st().final_paths.find(fold(h->path));
    if (it != st().final_paths.end()) {
        result = it->second;
    } else {
        Node* n = find_node(h->path);
        // The prefix is added here, so C:\a comes back as \\?\C:\a. A registered final path is
        // returned just as it was given, without a prefix.
        result = L"\\\\?\\" + (n != nullptr ? n->name : h->path);
    }
    return copy_out(result, path, capacity);
}


int kernel32_marker;
// Under Wine, ntdll: the one export asked of it.
int ntdll_marker;
const char* wine_get_version() { return "8.0"; }

}  // namespace

// The system's splitting rules for a command line, as CommandLineToArgvW applies them.
std::vector<std::wstring> split_command_line(const std::wstring& line) {
    std::vector<std::wstring> out;
    std::size_t i = 0, n = line.size();
    std::wstring first;
    if (i < n && line[i] == L'"') {
        ++i;
        while (i < n && line[i] != L'"') first += line[i++];
        if (i < n) ++i;
    } else {
        while (i < n && line[i] != L' ' && line[i] != L'\t') first += line[i++];
    }
    out.push_back(first);
    while (true) {
        while (i < n && (line[i] == L' ' || line[i] == L'\t')) ++i;
        if (i >= n) break;
        std::wstring arg;
        bool quoted = false;
        while (i < n) {
            wchar_t c = line[i];
            if (!quoted && (c == L' ' || c == L'\t')) break;
            if (c == L'\\') {
                std::size_t run = 0;
                // Backslashes can only be judged once the whole run is counted, because their
                // meaning depends on whether a quote follows.
                while (i < n && line[i] == L'\\') { ++run; ++i; }
                if (i < n && line[i] == L'"') {
                    // Each pair before a quote gives one backslash, and an odd one left over makes
                    // the quote literal. Three backslashes and a quote give \" as text. Two and a
                    // quote give one backslash, and the quote is left for the next pass, where it
                    // opens or closes a quoted part.
                    arg.append(run / 2, L'\\');
                    if (run % 2 == 1) { arg += L'"'; ++i; }
                } else {
                    arg.append(run, L'\\');
                }
                // The run may have reached the end of the line, so the loop condition has to be
                // checked again before line[i] is read.
                continue;
            }
            if (c == L'"') {
                // Two quotes inside quotes: one literal quote, and the quoted part ends.
                if (quoted && i + 1 < n && line[i + 1] == L'"') {
                    // For "a""b c" the doubled quote gives a literal one and ends quoting, so the
                    // space after b splits the text into a"b and c.
                    arg += L'"';
                    quoted = false;
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        // Added even when empty, so that a bare "" counts as an argument.
        out.push_back(arg);
    }
    return out;
}

void set_variable(const std::wstring& name, const std::wstring& value) {
    Guard g(state_mutex);
    // The folded name is the key and the pair keeps the spelling last given. Names that fold alike
    // share one entry, and the later call replaces both the spelling and the value.
    st().environment[fold(name)] = {name, value};
}

bool has_variable(const std::wstring& name) {
    Guard g(state_mutex);
    return st().environment.count(fold(name)) != 0;
}

// A missing variable and an empty one both give an empty string. Use has_variable to tell them
// apart.
std::wstring variable(const std::wstring& name) {
    Guard g(state_mutex);
    auto it = st().environment.find(fold(name));
    return it == st().environment.end() ? std::wstring() : it->second.second;
}

// The image also serves as the command line. The new process is not listed in started_processes,
// which CreateProcessW fills.
DWORD add_process(const std::wstring& image) {
    Guard g(state_mutex);
    DWORD id = st().next_process_id++;
    st().processes[id] = Process{id, image, image};
    return id;
}

// Returns a copy, so later changes do not show in it. An unknown id gives a default Process.
// Unlike GetExitCodeProcess, this does not call advance_process first.
Process process(DWORD id) {
    Guard g(state_mutex);
    auto it = st().processes.find(id);
    return it == st().processes.end() ? Process{} : it->second;
}

void set_process_creation_time(DWORD id, std::uint64_t filetime) {
    Guard g(state_mutex);
    st().processes[id].creation_time = filetime;
}

std::uint64_t process_creation_time(DWORD id) {
    Guard g(state_mutex);
    auto it = st().processes.find(id);
    if (it == st().processes.end()) return 0;
    return it->second.creation_time != 0 ? it->second.creation_time : st().settings.start_filetime - id;
}

void add_process_module(DWORD id, const std::wstring& path) {
    Guard g(state_mutex);
    st().processes[id].modules.push_back(path);
    if (Node* n = find_node(path)) n->mapped_elsewhere = true;
}

void end_process_module(const std::wstring& path) {
    Guard g(state_mutex);
    if (Node* n = find_node(path)) n->mapped_elsewhere = false;
}

void end_process(DWORD id, DWORD exit_code) {
    Guard g(state_mutex);
    auto it = st().processes.find(id);
    if (it != st().processes.end()) finish_process(it->second, exit_code);
}

void remove_process(DWORD id) {
    Guard g(state_mutex);
    st().processes.erase(id);
}

DWORD start_process_from(DWORD parent_id, const std::wstring& image, DWORD creation_flags) {
    Guard g(state_mutex);
    DWORD id = st().next_process_id++;
    if (!join_parents_jobs(parent_id, id, creation_flags)) return 0;
    st().processes[id] = Process{id, image, image};
    return id;
}

void place_own_process_in_job(DWORD limit_flags) {
    Guard g(state_mutex);
    std::uintptr_t job = st().next_handle;
    st().next_handle += 4;
    st().job_members[job].insert(st().settings.own_process_id);
    st().job_flags[job] = limit_flags;
}

// One value is kept for the whole system, not one for each job: the flags from the last successful
// SetInformationJobObject call.
DWORD job_limit_flags() {
    Guard g(state_mutex);
    return st().job_limit_flags;
}

std::vector<DWORD> started_processes() {
    Guard g(state_mutex);
    return st().started;
}

CreateProcessRecord last_create_process() {
    Guard g(state_mutex);
    return st().last_create;
}

void add_module(const std::wstring& path, const std::string& export_name, void* address) {
    Guard g(state_mutex);
    // The first export of a path creates the module, and a repeated export name replaces the
    // address. LoadLibraryExW hands out the address of this inner map as the module handle.
    st().modules[fold(path)][export_name] = address;
}

// The old buffer is freed here, so a pointer obtained earlier from LockResource must not be used
// after this call.
void set_payload(const std::string& bytes) {
    Guard g(state_mutex);
    // Exactly the payload's size, so that a read past its end is caught by
    // the address sanitizer.
    st().payload.bytes = std::make_unique<unsigned char[]>(bytes.size());
    std::memcpy(st().payload.bytes.get(), bytes.data(), bytes.size());
    st().payload.size = bytes.size();
    st().has_payload = true;
}

void set_splash_resource(const std::string& bytes) {
    Guard g(state_mutex);
    st().splash.bytes = std::make_unique<unsigned char[]>(bytes.size());
    std::memcpy(st().splash.bytes.get(), bytes.data(), bytes.size());
    st().splash.size = bytes.size();
    st().has_splash = true;
}

}  // namespace fake

namespace platform {

DWORD GetCurrentProcessId() {
    Guard g(state_mutex);
    DWORD error = 0;
    // The result of begin is ignored because this call has no value that reports failure.
    begin("GetCurrentProcessId", L"", 0, &error);
    return st().settings.own_process_id;
}

HANDLE OpenProcess(DWORD access, BOOL inherit_handle, DWORD process_id) {
    Guard g(state_mutex);
    DWORD error = 0;
    // When begin returns true, the call ends here with the failure value passed to FAIL_WITH,
    // before doing its own work. The calls below follow the same pattern.
    if (begin("OpenProcess", L"", process_id, &error)) FAIL_WITH(nullptr);
    (void)access;
    (void)inherit_handle;
    // Only the record has to exist. A process that has ended can still be opened until
    // remove_process erases it.
    if (st().processes.count(process_id) == 0) {
        fake::last_error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    return fake::new_handle(fake::HandleKind::process, L"", process_id);
}

// The ids of the processes that run; an ended one is gone from the list.
BOOL K32EnumProcesses(DWORD* process_ids, DWORD size, DWORD* bytes_returned) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("K32EnumProcesses", L"", size, &error)) FAIL_WITH(FALSE);
    DWORD count = 0;
    for (auto& [id, p] : st().processes) {
        fake::advance_process(p);
        if (!p.running) continue;
        if ((count + 1) * sizeof(DWORD) > size) break;
        process_ids[count++] = id;
    }
    *bytes_returned = count * static_cast<DWORD>(sizeof(DWORD));
    return TRUE;
}

// A process's image first, then the modules it loaded; an HMODULE here is
// the module's place in that list, plus one.
BOOL K32EnumProcessModules(HANDLE process, HMODULE* modules, DWORD size, DWORD* bytes_needed) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("K32EnumProcessModules", L"", size, &error)) FAIL_WITH(FALSE);
    fake::HandleObject* h = fake::live_handle(process, fake::HandleKind::process);
    if (h == nullptr) return FALSE;
    std::size_t count = 1 + st().processes[h->process_id].modules.size();
    *bytes_needed = static_cast<DWORD>(count * sizeof(HMODULE));
    for (std::size_t i = 0; i < count && (i + 1) * sizeof(HMODULE) <= size; ++i)
        modules[i] = reinterpret_cast<HMODULE>(i + 1);
    return TRUE;
}

DWORD K32GetModuleFileNameExW(HANDLE process, HMODULE module, wchar_t* file_name, DWORD size) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("K32GetModuleFileNameExW", L"", size, &error)) FAIL_WITH(0);
    fake::HandleObject* h = fake::live_handle(process, fake::HandleKind::process);
    if (h == nullptr || size == 0) return 0;
    const fake::Process& p = st().processes[h->process_id];
    std::size_t place = reinterpret_cast<std::uintptr_t>(module);
    if (place > 1 + p.modules.size()) {
        fake::last_error = ERROR_INVALID_HANDLE;
        return 0;
    }
    std::wstring image = place <= 1 ? p.image : p.modules[place - 2];
    std::size_t n = std::min<std::size_t>(image.size(), size - 1);
    std::copy(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n), file_name);
    file_name[n] = 0;
    return static_cast<DWORD>(n);
}

BOOL CreateProcessW(const wchar_t* application_name, wchar_t* command_line, void* process_attributes,
                    void* thread_attributes, BOOL inherit_handles, DWORD creation_flags, void* environment,
                    const wchar_t* current_directory, STARTUPINFOW* startup_info,
                    PROCESS_INFORMATION* process_information) {
    fake::run_before_call("CreateProcessW");
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring line = fake::copy_of(command_line);
    if (begin("CreateProcessW", line, creation_flags, &error)) FAIL_WITH(FALSE);
    (void)process_attributes;
    (void)thread_attributes;
    st().last_create = fake::CreateProcessRecord{fake::copy_of(application_name), line, inherit_handles, creation_flags,
                                                 environment != nullptr, current_directory != nullptr, *startup_info};
    std::wstring image = fake::copy_of(application_name);
    if (!fake::is_file(image)) {
        fake::last_error = ERROR_FILE_NOT_FOUND;
        return FALSE;
    }
    DWORD id = st().next_process_id++;
    if (!fake::join_parents_jobs(st().settings.own_process_id, id, creation_flags)) {
        fake::last_error = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    fake::Process child{id, image, line};
    // A suspended child starts what it does only once its thread is resumed.
    if ((creation_flags & CREATE_SUSPENDED) != 0) child.suspended = true;
    else fake::begin_running(child);
    st().processes[id] = child;
    st().started.push_back(id);
    process_information->hProcess = fake::new_handle(fake::HandleKind::process, L"", id);
    process_information->hThread = fake::new_handle(fake::HandleKind::thread, L"", id);
    process_information->dwProcessId = id;
    process_information->dwThreadId = id + 1;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    fake::run_before_call("WaitForSingleObject");
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("WaitForSingleObject", L"", milliseconds, &error)) FAIL_WITH(WAIT_FAILED);
    auto other = st().handles.find(reinterpret_cast<std::uintptr_t>(object));
    if (other != st().handles.end() && !other->second.closed && other->second.kind == fake::HandleKind::event) {
        std::wstring key = other->second.path;
        if (st().set_events.count(key) != 0) return WAIT_OBJECT_0;
        if (milliseconds != INFINITE) {
            st().clock += milliseconds;
            return WAIT_TIMEOUT;
        }
        fake::system_changed.wait(g, [&] { return st().set_events.count(key) != 0 || st().quitting; });
        return st().set_events.count(key) != 0 ? WAIT_OBJECT_0 : WAIT_FAILED;
    }
    if (other != st().handles.end() && !other->second.closed && other->second.kind == fake::HandleKind::thread) {
        // A thread of CreateThread: waited for until it has ended, in real time.
        DWORD ordinal = other->second.process_id;
        st().waited_threads.insert(ordinal);
        fake::system_changed.notify_all();
        fake::system_changed.wait(g, [&] { return st().ended_threads.count(ordinal) != 0 || st().quitting; });
        return st().ended_threads.count(ordinal) != 0 ? WAIT_OBJECT_0 : WAIT_FAILED;
    }
    fake::HandleObject* h = fake::live_handle(object, fake::HandleKind::process);
    if (h == nullptr) return WAIT_FAILED;
    DWORD id = h->process_id;
    fake::Process& p = st().processes[id];
    fake::advance_process(p);
    if (!p.running) return WAIT_OBJECT_0;
    if (p.ends_on_schedule) {
        if (milliseconds == INFINITE || st().clock + milliseconds >= p.ends_at_ms) {
            st().clock = std::max(st().clock, p.ends_at_ms);
            fake::finish_process(p, p.exit_when_done);
            return WAIT_OBJECT_0;
        }
        st().clock += milliseconds;
        return WAIT_TIMEOUT;
    }
    if (milliseconds != INFINITE) {
        st().clock += milliseconds;
        return WAIT_TIMEOUT;
    }
    h->waiters++;
    std::uintptr_t value = reinterpret_cast<std::uintptr_t>(object);
    st().blocked_waiters++;
    fake::waiter_blocked.notify_all();
    fake::process_ended.wait(g, [&] { return !st().processes[id].running; });
    st().blocked_waiters--;
    st().handles[value].waiters--;
    return WAIT_OBJECT_0;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exit_code) {
    fake::run_before_call("GetExitCodeProcess");
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("GetExitCodeProcess", L"", 0, &error)) FAIL_WITH(FALSE);
    fake::HandleObject* h = fake::live_handle(process, fake::HandleKind::process);
    if (h == nullptr) return FALSE;
    fake::Process& p = st().processes[h->process_id];
    // Brings the running flag up to date before it is read. A running process reports STILL_ACTIVE
    // and the call still succeeds.
    fake::advance_process(p);
    *exit_code = p.running ? STILL_ACTIVE : p.exit_code;
    return TRUE;
}

BOOL GetProcessTimes(HANDLE process, FILETIME* creation_time, FILETIME* exit_time, FILETIME* kernel_time,
                     FILETIME* user_time) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("GetProcessTimes", L"", 0, &error)) FAIL_WITH(FALSE);
    fake::HandleObject* h = fake::live_handle(process, fake::HandleKind::process);
    if (h == nullptr) return FALSE;
    std::uint64_t created = fake::process_creation_time(h->process_id);
    *creation_time = {static_cast<DWORD>(created), static_cast<DWORD>(created >> 32)};
    *exit_time = {0, 0};
    *kernel_time = {0, 0};
    *user_time = {0, 0};
    return TRUE;
}

DWORD ResumeThread(HANDLE thread) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("ResumeThread", L"", 0, &error)) FAIL_WITH(0xFFFFFFFF);
    fake::HandleObject* h = fake::live_handle(thread, fake::HandleKind::thread);
    if (h == nullptr) return 0xFFFFFFFF;
    fake::Process& p = st().processes[h->process_id];
    // Suspension is a flag, not a count: the first resume returns 1 and further ones return 0.
    if (!p.suspended) return 0;
    p.suspended = false;
    // A process that was ended while suspended must not be started by a late resume.
    if (p.running) fake::begin_running(p);
    return 1;
}

HANDLE CreateJobObjectW(void* job_attributes, const wchar_t* name) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("CreateJobObjectW", fake::copy_of(name), 0, &error)) FAIL_WITH(nullptr);
    (void)job_attributes;
    HANDLE job = fake::new_handle(fake::HandleKind::job, L"", 0);
    // The lookup itself creates the empty member set, keyed by the handle value.
    st().job_members[reinterpret_cast<std::uintptr_t>(job)];
    return job;
}

BOOL SetInformationJobObject(HANDLE job, int information_class, void* information, DWORD length) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("SetInformationJobObject", L"", static_cast<std::uint64_t>(information_class), &error)) FAIL_WITH(FALSE);
    if (fake::live_handle(job, fake::HandleKind::job) == nullptr) return FALSE;
    if (information_class == JobObjectExtendedLimitInformation &&
        length == sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION)) {
        st().job_limit_flags = static_cast<JOBOBJECT_EXTENDED_LIMIT_INFORMATION*>(information)->BasicLimitInformation.LimitFlags;
        st().job_flags[reinterpret_cast<std::uintptr_t>(job)] = st().job_limit_flags;
        return TRUE;
    }
    fake::last_error = ERROR_INVALID_PARAMETER;
    return FALSE;
}

BOOL QueryInformationJobObject(HANDLE job, int information_class, void* information, DWORD length,
                               DWORD* return_length) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("QueryInformationJobObject", L"", static_cast<std::uint64_t>(information_class), &error))
        FAIL_WITH(FALSE);
    if (fake::live_handle(job, fake::HandleKind::job) == nullptr) return FALSE;
    if (information_class != JobObjectBasicAccountingInformation ||
        length < sizeof(JOBOBJECT_BASIC_ACCOUNTING_INFORMATION)) {
        fake::last_error = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    // Ended members stay in the set. With three members, one of them ended, the totals are 3
    // processes, 2 active and 1 terminated.
    for (DWORD id : st().job_members[reinterpret_cast<std::uintptr_t>(job)]) {
        fake::Process& p = st().processes[id];
        fake::advance_process(p);
        accounting.TotalProcesses++;
        if (p.running) accounting.ActiveProcesses++;
        else accounting.TotalTerminatedProcesses++;
    }
    *static_cast<JOBOBJECT_BASIC_ACCOUNTING_INFORMATION*>(information) = accounting;
    if (return_length != nullptr) *return_length = sizeof accounting;
    return TRUE;
}

BOOL AssignProcessToJobObject(HANDLE job, HANDLE process) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("AssignProcessToJobObject", L"", 0, &error)) FAIL_WITH(FALSE);
    if (fake::live_handle(job, fake::HandleKind::job) == nullptr) return FALSE;
    fake::HandleObject* p = fake::live_handle(process, fake::HandleKind::process);
    if (p == nullptr) return FALSE;
    st().job_members[reinterpret_cast<std::uintptr_t>(job)].insert(p->process_id);
    return TRUE;
}

BOOL TerminateJobObject(HANDLE job, UINT exit_code) {
    fake::run_before_call("TerminateJobObject");
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("TerminateJobObject", L"", exit_code, &error)) FAIL_WITH(FALSE);
    if (fake::live_handle(job, fake::HandleKind::job) == nullptr) return FALSE;
    for (DWORD id : st().job_members[reinterpret_cast<std::uintptr_t>(job)]) {
        fake::Process& p = st().processes[id];
        // Members that have already ended keep their own exit code.
        if (p.running) fake::finish_process(p, exit_code);
    }
    return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exit_code) {
    fake::run_before_call("TerminateProcess");
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("TerminateProcess", L"", exit_code, &error)) FAIL_WITH(FALSE);
    fake::HandleObject* h = fake::live_handle(process, fake::HandleKind::process);
    if (h == nullptr) return FALSE;
    fake::Process& p = st().processes[h->process_id];
    if (!p.running) {
        fake::last_error = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    fake::finish_process(p, exit_code);
    return TRUE;
}

DWORD GetActiveProcessorCount(WORD group_number) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("GetActiveProcessorCount", L"", group_number, &error)) FAIL_WITH(0);
    return st().settings.processor_count;
}

HANDLE CreateThread(void* thread_attributes, std::size_t stack_size, LPTHREAD_START_ROUTINE start_address,
                    void* parameter, DWORD creation_flags, DWORD* thread_id) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("CreateThread", L"", creation_flags, &error)) FAIL_WITH(nullptr);
    (void)thread_attributes;
    (void)stack_size;
    st().threads_started++;
    st().threads_running++;
    DWORD ordinal = static_cast<DWORD>(st().threads_started);
    fake::created_threads.emplace_back([start_address, parameter, ordinal] {
        try {
            start_address(parameter);
        } catch (const fake::ProcessEnded&) {
            // ExitProcess on this thread: the process is over.
        }
        Guard ended(state_mutex);
        if (st().settings.thread_ends_held)
            fake::system_changed.wait(ended, [&] {
                return st().waited_threads.count(ordinal) != 0 || st().threads_running_at_end >= 0 || st().quitting;
            });
        st().ended_threads.insert(ordinal);
        st().threads_running--;
        fake::system_changed.notify_all();
    });
    if (thread_id != nullptr) *thread_id = 7000 + static_cast<DWORD>(st().threads_started);
    return fake::new_handle(fake::HandleKind::thread, L"", ordinal);
}

void ExitProcess(UINT exit_code) {
    {
        Guard g(state_mutex);
        DWORD error = 0;
        begin("ExitProcess", L"", exit_code, &error);
        fake::note_process_end_begun();
        if (!st().process_ended) {
            st().process_ended = true;
            st().process_end_status = static_cast<int>(exit_code);
        }
        fake::system_changed.notify_all();
    }
    throw fake::ProcessEnded{fake::ProcessEnded::exit_process_called, static_cast<int>(exit_code)};
}

DWORD GetEnvironmentVariableW(const wchar_t* name, wchar_t* buffer, DWORD size) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("GetEnvironmentVariableW", fake::copy_of(name), size, &error)) FAIL_WITH(0);
    auto it = st().environment.find(fake::fold(fake::copy_of(name)));
    if (it == st().environment.end()) {
        fake::last_error = ERROR_ENVVAR_NOT_FOUND;
        return 0;
    }
    const std::wstring& value = it->second.second;
    // The result is 0, as for a missing variable, but ERROR_ENVVAR_NOT_FOUND is not set. Callers
    // need the last error to tell the two cases apart.
    if (value.empty()) {
        if (size > 0) buffer[0] = 0;
        return 0;
    }
    return fake::copy_out(value, buffer, size);
}

BOOL SetEnvironmentVariableW(const wchar_t* name, const wchar_t* value) {
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring n = fake::copy_of(name);
    // The number passed along, 0 or 1, separates a removal from a variable whose value really is
    // the text (removed).
    if (begin("SetEnvironmentVariableW", n + L"=" + (value == nullptr ? L"(removed)" : fake::copy_of(value)),
              value == nullptr ? 0 : 1, &error))
        FAIL_WITH(FALSE);
    if (value == nullptr) {
        if (st().environment.erase(fake::fold(n)) == 0) {
            fake::last_error = ERROR_ENVVAR_NOT_FOUND;
            return FALSE;
        }
        return TRUE;
    }
    // The system keeps values to 32767 characters.
    if (std::wcslen(value) > 32767) {
        fake::last_error = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    st().environment[fake::fold(n)] = {n, fake::copy_of(value)};
    return TRUE;
}

DWORD GetModuleFileNameW(HMODULE module, wchar_t* file_name, DWORD size) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("GetModuleFileNameW", L"", size, &error)) FAIL_WITH(0);
    (void)module;
    const std::wstring& image = st().settings.own_image;
    // The terminator must fit as well: a 10 character image needs size 11. With size 10 the name
    // is cut and the result is 10, equal to the size, which signals the cut.
    if (image.size() + 1 <= size) return fake::copy_out(image, file_name, size);
    if (size == 0) return 0;
    // With this setting the characters fill the whole buffer and no zero is written, so a caller
    // must rely on the returned length.
    if (st().settings.module_name_truncates_without_terminator) {
        std::copy(image.begin(), image.begin() + size, file_name);
    } else {
        std::copy(image.begin(), image.begin() + (size - 1), file_name);
        file_name[size - 1] = 0;
    }
    fake::last_error = ERROR_INSUFFICIENT_BUFFER;
    return size;
}

HRSRC FindResourceA(HMODULE module, const char* name, const char* type) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("FindResourceA", L"", reinterpret_cast<std::uintptr_t>(name), &error)) FAIL_WITH(nullptr);
    (void)module;
    std::uintptr_t id = reinterpret_cast<std::uintptr_t>(name);
    if (reinterpret_cast<std::uintptr_t>(type) != RT_RCDATA_ID || (id == 27 && !st().has_payload) ||
        (id == 28 && !st().has_splash) || (id != 27 && id != 28)) {
        fake::last_error = ERROR_RESOURCE_NAME_NOT_FOUND;
        return nullptr;
    }
    return id == 27 ? &st().payload : &st().splash;
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("LoadResource", L"", 0, &error)) FAIL_WITH(nullptr);
    (void)module;
    // The same pointer passes from FindResourceA through here to LockResource, which casts it back
    // to fake::Resource.
    return resource;
}

void* LockResource(HGLOBAL resource_data) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("LockResource", L"", 0, &error)) FAIL_WITH(nullptr);
    if (resource_data == nullptr) return nullptr;
    // The state keeps ownership of the bytes. No terminator is added, so the length has to come
    // from SizeofResource.
    return static_cast<fake::Resource*>(resource_data)->bytes.get();
}

DWORD SizeofResource(HMODULE module, HRSRC resource) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("SizeofResource", L"", 0, &error)) FAIL_WITH(0);
    (void)module;
    if (resource == nullptr) return 0;
    return static_cast<DWORD>(static_cast<fake::Resource*>(resource)->size);
}

void* AddDllDirectory(const wchar_t* new_directory) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("AddDllDirectory", fake::copy_of(new_directory), 0, &error)) FAIL_WITH(nullptr);
    // A fixed value that is not null stands for success. The directory has no effect on
    // LoadLibraryExW, which looks up the path it is given.
    return reinterpret_cast<void*>(0x5151);
}

HMODULE LoadLibraryExW(const wchar_t* file_name, HANDLE file, DWORD flags) {
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring path = fake::copy_of(file_name);
    if (begin("LoadLibraryExW", path, flags, &error)) FAIL_WITH(nullptr);
    (void)file;
    auto it = st().modules.find(fake::fold(path));
    if (it == st().modules.end()) {
        fake::last_error = ERROR_MOD_NOT_FOUND;
        return nullptr;
    }
    if (fake::Node* n = fake::find_node(path)) n->mapped = true;
    return &it->second;
}

HMODULE GetModuleHandleA(const char* module_name) {
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring name;
    for (const char* p = module_name; p != nullptr && *p != 0; ++p) name += static_cast<wchar_t>(*p);
    if (begin("GetModuleHandleA", name, 0, &error)) FAIL_WITH(nullptr);
    if (fake::fold(name) == L"KERNEL32.DLL") return &fake::kernel32_marker;
    if (fake::fold(name) == L"NTDLL.DLL" && st().settings.wine) return &fake::ntdll_marker;
    fake::last_error = ERROR_MOD_NOT_FOUND;
    return nullptr;
}

FARPROC GetProcAddress(HMODULE module, const char* proc_name) {
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring name;
    for (const char* p = proc_name; *p != 0; ++p) name += static_cast<wchar_t>(*p);
    if (begin("GetProcAddress", name, 0, &error)) FAIL_WITH(nullptr);
    if (module == &fake::kernel32_marker) {
        if (std::strcmp(proc_name, "GetFinalPathNameByHandleW") == 0 && st().settings.has_final_path_function)
            return reinterpret_cast<FARPROC>(&fake::fake_final_path);
        fake::last_error = ERROR_PROC_NOT_FOUND;
        return nullptr;
    }
    if (module == &fake::ntdll_marker) {
        if (std::strcmp(proc_name, "wine_get_version") == 0) return reinterpret_cast<FARPROC>(&fake::wine_get_version);
        fake::last_error = ERROR_PROC_NOT_FOUND;
        return nullptr;
    }
    auto* exports = static_cast<std::map<std::string, void*>*>(module);
    auto it = exports->find(proc_name);
    if (it == exports->end()) {
        fake::last_error = ERROR_PROC_NOT_FOUND;
        return nullptr;
    }
    return it->second;
}

const wchar_t* GetCommandLineW() {
    Guard g(state_mutex);
    DWORD error = 0;
    begin("GetCommandLineW", L"", 0, &error);
    // The pointer refers to the stored settings and stays valid only while that string is
    // unchanged.
    return st().settings.command_line.c_str();
}

}  // namespace platform
