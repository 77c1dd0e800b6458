// The test double's core: the simulated system's reset, its call log and
// faults, its report of itself, its clock, and the handles shared by every
// kind of object.
#include "tests/support/double_system.h"

namespace fake {

// Takes no lock, and the reference dies when reset() deletes the State, so fetch it again after
// each reset.
Settings& settings() { return st().settings; }

// The threads need state_mutex to finish, so joining them under the lock would deadlock. Swapping
// the list out under the lock lets the joins run without it.
void join_all(std::vector<std::thread>& threads) {
    std::vector<std::thread> joining;
    {
        Guard g(state_mutex);
        joining.swap(threads);
    }
    for (std::thread& t : joining) t.join();
}

void note_process_end_begun() {
    if (st().threads_running_at_end < 0) st().threads_running_at_end = st().threads_running;
    system_changed.notify_all();
}

int threads_running_at_end() {
    Guard g(state_mutex);
    return st().threads_running_at_end;
}

ThreadList::~ThreadList() {
    {
        Guard g(state_mutex);
        // Without the null check, st() would build a new State here just to set the flag.
        if (state_pointer != nullptr) st().quitting = true;
        system_changed.notify_all();
    }
    join_all(*this);
}

void reset() {
    {
        Guard g(state_mutex);
        if (state_pointer != nullptr) st().quitting = true;
        system_changed.notify_all();
    }
    // Both lists must be joined before the State is deleted, because their threads may still use
    // it; quitting, set above, tells the message loops to end.
    join_all(console_event_threads);
    join_all(created_threads);
    Guard g(state_mutex);
    // Memory of platform::malloc still held goes with the simulated process,
    // as a fatal stop leaves it behind.
    for (void* memory : heap_blocks()) std::free(memory);
    heap_blocks().clear();
    delete state_pointer;
    state_pointer = new State;
    st().processes[st().settings.own_process_id] = Process{st().settings.own_process_id, st().settings.own_image,
                                                            st().settings.command_line};
    add_directory(L"C:\\Users\\user\\AppData\\Local\\Temp");
    add_directory(L"C:\\Apps");
    // These two are thread_local, so only the values of the thread calling reset() are cleared.
    last_error = 0;
    errno_value = 0;
}

const std::vector<Call>& calls() { return st().calls; }

std::vector<Call> calls_named(const std::string& name) {
    require_recorded_call(name);
    Guard g(state_mutex);
    std::vector<Call> out;
    for (const Call& c : st().calls)
        if (c.name == name) out.push_back(c);
    return out;
}

std::size_t count_calls(const std::string& name) { return calls_named(name).size(); }

std::string describe() {
    Guard g(state_mutex);
    std::ostringstream o;
    o << "--- simulated system at " << st().clock << " ms\nenvironment:\n";
    for (auto& [k, v] : st().environment) o << "  " << narrow(v.first) << "=" << narrow(v.second) << "\n";
    o << "files:\n";
    for (auto& [k, n] : st().nodes)
        o << "  " << narrow(n.name) << (n.directory ? "\\" : "") << (n.directory ? "" : " " + std::to_string(n.data.size()))
          << (file_held(n) ? " (held)" : "") << (n.read_handles > 0 ? " (open)" : "") << (n.read_only ? " (read-only)" : "")
          << (n.link ? " -> " + narrow(n.link_target) : "") << "\n";
    o << "processes:\n";
    for (auto& [id, p] : st().processes)
        o << "  " << id << " " << narrow(p.image) << (p.running ? " running" : " ended " + std::to_string(p.exit_code))
          << "\n";
    o << "stdout: " << st().out << "\nstderr: " << st().err << "\ncalls:\n";
    for (const Call& c : st().calls) o << "  " << c.name << "(" << narrow(c.text) << ", " << c.number << ")\n";
    return o.str();
}

bool is_recorded_call(const std::string& name) { return recorded_call_names().count(name) != 0; }

void fail_call(const std::string& name, int nth, DWORD error, bool persistent) {
    require_recorded_call(name);
    Guard g(state_mutex);
    st().faults.push_back(Fault{name, nth, error, persistent});
}

void clear_faults() {
    Guard g(state_mutex);
    st().faults.clear();
}

std::uint64_t clock_ms() {
    Guard g(state_mutex);
    return st().clock;
}

void before_call(const std::string& name, int nth, std::function<void()> action) {
    require_recorded_call(name);
    Guard g(state_mutex);
    st().hooks.push_back(State::Hook{name, nth, std::move(action)});
}

// The caller must not already hold state_mutex: the wait releases one level of the recursive lock,
// and waiters could then never get in.
void wait_for_blocked_waiters(int count) {
    Guard g(state_mutex);
    waiter_blocked.wait(g, [&] { return st().blocked_waiters >= count; });
}

std::size_t open_file_views() {
    Guard g(state_mutex);
    return st().file_views.size();
}

// Closed handles stay in the map, so open is counted afresh on a copy of the report.
HandleReport handle_report() {
    Guard g(state_mutex);
    HandleReport r = st().report;
    r.open = 0;
    for (auto& [v, h] : st().handles)
        if (!h.closed) r.open++;
    return r;
}

ProcessEnded run_to_end(const std::function<void()>& code) {
    try {
        code();
    } catch (const ProcessEnded& ended) {
        return ended;
    }
    // A return from main ends the process through the runtime's exit too.
    {
        Guard g(state_mutex);
        note_process_end_begun();
    }
    return ProcessEnded{ProcessEnded::exit_called, -1};
}

}  // namespace fake

namespace platform {

DWORD GetLastError() { return fake::last_error; }

BOOL CloseHandle(HANDLE object) {
    fake::run_before_call("CloseHandle");
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("CloseHandle", L"", reinterpret_cast<std::uintptr_t>(object), &error)) FAIL_WITH(FALSE);
    auto it = st().handles.find(reinterpret_cast<std::uintptr_t>(object));
    if (it == st().handles.end()) {
        fake::last_error = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    fake::HandleObject& h = it->second;
    if (h.closed) {
        st().report.closed_twice++;
        fake::last_error = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    if (h.waiters > 0) st().report.closed_while_waited_on++;
    h.closed = true;
    if (h.kind == fake::HandleKind::file) fake::close_file_handle(h);
    return TRUE;
}

void Sleep(DWORD milliseconds) {
    Guard g(state_mutex);
    DWORD error = 0;
    begin("Sleep", L"", milliseconds, &error);
    // With no stopper running the wait ends at once, and the throw reports an endless sleep
    // instead of hanging the test. The process's end is checked first, since both conditions can
    // hold together.
    if (milliseconds == INFINITE) {
        // The thread sleeps until something else ends the process.
        fake::system_changed.wait(g, [] { return st().process_ended || st().stoppers_running == 0; });
        if (st().process_ended)
            throw fake::ProcessEnded{fake::ProcessEnded::ended_by_system, st().process_end_status};
        throw fake::ProcessEnded{fake::ProcessEnded::waits_for_ever, -1};
    }
    // No real time passes: Sleep(250) at clock 1000 returns at once with the clock at 1250, so a
    // file held until 1200 is free of that hold.
    st().clock += milliseconds;
}

std::uint64_t GetTickCount64() {
    Guard g(state_mutex);
    DWORD error = 0;
    begin("GetTickCount64", L"", 0, &error);
    // Since the system's start, which lies a while before the process's.
    return 3600000 + st().clock;
}

HANDLE CreateEventW(void* event_attributes, BOOL manual_reset, BOOL initial_state, const wchar_t* name) {
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring key = name != nullptr ? fake::copy_of(name) : std::wstring();
    if (begin("CreateEventW", key, static_cast<std::uint64_t>(manual_reset), &error)) FAIL_WITH(nullptr);
    (void)event_attributes;
    if (name == nullptr) key = L"<unnamed " + std::to_wstring(++st().unnamed_events) + L">";
    if (initial_state) st().set_events.insert(key);
    return fake::new_handle(fake::HandleKind::event, key, 0);
}

BOOL SetEvent(HANDLE event) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("SetEvent", L"", 0, &error)) FAIL_WITH(FALSE);
    fake::HandleObject* h = fake::live_handle(event, fake::HandleKind::event);
    if (h == nullptr) return FALSE;
    st().set_events.insert(h->path);
    fake::system_changed.notify_all();
    return TRUE;
}

void GetSystemTimeAsFileTime(FILETIME* time) {
    Guard g(state_mutex);
    DWORD error = 0;
    begin("GetSystemTimeAsFileTime", L"", 0, &error);
    // FILETIME counts units of 100 ns, 10000 to the millisecond, so a clock of 5 adds 50000.
    std::uint64_t now = st().settings.start_filetime + st().clock * 10000;
    time->dwLowDateTime = static_cast<DWORD>(now);
    time->dwHighDateTime = static_cast<DWORD>(now >> 32);
}

}  // namespace platform
