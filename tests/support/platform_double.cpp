// The test double's implementation of platform.h. One mutex guards the whole
// simulated system, so the console handler's thread and the main thread can
// both call in; only an infinite wait on a running process releases it while
// it blocks.
#include "tests/support/platform_double.h"

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace fake {
namespace {

using platform::BOOL;
using platform::HANDLE;

// Changes ASCII letters and no others, so names that differ in the case of an accented letter stay
// different. The maps of paths, variables, modules and window classes are keyed by its result, and
// a lookup must fold in the same way.
std::wstring fold(const std::wstring& text) {
    std::wstring folded = text;
    for (auto& c : folded)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    return folded;
}

std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += (c < 0x80) ? static_cast<char>(c) : '?';
    return out;
}

// One entry of the simulated file system. Nodes hold no links to parents or children: the tree
// follows from the map's keys, where a child's key starts with its directory's key and a
// backslash. The root C: exists without a node, so code that looks for nodes has to test for it
// separately.
struct Node {
    std::wstring name;      // the path as it was created, case kept
    bool directory = false;
    std::string data;
    // Compared with the simulated clock, so the hold ends when Sleep or a timed wait moves the
    // clock far enough; 0 means not held.
    std::uint64_t held_until = 0;  // held open by another process until this time
    // Raised by the creating branch of CreateFileW; an OPEN_EXISTING open does not count here.
    int open_handles = 0;          // our own write handles, which share no delete
    bool read_only = false;
    bool link = false;             // a reparse point (symbolic link or junction) to link_target
    std::wstring link_target;      // absolute; a directory link when directory is set
};

enum class HandleKind { file, process, thread, standard, find };

// What a handle value stands for. An entry stays in the table after it is closed, with closed set,
// so that a later use or a second close can be told from a value that was never handed out.
struct HandleObject {
    HandleKind kind;
    // A path and not a pointer to the node: when the file is deleted while open, the lookup finds
    // nothing instead of following a dangling pointer.
    std::wstring path;   // files
    DWORD process_id;    // processes and threads
    bool closed = false;
    // Threads blocked on this handle in WaitForSingleObject; CloseHandle reports a close that
    // happens meanwhile.
    int waiters = 0;
    std::vector<platform::WIN32_FIND_DATAW> listing;   // finds: the entries still to report
};

// A failure to inject. nth counts from 1 over the calls of that name since reset(): with nth 2 the
// second call fails and the third works, unless persistent is set, which makes all later ones fail
// as well.
struct Fault {
    std::string name;
    int nth;
    DWORD error;
    bool persistent;
};

// The address of this struct serves as both the HRSRC and the HGLOBAL, so finding, loading and
// locking the resource pass the same pointer along.
struct Resource {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0;
};

// All that reset() throws away between tests, guarded by state_mutex. The mutex, the condition
// variables and the thread lists live outside it, because reset() needs them to stop and join the
// threads before it deletes this object.
struct State {
    Settings settings;
    std::vector<Call> calls;
    std::map<std::string, int> call_counts;
    std::vector<Fault> faults;
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> environment;  // folded name -> (name, value)
    std::map<std::wstring, Node> nodes;                                         // folded path -> node
    std::map<std::wstring, std::wstring> final_paths;                           // folded path -> final path
    std::map<std::wstring, std::wstring> short_paths;                           // folded path -> short form
    std::map<DWORD, Process> processes;
    std::vector<DWORD> started;
    CreateProcessRecord last_create{};
    std::map<std::uintptr_t, HandleObject> handles;
    // Grows by 4 and is not wound back, so no value is given out twice and a stale handle stays
    // recognisable. It starts above the three fixed values of GetStdHandle.
    std::uintptr_t next_handle = 0x100;
    DWORD next_process_id = 5000;
    std::map<std::wstring, std::map<std::string, void*>> modules;  // folded path -> exports
    std::set<std::wstring> loaded_modules;
    Resource payload;
    // Tells a missing resource from a payload of zero bytes.
    bool has_payload = false;
    // Milliseconds of simulated time. Only Sleep and waits on processes move it, so tests of long
    // delays take no real time.
    std::uint64_t clock = 0;
    std::string out;
    std::string err;
    platform::PHANDLER_ROUTINE console_handler = nullptr;
    // Owns the strings handed out by store_wide; they live until reset(), so a caller does not
    // free them.
    std::deque<std::unique_ptr<wchar_t[]>> wide_allocations;
    std::deque<std::unique_ptr<char[]>> narrow_allocations;
    std::vector<wchar_t*> split_lines;
    HandleReport report;
    std::vector<CreateFileRecord> create_files;
    // An action to run just before the nth call of a function, for changes that must happen
    // between two steps of the code under test.
    struct Hook {
        std::string name;
        int nth;
        std::function<void()> action;
    };
    std::vector<Hook> hooks;
    // Threads now blocked in an infinite wait; wait_for_blocked_waiters watches this number.
    int blocked_waiters = 0;
    // Ending the process from outside the main thread.
    bool process_ended = false;
    int process_end_status = 0;
    int stoppers_running = 0;   // console event threads and session-end deliveries under way
    // Windows, their one message loop, and the threads of CreateThread.
    struct Window {
        platform::HWND handle;
        platform::WNDPROC procedure;
        WindowRecord record;
    };
    std::map<std::wstring, platform::WNDPROC> window_classes;   // folded class name -> procedure
    std::vector<Window> window_list;
    std::deque<platform::MSG> message_queue;
    // The two counters work as sequence numbers: a sender remembers the count after its own post
    // and waits until as many messages have been dispatched.
    std::uint64_t messages_posted = 0;
    std::uint64_t messages_dispatched = 0;
    platform::LRESULT last_answer = 0;
    bool quitting = false;       // reset() asks the message loops to end
    int threads_started = 0;
    int threads_running = 0;
    // The thread that created this state, which is the one that called reset(); CreateWindowExW
    // compares against it to record where a window was made.
    std::thread::id main_thread = std::this_thread::get_id();
};

// Recursive, because the functions call one another with the lock held: add_file calls
// add_directory, CreateProcessW calls is_file. A wait on a condition variable releases one level
// of the lock, so a function that waits must be entered without the lock, or the other threads
// stay shut out.
std::recursive_mutex state_mutex;
// Signals that one of the simulated child processes has ended. The State member of the same name
// is about something else, the end of the launcher's own process.
std::condition_variable_any process_ended;
std::condition_variable_any waiter_blocked;
// Every change of the process's end, the windows, the messages and the threads.
std::condition_variable_any system_changed;

// Threads of console events and of CreateThread, joined outside the lock;
// those of the last test are joined when the test program ends.
struct ThreadList : std::vector<std::thread> {
    ~ThreadList();
};
// Defined after the mutex and the condition variables and so destroyed before them at program end;
// the destructor still needs those to wake and join the threads.
ThreadList console_event_threads;
ThreadList created_threads;
// A plain pointer, so no static destructor frees the state while ~ThreadList still has to set
// quitting in it.
State* state_pointer = nullptr;
// One value for each thread, as Windows keeps it: an error set on the console handler's thread
// does not show on the main thread.
thread_local DWORD last_error = 0;
thread_local int errno_value = 0;

// Blocks from platform::malloc not yet freed; kept outside State so that
// reset() can release them.
std::set<void*>& heap_blocks() {
    static std::set<void*> blocks;
    return blocks;
}

// Creates the state on first use, so a call made before the first reset() finds one. The own
// process and the standard directories are added by reset() alone. A reference taken from here
// dangles after the next reset().
State& st() {
    if (state_pointer == nullptr) {
        state_pointer = new State;
    }
    return *state_pointer;
}


using Guard = std::unique_lock<std::recursive_mutex>;

// Logs the call and tells whether a fault applies to it; the caller then
// fails with the returned error code.
bool begin(const std::string& name, const std::wstring& text, std::uint64_t number, DWORD* error) {
    State& s = st();
    // Logged before the faults are looked at, so a call that is made to fail shows in the log and
    // is counted like any other.
    s.calls.push_back(Call{name, text, number});
    int count = ++s.call_counts[name];
    for (const Fault& f : s.faults) {
        // The first fault that matches decides. With nth 3 and persistent, calls 1 and 2 pass and
        // every call from the third on fails.
        if (f.name == name && (count == f.nth || (f.persistent && count > f.nth))) {
            *error = f.error;
            // Set here as well as in FAIL_WITH, so that callers with another way to report
            // failure, such as malloc or SHGetFolderPathW, leave the code behind too.
            last_error = f.error;
            return true;
        }
    }
    return false;
}

// Turns "C:\" into "C:", the form that is_drive_root and the map keys use. A lone backslash is
// kept.
std::wstring strip_trailing_backslashes(std::wstring path) {
    while (path.size() > 1 && path.back() == L'\\') path.pop_back();
    return path;
}

// A drive letter with its colon or a leading backslash makes a path absolute; all else is taken
// from the current directory, the empty path included.
bool is_relative(const std::wstring& path) {
    return !(path.size() >= 2 && path[1] == L':') && !(path.size() >= 1 && path[0] == L'\\');
}

// Paths of the \\?\ form name the same files as their plain form.
std::wstring absolute(const std::wstring& path) {
    std::wstring p = path;
    // The UNC form is tested first because it also begins with the shorter prefix. Seven
    // characters are cut and one backslash put in front: \\?\UNC\host\share becomes \\host\share.
    if (p.compare(0, 8, L"\\\\?\\UNC\\") == 0) p = L"\\" + p.substr(7);
    else if (p.compare(0, 4, L"\\\\?\\") == 0) p = p.substr(4);
    if (is_relative(p)) p = st().settings.current_directory + L"\\" + p;
    return strip_trailing_backslashes(p);
}

// A link met before the last component of a path is followed, as the system
// follows it; the last component names the link itself.
std::wstring resolve_links(std::wstring path) {
    // The limit ends the search when links point at each other in a circle; the path is then
    // returned as far as it got.
    for (int hops = 0; hops < 32; ++hops) {
        bool followed = false;
        for (std::size_t at = path.find(L'\\'); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
            // The prefixes tested end before a backslash, so the last component is not looked up.
            // With a link C:\a to C:\b, C:\a\f becomes C:\b\f, while C:\a stays as it is. After a
            // replacement the search starts over, since the target may itself pass through a link.
            auto it = st().nodes.find(fold(path.substr(0, at)));
            if (it != st().nodes.end() && it->second.link) {
                path = it->second.link_target + path.substr(at);
                followed = true;
                break;
            }
        }
        if (!followed) break;
    }
    return path;
}

// The order matters: links are stored under absolute paths, so the path is completed first, and a
// link's target brings its own letter case, so folding comes last.
std::wstring key_of(const std::wstring& path) { return fold(resolve_links(absolute(path))); }

// C: is the one drive that exists without having been added; the argument must have lost its
// trailing backslash, as absolute() leaves it.
bool is_drive_root(const std::wstring& absolute_path) {
    return absolute_path.size() == 2 && absolute_path[1] == L':' && (absolute_path[0] == L'C' || absolute_path[0] == L'c');
}

// "C:\Apps" gives "C:", and "C:" gives the empty string.
std::wstring parent_path(const std::wstring& absolute_path) {
    auto at = absolute_path.rfind(L'\\');
    if (at == std::wstring::npos) return L"";
    return absolute_path.substr(0, at);
}

// The pointer stays good while other nodes come and go, as map elements do not move, but not after
// this node is erased. When the last component is a link, the result is the link and not its
// target.
Node* find_node(const std::wstring& path) {
    auto it = st().nodes.find(key_of(path));
    return it == st().nodes.end() ? nullptr : &it->second;
}

// A directory link counts by its own flag; whether its target exists is not asked.
bool directory_exists(const std::wstring& path) {
    std::wstring a = absolute(path);
    if (is_drive_root(a)) return true;
    Node* n = find_node(a);
    return n != nullptr && n->directory;
}

// A file held until 500 is still held at 499 and free at 500. A write handle of our own counts as
// well, whatever the clock says.
bool file_held(const Node& n) { return n.held_until > st().clock || n.open_handles > 0; }

// The keys are sorted, so everything below a directory follows its prefix and looking at the first
// key from there on is enough. The backslash in the prefix keeps C:\AB from counting as a child of
// C:\A.
bool has_children(const std::wstring& key) {
    std::wstring prefix = key + L"\\";
    auto it = st().nodes.lower_bound(prefix);
    return it != st().nodes.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

// NORMAL is reported when no other attribute applies, in keeping with the Windows rule that it
// stands alone.
DWORD attributes_of(const Node& n) {
    DWORD attributes = n.directory ? platform::FILE_ATTRIBUTE_DIRECTORY : 0;
    if (n.link) attributes |= platform::FILE_ATTRIBUTE_REPARSE_POINT;
    if (n.read_only) attributes |= platform::FILE_ATTRIBUTE_READONLY;
    return attributes == 0 ? platform::FILE_ATTRIBUTE_NORMAL : attributes;
}

// Why a path names nothing: its directory is missing, or only the last part.
DWORD missing_error(const std::wstring& absolute_path) {
    return directory_exists(parent_path(absolute_path)) ? platform::ERROR_FILE_NOT_FOUND : platform::ERROR_PATH_NOT_FOUND;
}

HANDLE new_handle(HandleKind kind, const std::wstring& path, DWORD process_id) {
    std::uintptr_t value = st().next_handle;
    st().next_handle += 4;
    st().handles[value] = HandleObject{kind, path, process_id, false, 0};
    return reinterpret_cast<HANDLE>(value);
}

// The live object behind a handle, or null after counting the misuse.
HandleObject* live_handle(HANDLE handle, HandleKind kind) {
    auto it = st().handles.find(reinterpret_cast<std::uintptr_t>(handle));
    // An unknown value or a handle of another kind, such as a process handle given to WriteFile,
    // fails here without being counted in the report.
    if (it == st().handles.end() || it->second.kind != kind) {
        last_error = platform::ERROR_INVALID_HANDLE;
        return nullptr;
    }
    if (it->second.closed) {
        st().report.used_after_close++;
        last_error = platform::ERROR_INVALID_HANDLE;
        return nullptr;
    }
    return &it->second;
}

// The one place where a process ends. Clearing the schedule keeps the clock from ending it again
// with another code, and all waiters are woken because they share one condition variable; each
// then checks its own process.
void finish_process(Process& p, DWORD code) {
    p.running = false;
    p.exit_code = code;
    p.ends_on_schedule = false;
    process_ended.notify_all();
}

// A process that is due to end by the clock ends now.
void advance_process(Process& p) {
    // No timer runs: a process due at 400 ms is marked as ended when a wait or an exit code query
    // next looks at it. Until then process() still returns it as running.
    if (p.running && p.ends_on_schedule && st().clock >= p.ends_at_ms) finish_process(p, p.exit_when_done);
}

std::wstring copy_of(const wchar_t* text) { return text == nullptr ? std::wstring() : std::wstring(text); }

// For a text of 4 characters, size 5 stores it and returns 4, while size 4 stores nothing and
// returns 5. A result below size therefore means success, as with the Windows calls built on this.
DWORD copy_out(const std::wstring& text, wchar_t* buffer, DWORD size) {
    // Returns the length stored, or the size needed with the terminator.
    if (buffer == nullptr || size < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}

wchar_t* store_wide(const std::wstring& text) {
    auto block = std::make_unique<wchar_t[]>(text.size() + 1);
    std::copy(text.begin(), text.end(), block.get());
    block[text.size()] = 0;
    wchar_t* raw = block.get();
    st().wide_allocations.push_back(std::move(block));
    return raw;
}

struct SystemText {
    DWORD code;
    const char* text;
};
// The texts end in a line break, as the system's messages do. The one for 193 keeps its %1, since
// FormatMessageA here fills in no inserts.
const SystemText system_texts[] = {
    {0, "The operation completed successfully.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {5, "Access is denied.\r\n"},
    {8, "Not enough memory resources are available to process this command.\r\n"},
    {32, "The process cannot access the file because it is being used by another process.\r\n"},
    {39, "The disk is full.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {112, "There is not enough space on the disk.\r\n"},
    {126, "The specified module could not be found.\r\n"},
    {193, "%1 is not a valid Win32 application.\r\n"},
};

// Knows %ls, %ld, %d, %s and %%, without widths or precisions. Any other conversion prints a
// marker that a comparison of the output will catch, and it takes no argument, so the conversions
// after it would read the wrong ones.
std::string format_message(const char* format, va_list arguments) {
    std::string out;
    for (const char* p = format; *p != 0; ++p) {
        if (*p != '%') { out += *p; continue; }
        ++p;
        if (*p == '%') { out += '%'; continue; }
        if (p[0] == 'l' && p[1] == 's') {
            ++p;
            const wchar_t* w = va_arg(arguments, const wchar_t*);
            // A null wide string prints as nothing, whereas a null narrow one below prints
            // "(null)".
            out += narrow(copy_of(w));
        } else if (p[0] == 'l' && p[1] == 'd') {
            ++p;
            long v = va_arg(arguments, long);
            // A long has 32 bits on Windows but may have 64 on the host; the cast gives the
            // Windows output, so 0xFFFFFFFF prints as -1.
            out += std::to_string(static_cast<std::int32_t>(v));
        } else if (*p == 'd') {
            out += std::to_string(va_arg(arguments, int));
        } else if (*p == 's') {
            const char* t = va_arg(arguments, const char*);
            out += t == nullptr ? "(null)" : t;
        } else {
            out += "<bad format>";
        }
    }
    return out;
}

// Stands in for the system function and is reached through the pointer that GetProcAddress
// returns, not by a call in platform.h's manner. A path given to set_final_path takes precedence
// over the one worked out from the node.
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
        // The node's name restores the letter case of creation: a directory made as C:\Apps and
        // opened as c:\apps gives \\?\C:\Apps.
        result = L"\\\\?\\" + (n != nullptr ? n->name : h->path);
    }
    return copy_out(result, path, capacity);
}

// Its address is the module handle of kernel32 and its value is not used; GetProcAddress compares
// against it to tell this module from those of add_module.
int kernel32_marker;

// Runs the before_call action due for the call of name that is about to
// begin, outside the lock.
void run_before_call(const std::string& name) {
    std::function<void()> action;
    {
        Guard g(state_mutex);
        State& s = st();
        // begin() has not counted the coming call yet, hence the 1: after two calls of WriteFile
        // an action with nth 3 is due.
        int upcoming = s.call_counts[name] + 1;
        for (auto it = s.hooks.begin(); it != s.hooks.end(); ++it) {
            if (it->name == name && it->nth == upcoming) {
                // Taken out of the list before it runs, so an action that calls the same function
                // does not start itself again. One action at most runs for each call.
                action = std::move(it->action);
                s.hooks.erase(it);
                break;
            }
        }
    }
    // Run without the lock, so the action may wait for other threads that need to call in. The
    // caller must therefore not have taken its own lock yet.
    if (action) action();
}

}  // namespace

// The system's splitting rules for a command line, as CommandLineToArgvW applies them.
std::vector<std::wstring> split_command_line(const std::wstring& line) {
    std::vector<std::wstring> out;
    std::size_t i = 0, n = line.size();
    // The program name has rules of its own: quotes delimit it and backslashes are plain
    // characters, even before a quote. An empty line still gives one argument, the empty string.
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
                while (i < n && line[i] == L'\\') { ++run; ++i; }
                if (i < n && line[i] == L'"') {
                    arg.append(run / 2, L'\\');
                    if (run % 2 == 1) { arg += L'"'; ++i; }
                } else {
                    arg.append(run, L'\\');
                }
                continue;
            }
            if (c == L'"') {
                // Two quotes inside quotes: one literal quote, and the quoted part ends.
                if (quoted && i + 1 < n && line[i + 1] == L'"') {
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
        // Added even when empty, so a pair of quotes by itself gives an empty argument.
        out.push_back(arg);
    }
    return out;
}


// ---- The test-facing API ------------------------------------------------------------

Settings& settings() { return st().settings; }

// The threads are taken out under the lock but joined without it, since each of them needs the
// lock to finish; joining while holding it would never return.
void join_all(std::vector<std::thread>& threads) {
    std::vector<std::thread> joining;
    {
        Guard g(state_mutex);
        joining.swap(threads);
    }
    for (std::thread& t : joining) t.join();
}

ThreadList::~ThreadList() {
    {
        Guard g(state_mutex);
        // Lets message loops end. Without it a thread waiting in GetMessageW would keep the join
        // below waiting at program end.
        if (state_pointer != nullptr) st().quitting = true;
        system_changed.notify_all();
    }
    join_all(*this);
}

void reset() {
    {
        Guard g(state_mutex);
        // The order of the steps counts: ask the loops to end, wake them, join, and delete the
        // state last, as the threads use it until they finish. This does not wake a thread in an
        // infinite wait on a process, so a test has to end that process itself.
        if (state_pointer != nullptr) st().quitting = true;
        system_changed.notify_all();
    }
    join_all(console_event_threads);
    join_all(created_threads);
    Guard g(state_mutex);
    // Memory of platform::malloc still held goes with the simulated process,
    // as a fatal stop leaves it behind.
    for (void* memory : heap_blocks()) std::free(memory);
    heap_blocks().clear();
    delete state_pointer;
    state_pointer = new State;
    // Entered so that the launcher can find its own image by its process id. This needs the new
    // state, because the id comes from its settings.
    st().processes[st().settings.own_process_id] = Process{st().settings.own_process_id, st().settings.own_image,
                                                            st().settings.command_line};
    add_directory(L"C:\\Users\\user\\AppData\\Local\\Temp");
    add_directory(L"C:\\Apps");
    // Clears the values of the calling thread; those of other threads are separate.
    last_error = 0;
    errno_value = 0;
}

// Gives a reference without taking the lock. It becomes invalid with the next reset() and must not
// be read while another thread calls in; calls_named() copies under the lock instead.
const std::vector<Call>& calls() { return st().calls; }

std::vector<Call> calls_named(const std::string& name) {
    Guard g(state_mutex);
    std::vector<Call> out;
    for (const Call& c : st().calls)
        if (c.name == name) out.push_back(c);
    return out;
}

std::size_t count_calls(const std::string& name) { return calls_named(name).size(); }

std::string standard_output() { return st().out; }
std::string standard_error() { return st().err; }

std::string describe() {
    Guard g(state_mutex);
    std::ostringstream o;
    o << "--- simulated system at " << st().clock << " ms\nenvironment:\n";
    for (auto& [k, v] : st().environment) o << "  " << narrow(v.first) << "=" << narrow(v.second) << "\n";
    o << "files:\n";
    for (auto& [k, n] : st().nodes)
        o << "  " << narrow(n.name) << (n.directory ? "\\" : "") << (n.directory ? "" : " " + std::to_string(n.data.size()))
          << (file_held(n) ? " (held)" : "") << (n.read_only ? " (read-only)" : "")
          << (n.link ? " -> " + narrow(n.link_target) : "") << "\n";
    o << "processes:\n";
    for (auto& [id, p] : st().processes)
        o << "  " << id << " " << narrow(p.image) << (p.running ? " running" : " ended " + std::to_string(p.exit_code))
          << "\n";
    o << "stdout: " << st().out << "\nstderr: " << st().err << "\ncalls:\n";
    for (const Call& c : st().calls) o << "  " << c.name << "(" << narrow(c.text) << ", " << c.number << ")\n";
    return o.str();
}

// nth counts from the last reset() and not from this call: after two WriteFile calls, a fault with
// nth 1 applies to nothing unless it is persistent.
void fail_call(const std::string& name, int nth, DWORD error, bool persistent) {
    Guard g(state_mutex);
    st().faults.push_back(Fault{name, nth, error, persistent});
}

// Changes the table directly, so the call log shows nothing and no fault applies, unlike
// SetEnvironmentVariableW.
void set_variable(const std::wstring& name, const std::wstring& value) {
    Guard g(state_mutex);
    st().environment[fold(name)] = {name, value};
}

bool has_variable(const std::wstring& name) {
    Guard g(state_mutex);
    return st().environment.count(fold(name)) != 0;
}

// An empty result means either an unset or an empty variable; has_variable() tells them apart.
std::wstring variable(const std::wstring& name) {
    Guard g(state_mutex);
    auto it = st().environment.find(fold(name));
    return it == st().environment.end() ? std::wstring() : it->second.second;
}

void add_directory(const std::wstring& path) {
    Guard g(state_mutex);
    std::wstring a = absolute(path);
    if (is_drive_root(a) || a.empty()) return;
    // Parents first, so a test can name a deep path in one call; the recursion stops at C:, which
    // has no node.
    add_directory(parent_path(a));
    Node& n = st().nodes[fold(a)];
    // An existing directory keeps the spelling it was first created with.
    if (n.name.empty()) n.name = a;
    n.directory = true;
}

void add_file(const std::wstring& path, const std::string& data) {
    Guard g(state_mutex);
    std::wstring a = absolute(path);
    add_directory(parent_path(a));
    // A file already there gets the new name and data but keeps its hold and its read-only mark.
    Node& n = st().nodes[fold(a)];
    n.name = a;
    n.directory = false;
    n.data = data;
}

bool is_directory(const std::wstring& path) {
    Guard g(state_mutex);
    return directory_exists(path);
}

bool is_file(const std::wstring& path) {
    Guard g(state_mutex);
    Node* n = find_node(path);
    return n != nullptr && !n->directory;
}

std::string file_data(const std::wstring& path) {
    Guard g(state_mutex);
    Node* n = find_node(path);
    return n == nullptr ? std::string() : n->data;
}

// All levels below root, without root itself. The map is ordered by folded keys, so the result is
// sorted again by the names as created, which is what a test writes down.
std::vector<std::wstring> list_tree(const std::wstring& root) {
    Guard g(state_mutex);
    std::wstring prefix = key_of(root) + L"\\";
    std::vector<std::wstring> out;
    for (auto& [k, n] : st().nodes)
        if (k.compare(0, prefix.size(), prefix) == 0) out.push_back(n.name);
    std::sort(out.begin(), out.end());
    return out;
}

void hold_file(const std::wstring& path, std::uint64_t until_ms) {
    Guard g(state_mutex);
    Node* n = find_node(path);
    // A path that names nothing is ignored, so the file has to be added before it is held.
    if (n != nullptr) n->held_until = until_ms;
}

void add_link(const std::wstring& path, const std::wstring& target, bool directory) {
    Guard g(state_mutex);
    std::wstring a = absolute(path);
    add_directory(parent_path(a));
    Node& n = st().nodes[key_of(a)];
    // Whatever stood at this path is discarded, with its data and marks.
    n = Node{};
    n.name = a;
    n.directory = directory;
    n.link = true;
    // Absolute, because resolve_links puts it in place of the start of a path. The target does not
    // have to exist.
    n.link_target = absolute(target);
}

bool is_link(const std::wstring& path) {
    Guard g(state_mutex);
    Node* n = find_node(path);
    return n != nullptr && n->link;
}

void set_read_only(const std::wstring& path) {
    Guard g(state_mutex);
    Node* n = find_node(path);
    if (n != nullptr) n->read_only = true;
}

void set_final_path(const std::wstring& path, const std::wstring& final_path) {
    Guard g(state_mutex);
    st().final_paths[key_of(path)] = final_path;
}

void set_short_path(const std::wstring& path, const std::wstring& short_path) {
    Guard g(state_mutex);
    // Keyed without completing a relative path or following links, which matches how
    // GetShortPathNameW looks it up.
    st().short_paths[fold(strip_trailing_backslashes(path))] = short_path;
}

DWORD add_process(const std::wstring& image) {
    Guard g(state_mutex);
    DWORD id = st().next_process_id++;
    st().processes[id] = Process{id, image, image};
    return id;
}

Process process(DWORD id) {
    Guard g(state_mutex);
    auto it = st().processes.find(id);
    return it == st().processes.end() ? Process{} : it->second;
}

void end_process(DWORD id, DWORD exit_code) {
    Guard g(state_mutex);
    auto it = st().processes.find(id);
    if (it != st().processes.end()) finish_process(it->second, exit_code);
}

void remove_process(DWORD id) {
    Guard g(state_mutex);
    // From now on OpenProcess fails for this id as for one that was never used, whereas a process
    // that has merely ended can still be opened.
    st().processes.erase(id);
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
    // The path is only folded, so LoadLibraryExW must be given the same path, apart from letter
    // case. Further calls with the same path add exports to the same module.
    st().modules[fold(path)][export_name] = address;
}

void set_payload(const std::string& bytes) {
    Guard g(state_mutex);
    // Exactly the payload's size, so that a read past its end is caught by
    // the address sanitizer.
    st().payload.bytes = std::make_unique<unsigned char[]>(bytes.size());
    std::memcpy(st().payload.bytes.get(), bytes.data(), bytes.size());
    st().payload.size = bytes.size();
    st().has_payload = true;
}

std::uint64_t clock_ms() {
    Guard g(state_mutex);
    return st().clock;
}

platform::PHANDLER_ROUTINE registered_console_handler() {
    Guard g(state_mutex);
    return st().console_handler;
}

namespace {

// The handler's thread: after a FALSE, the default handling ends the process.
void deliver_console_event(platform::PHANDLER_ROUTINE handler, DWORD control_type, platform::BOOL* result) {
    // Stays FALSE when the handler leaves by an exception. ExitProcess has then recorded the end
    // already, so the test of process_ended below keeps its status from being overwritten.
    platform::BOOL answer = platform::FALSE;
    try {
        answer = handler(control_type);
    } catch (const ProcessEnded&) {
        // The handler ended the process itself, with ExitProcess.
    }
    if (result != nullptr) *result = answer;
    Guard g(state_mutex);
    if (answer == platform::FALSE && !st().process_ended) {
        st().process_ended = true;
        st().process_end_status = static_cast<int>(platform::STATUS_CONTROL_C_EXIT);
    }
    // Lowered after the end is recorded and under the same lock, so an infinite Sleep cannot see
    // the count at 0 and miss that the process has ended.
    st().stoppers_running--;
    system_changed.notify_all();
}

}  // namespace

// Runs the handler on a thread of its own, as the system does, and waits for its answer. Without a
// handler it returns FALSE and leaves the process running. The lock is not held during the join,
// since the handler's calls need it.
platform::BOOL raise_console_event(DWORD control_type) {
    platform::PHANDLER_ROUTINE handler = registered_console_handler();
    if (handler == nullptr) return platform::FALSE;
    platform::BOOL result = platform::FALSE;
    {
        Guard g(state_mutex);
        // Counted before the thread exists, so that an infinite Sleep on the main thread does not
        // conclude in between that nothing will end the process.
        st().stoppers_running++;
    }
    std::thread t(deliver_console_event, handler, control_type, &result);
    t.join();
    return result;
}

void start_console_event(DWORD control_type) {
    platform::PHANDLER_ROUTINE handler = registered_console_handler();
    if (handler == nullptr) return;
    Guard g(state_mutex);
    st().stoppers_running++;
    // Returns at once; the thread is joined by join_console_events() or reset(), which is why no
    // result is passed back.
    console_event_threads.emplace_back(deliver_console_event, handler, control_type, nullptr);
}

void join_console_events() { join_all(console_event_threads); }

bool process_ended_by_system() {
    Guard g(state_mutex);
    return st().process_ended;
}

int process_end_status() {
    Guard g(state_mutex);
    return st().process_end_status;
}

std::vector<WindowRecord> windows() {
    Guard g(state_mutex);
    std::vector<WindowRecord> out;
    for (const auto& w : st().window_list) out.push_back(w.record);
    return out;
}

bool wait_for_window() {
    Guard g(state_mutex);
    // The second condition covers a thread that was created and ended without making a window;
    // waiting on would never finish. Before the first CreateThread the wait simply goes on.
    system_changed.wait(g, [] {
        return !st().window_list.empty() || (st().threads_started > 0 && st().threads_running == 0);
    });
    return !st().window_list.empty();
}

// Plays a logoff or shutdown: the query first, then the notice with the outcome. Without a window
// nothing is sent and the result keeps its defaults. Must not be called on the thread that runs
// the message loop, as it waits for that loop to answer.
SessionEndResult end_session(bool ending) {
    SessionEndResult result;
    if (!wait_for_window()) return result;
    {
        Guard g(state_mutex);
        st().stoppers_running++;
    }
    // Posted to the window's loop and waited for, as SendMessage does.
    auto send = [](platform::UINT message, platform::WPARAM w_param) -> std::optional<platform::LRESULT> {
        Guard g(state_mutex);
        st().message_queue.push_back(platform::MSG{st().window_list.front().handle, message, w_param, 0, 0, 0, 0});
        std::uint64_t sequence = ++st().messages_posted;
        system_changed.notify_all();
        // Three ways out: the message was dispatched, the process ended during it, or no thread is
        // left to dispatch it. The last two give no answer, which the query below reports as 0.
        system_changed.wait(g, [&] {
            return st().messages_dispatched >= sequence || st().process_ended || st().threads_running == 0;
        });
        if (st().messages_dispatched >= sequence) return st().last_answer;
        return std::nullopt;
    };
    result.query_answer = send(platform::WM_QUERYENDSESSION, 0).value_or(0);
    send(platform::WM_ENDSESSION, ending ? 1 : 0);
    Guard g(state_mutex);
    // When the session ends, the system ends a process that has not done so itself; an exit status
    // already recorded by the window procedure stays. With ending false the process runs on.
    if (ending && !st().process_ended) {
        st().process_ended = true;
        st().process_end_status = 0;
    }
    st().stoppers_running--;
    system_changed.notify_all();
    result.process_ended = st().process_ended;
    result.status = st().process_end_status;
    return result;
}

void before_call(const std::string& name, int nth, std::function<void()> action) {
    Guard g(state_mutex);
    // Takes effect for functions that call run_before_call, such as CreateFileW or CloseHandle; an
    // action for Sleep would wait unused. As with faults, nth counts from the last reset().
    st().hooks.push_back(State::Hook{name, nth, std::move(action)});
}

void wait_for_blocked_waiters(int count) {
    Guard g(state_mutex);
    // Lets a test act once a thread really is blocked, for example to end the process it waits on,
    // without guessing a delay.
    waiter_blocked.wait(g, [&] { return st().blocked_waiters >= count; });
}

std::vector<CreateFileRecord> create_file_records() {
    Guard g(state_mutex);
    return st().create_files;
}


HandleReport handle_report() {
    Guard g(state_mutex);
    HandleReport r = st().report;
    // Counted afresh from the table: every handle not yet closed, those of files, processes,
    // threads and listings alike. The standard handles are not in the table and do not count.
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
    // Reached when the code returns normally; the status of -1 marks that no call ended it.
    return ProcessEnded{ProcessEnded::exit_called, -1};
}

}  // namespace fake

// ---- The platform operations --------------------------------------------------------

namespace platform {

using fake::Guard;
using fake::begin;
using fake::st;
using fake::state_mutex;

// Needs a local variable named error in the function that uses it. The do-while makes it one
// statement, so it can follow an if without braces.
#define FAIL_WITH(value)         \
    do {                         \
        fake::last_error = error; \
        return value;            \
    } while (0)

DWORD GetLastError() { return fake::last_error; }

DWORD GetCurrentProcessId() {
    Guard g(state_mutex);
    DWORD error = 0;
    // The result is ignored because this call cannot fail on Windows: a fault set for it does not
    // change the value returned.
    begin("GetCurrentProcessId", L"", 0, &error);
    return st().settings.own_process_id;
}

HANDLE OpenProcess(DWORD access, BOOL inherit_handle, DWORD process_id) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("OpenProcess", L"", process_id, &error)) FAIL_WITH(nullptr);
    (void)access;
    (void)inherit_handle;
    // Ended processes stay in the table and can be opened, as on Windows while someone still holds
    // a handle to them.
    if (st().processes.count(process_id) == 0) {
        fake::last_error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    return fake::new_handle(fake::HandleKind::process, L"", process_id);
}

DWORD K32GetModuleFileNameExW(HANDLE process, HMODULE module, wchar_t* file_name, DWORD size) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("K32GetModuleFileNameExW", L"", size, &error)) FAIL_WITH(0);
    (void)module;
    fake::HandleObject* h = fake::live_handle(process, fake::HandleKind::process);
    if (h == nullptr || size == 0) return 0;
    std::wstring image = st().processes[h->process_id].image;
    // A path that does not fit is cut and still terminated: "C:\a.exe" with size 4 stores "C:\"
    // and returns 3. The return value alone does not show the cut, so a caller has to compare it
    // with size - 1.
    std::size_t n = std::min<std::size_t>(image.size(), size - 1);
    std::copy(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n), file_name);
    file_name[n] = 0;
    return static_cast<DWORD>(n);
}

BOOL CloseHandle(HANDLE object) {
    fake::run_before_call("CloseHandle");
    Guard g(state_mutex);
    DWORD error = 0;
    // An injected failure leaves the handle open, and handle_report() goes on counting it.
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
    // The close still takes place; the report merely notes that another thread was waiting on the
    // handle.
    if (h.waiters > 0) st().report.closed_while_waited_on++;
    h.closed = true;
    if (h.kind == fake::HandleKind::file) {
        fake::Node* n = fake::find_node(h.path);
        if (n != nullptr && n->open_handles > 0) n->open_handles--;
    }
    return TRUE;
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
    // Recorded before the image is looked for, so the arguments can be checked even when the
    // program file is missing. A call failed by a fault leaves the earlier record in place.
    st().last_create = fake::CreateProcessRecord{fake::copy_of(application_name), line, inherit_handles, creation_flags,
                                                 environment != nullptr, current_directory != nullptr, *startup_info};
    std::wstring image = fake::copy_of(application_name);
    if (!fake::is_file(image)) {
        fake::last_error = ERROR_FILE_NOT_FOUND;
        return FALSE;
    }
    DWORD id = st().next_process_id++;
    fake::Process child{id, image, line};
    if (st().settings.on_create_process) {
        // The test's callback decides how the child behaves. It runs with the lock held and before
        // the child is in the table, so it must not wait for another thread that calls in.
        st().settings.on_create_process(child);
    } else {
        // Without a callback the child has already ended with code 0, and a wait on it returns at
        // once.
        child.running = false;
        child.exit_code = 0;
    }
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
    // Process handles are the one kind accepted here; a thread handle fails as invalid.
    fake::HandleObject* h = fake::live_handle(object, fake::HandleKind::process);
    if (h == nullptr) return WAIT_FAILED;
    DWORD id = h->process_id;
    fake::Process& p = st().processes[id];
    fake::advance_process(p);
    if (!p.running) return WAIT_OBJECT_0;
    if (p.ends_on_schedule) {
        // Time jumps instead of passing. At 100 ms, with an end due at 400, a wait of 250 times
        // out at 350, while a wait of 300 or more returns at 400 with the process ended.
        if (milliseconds == INFINITE || st().clock + milliseconds >= p.ends_at_ms) {
            st().clock = std::max(st().clock, p.ends_at_ms);
            fake::finish_process(p, p.exit_when_done);
            return WAIT_OBJECT_0;
        }
        st().clock += milliseconds;
        return WAIT_TIMEOUT;
    }
    if (milliseconds != INFINITE) {
        // A process without a schedule cannot end during simulated time, so the whole timeout
        // passes at once. A timeout of 0 is a plain query and leaves the clock alone.
        st().clock += milliseconds;
        return WAIT_TIMEOUT;
    }
    // From here the thread really blocks, until end_process or TerminateProcess is called on
    // another thread. The count on the handle lets CloseHandle notice a close during the wait.
    h->waiters++;
    std::uintptr_t value = reinterpret_cast<std::uintptr_t>(object);
    st().blocked_waiters++;
    fake::waiter_blocked.notify_all();
    // Every process's end wakes this wait, so the condition looks at this one's state. The lock is
    // free meanwhile, which is what lets the other thread end the process.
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
    // Brings the process up to the clock first; without this a child whose end is already due
    // would be reported as still active.
    fake::advance_process(p);
    *exit_code = p.running ? STILL_ACTIVE : p.exit_code;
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
    // Fails for a process that has already ended, as Windows does, so a caller that loses the race
    // against the child's own end sees access denied.
    if (!p.running) {
        fake::last_error = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    fake::finish_process(p, exit_code);
    return TRUE;
}

HANDLE GetStdHandle(DWORD std_handle) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("GetStdHandle", L"", std_handle, &error)) FAIL_WITH(INVALID_HANDLE_VALUE);
    // Fixed values outside the handle table: they do not appear in the report's open handles, and
    // CloseHandle rejects them.
    if (std_handle == STD_INPUT_HANDLE) return reinterpret_cast<HANDLE>(0x11);
    if (std_handle == STD_OUTPUT_HANDLE) return reinterpret_cast<HANDLE>(0x12);
    if (std_handle == STD_ERROR_HANDLE) return reinterpret_cast<HANDLE>(0x13);
    fake::last_error = ERROR_INVALID_HANDLE;
    return INVALID_HANDLE_VALUE;
}

void Sleep(DWORD milliseconds) {
    Guard g(state_mutex);
    DWORD error = 0;
    begin("Sleep", L"", milliseconds, &error);
    if (milliseconds == INFINITE) {
        // The thread sleeps until something else ends the process.
        fake::system_changed.wait(g, [] { return st().process_ended || st().stoppers_running == 0; });
        if (st().process_ended)
            throw fake::ProcessEnded{fake::ProcessEnded::ended_by_system, st().process_end_status};
        throw fake::ProcessEnded{fake::ProcessEnded::waits_for_ever, -1};
    }
    // No real delay; files held and children scheduled up to this time are released or due.
    st().clock += milliseconds;
}

void GetSystemTimeAsFileTime(FILETIME* time) {
    Guard g(state_mutex);
    DWORD error = 0;
    begin("GetSystemTimeAsFileTime", L"", 0, &error);
    // A FILETIME counts units of 100 nanoseconds, 10000 to the millisecond, so 250 ms on the clock
    // add 2500000.
    std::uint64_t now = st().settings.start_filetime + st().clock * 10000;
    time->dwLowDateTime = static_cast<DWORD>(now);
    time->dwHighDateTime = static_cast<DWORD>(now >> 32);
}

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("SetConsoleCtrlHandler", L"", static_cast<std::uint64_t>(add), &error)) FAIL_WITH(FALSE);
    // There is room for one handler: a new one replaces the last, and add FALSE clears it
    // whichever handler is named.
    st().console_handler = add ? handler : nullptr;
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
    // Both counts rise before the thread starts, so wait_for_window does not mistake a thread on
    // its way for one that has finished.
    st().threads_started++;
    st().threads_running++;
    // A real thread. It starts at once, but its first simulated call waits until this function
    // gives up the lock.
    fake::created_threads.emplace_back([start_address, parameter] {
        try {
            start_address(parameter);
        } catch (const fake::ProcessEnded&) {
            // ExitProcess on this thread: the process is over.
        }
        // Taken after the routine has returned, since the routine's own calls need the lock. It
        // runs after an ExitProcess too, so waiters learn that the thread is gone.
        Guard ended(state_mutex);
        st().threads_running--;
        fake::system_changed.notify_all();
    });
    if (thread_id != nullptr) *thread_id = 7000 + static_cast<DWORD>(st().threads_started);
    return fake::new_handle(fake::HandleKind::thread, L"", 0);
}

void ExitProcess(UINT exit_code) {
    {
        Guard g(state_mutex);
        DWORD error = 0;
        begin("ExitProcess", L"", exit_code, &error);
        // The first end counts: when a console event has already ended the process, its status
        // stays.
        if (!st().process_ended) {
            st().process_ended = true;
            st().process_end_status = static_cast<int>(exit_code);
        }
        fake::system_changed.notify_all();
    }
    // An exception stands for the end of the process and unwinds this thread to run_to_end, to
    // CreateThread's wrapper or to the console event's thread. It is thrown after the block has
    // released the lock.
    throw fake::ProcessEnded{fake::ProcessEnded::exit_process_called, static_cast<int>(exit_code)};
}

HWND CreateWindowExW(DWORD ex_style, const wchar_t* class_name, const wchar_t* window_name, DWORD style, int x, int y,
                     int width, int height, HWND parent, void* menu, HMODULE instance, void* parameter) {
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring name = fake::copy_of(class_name);
    if (begin("CreateWindowExW", name, style, &error)) FAIL_WITH(nullptr);
    (void)window_name;
    (void)x;
    (void)y;
    (void)width;
    (void)height;
    (void)menu;
    (void)instance;
    (void)parameter;
    auto it = st().window_classes.find(fake::fold(name));
    // The class must have been registered first; names are compared without regard to ASCII case.
    if (it == st().window_classes.end()) {
        fake::last_error = 1407;  // ERROR_CANNOT_FIND_WND_CLASS
        return nullptr;
    }
    // Windows are not removed before reset(), so the size gives each its own value: 0x9000, 0x9004
    // and so on.
    HWND handle = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x9000 + 4 * st().window_list.size()));
    fake::WindowRecord record{name, style, ex_style, parent != nullptr, std::this_thread::get_id() == st().main_thread};
    st().window_list.push_back(fake::State::Window{handle, it->second, record});
    // Wakes a wait_for_window that may already be waiting.
    fake::system_changed.notify_all();
    return handle;
}

ATOM RegisterClassW(const WNDCLASSW* window_class) {
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring name = fake::copy_of(window_class->lpszClassName);
    if (begin("RegisterClassW", name, 0, &error)) FAIL_WITH(0);
    if (st().window_classes.count(fake::fold(name)) != 0) {
        fake::last_error = 1410;  // ERROR_CLASS_ALREADY_EXISTS
        return 0;
    }
    st().window_classes[fake::fold(name)] = window_class->lpfnWndProc;
    // The first class gets 0xC001; the value must differ from 0, which means failure.
    return static_cast<ATOM>(0xC000 + st().window_classes.size());
}

BOOL GetMessageW(MSG* message, HWND window, UINT filter_min, UINT filter_max) {
    Guard g(state_mutex);
    DWORD error = 0;
    // An error gives -1, which is neither 0 nor a message, so a loop that tests just for non-zero
    // would take it for one.
    if (begin("GetMessageW", L"", 0, &error)) FAIL_WITH(-1);
    (void)window;
    (void)filter_min;
    (void)filter_max;
    fake::system_changed.wait(g, [] { return st().quitting || !st().message_queue.empty(); });
    // An empty queue after the wait means that quitting was set. Messages still queued are handed
    // out before that.
    if (st().message_queue.empty()) return 0;   // WM_QUIT
    *message = st().message_queue.front();
    st().message_queue.pop_front();
    return 1;
}

LRESULT DispatchMessageW(const MSG* message) {
    // The procedure is looked up under the lock but called without it, because it may wait for
    // other threads or call ExitProcess. A message for an unknown window is answered with 0.
    WNDPROC procedure = nullptr;
    {
        Guard g(state_mutex);
        DWORD error = 0;
        begin("DispatchMessageW", L"", message->message, &error);
        for (const auto& w : st().window_list)
            if (w.handle == message->hwnd) procedure = w.procedure;
    }
    LRESULT answer = procedure != nullptr ? procedure(message->hwnd, message->message, message->wParam, message->lParam) : 0;
    Guard g(state_mutex);
    // Answer and count change together under the lock, so a sender woken by the count reads the
    // answer to its own message. If the procedure ends the process, this is not reached and the
    // sender is released by process_ended instead.
    st().last_answer = answer;
    st().messages_dispatched++;
    fake::system_changed.notify_all();
    return answer;
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
    Guard g(state_mutex);
    DWORD error = 0;
    begin("DefWindowProcW", L"", message, &error);
    (void)window;
    (void)w_param;
    (void)l_param;
    return 0;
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
    // An empty value returns 0 like a missing one but leaves the last error alone. A caller that
    // wants to tell them apart has to clear the error before the call.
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
    // The log shows NAME=value with the number 1, or NAME=(removed) with 0, so a test can check
    // both kinds of call from the log.
    if (begin("SetEnvironmentVariableW", n + L"=" + (value == nullptr ? L"(removed)" : fake::copy_of(value)),
              value == nullptr ? 0 : 1, &error))
        FAIL_WITH(FALSE);
    if (value == nullptr) {
        // Removing a variable that is not set counts as a failure.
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

HANDLE CreateFileW(const wchar_t* file_name, DWORD desired_access, DWORD share_mode, void* security_attributes,
                   DWORD creation_disposition, DWORD flags_and_attributes, HANDLE template_file) {
    fake::run_before_call("CreateFileW");
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring path = fake::copy_of(file_name);
    // Recorded before a fault can apply, so failed attempts are listed with their flags as well.
    st().create_files.push_back(fake::CreateFileRecord{path, desired_access, share_mode, security_attributes != nullptr,
                                                       creation_disposition, flags_and_attributes,
                                                       template_file != nullptr});
    if (begin("CreateFileW", path, creation_disposition, &error)) FAIL_WITH(INVALID_HANDLE_VALUE);
    (void)share_mode;
    (void)security_attributes;
    (void)flags_and_attributes;
    (void)template_file;
    // An empty path names no file; it is not the current directory.
    if (path.empty()) {
        fake::last_error = ERROR_PATH_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    std::wstring a = fake::absolute(path);
    fake::Node* n = fake::find_node(a);
    // Opens files and directories alike, C: among them, and does not look at holds or the
    // read-only mark. The handle can then be given to the final path function.
    if (creation_disposition == OPEN_EXISTING) {
        if (n == nullptr && !fake::is_drive_root(a)) {
            fake::last_error = fake::directory_exists(fake::parent_path(a)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
            return INVALID_HANDLE_VALUE;
        }
        return fake::new_handle(fake::HandleKind::file, a, 0);
    }
    // The double supports one way of creating files, truncating with write access; other
    // combinations fail rather than being simulated loosely.
    if (creation_disposition != CREATE_ALWAYS || desired_access != GENERIC_WRITE) {
        fake::last_error = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    if (!fake::directory_exists(fake::parent_path(a))) {
        fake::last_error = ERROR_PATH_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    if (n != nullptr && n->directory) {
        fake::last_error = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    // A write handle of our own that is still open counts as a hold, so creating the same file
    // twice without a close between fails too.
    if (n != nullptr && fake::file_held(*n)) {
        fake::last_error = ERROR_SHARING_VIOLATION;
        return INVALID_HANDLE_VALUE;
    }
    if (n != nullptr && n->read_only) {
        fake::last_error = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    // Creates the node or reuses the one there, which keeps its spelling. The data is emptied at
    // once, so a later failed write leaves a truncated file behind.
    fake::Node& node = st().nodes[fake::key_of(a)];
    if (node.name.empty()) node.name = a;
    node.directory = false;
    node.data.clear();
    node.open_handles++;
    return fake::new_handle(fake::HandleKind::file, a, 0);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytes_to_write, DWORD* bytes_written, void* overlapped) {
    fake::run_before_call("WriteFile");
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("WriteFile", L"", bytes_to_write, &error)) FAIL_WITH(FALSE);
    (void)overlapped;
    fake::HandleObject* h = fake::live_handle(file, fake::HandleKind::file);
    if (h == nullptr) return FALSE;
    fake::Node* n = fake::find_node(h->path);
    // A write succeeds whole or not at all: with 100 bytes free, a write of 101 stores nothing and
    // leaves the free space as it was.
    if (st().settings.disk_free < bytes_to_write) {
        fake::last_error = ERROR_DISK_FULL;
        return FALSE;
    }
    // Neither deleting nor truncating a file gives space back, so disk_free limits the total
    // written in a test.
    st().settings.disk_free -= bytes_to_write;
    // A file deleted while open keeps taking writes that go nowhere.
    if (n != nullptr) n->data.append(static_cast<const char*>(buffer), bytes_to_write);
    if (bytes_written != nullptr) *bytes_written = bytes_to_write;
    return TRUE;
}

BOOL CreateDirectoryW(const wchar_t* path, void* security_attributes) {
    fake::run_before_call("CreateDirectoryW");
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring p = fake::copy_of(path);
    if (begin("CreateDirectoryW", p, 0, &error)) FAIL_WITH(FALSE);
    (void)security_attributes;
    std::wstring a = fake::absolute(p);
    // A file of that name gives the same error as a directory, so a caller has to ask for the
    // attributes to know which one is there.
    if (fake::is_drive_root(a) || fake::find_node(a) != nullptr) {
        fake::last_error = ERROR_ALREADY_EXISTS;
        return FALSE;
    }
    // Creates one level at a time; the parent has to exist already.
    if (!fake::directory_exists(fake::parent_path(a))) {
        fake::last_error = ERROR_PATH_NOT_FOUND;
        return FALSE;
    }
    fake::Node& node = st().nodes[fake::key_of(a)];
    node.name = a;
    node.directory = true;
    return TRUE;
}

DWORD GetFileAttributesW(const wchar_t* file_name) {
    fake::run_before_call("GetFileAttributesW");
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring p = fake::copy_of(file_name);
    if (begin("GetFileAttributesW", p, 0, &error)) FAIL_WITH(INVALID_FILE_ATTRIBUTES);
    // Asked first because C: has no node and would otherwise be reported as missing.
    if (fake::is_drive_root(fake::absolute(p))) return FILE_ATTRIBUTE_DIRECTORY;
    fake::Node* n = fake::find_node(p);
    if (n != nullptr) return fake::attributes_of(*n);
    fake::last_error = fake::missing_error(fake::absolute(p));
    return INVALID_FILE_ATTRIBUTES;
}

BOOL SetFileAttributesW(const wchar_t* file_name, DWORD attributes) {
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring p = fake::copy_of(file_name);
    if (begin("SetFileAttributesW", p, attributes, &error)) FAIL_WITH(FALSE);
    fake::Node* n = fake::find_node(p);
    if (n == nullptr) {
        fake::last_error = fake::missing_error(fake::absolute(p));
        return FALSE;
    }
    // Of the attributes given, the read-only one is kept and the others are ignored. It has to be
    // cleared before the file can be deleted or overwritten.
    n->read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    return TRUE;
}

// A file, or a file link itself; a directory needs RemoveDirectoryW.
BOOL DeleteFileW(const wchar_t* file_name) {
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring p = fake::copy_of(file_name);
    if (begin("DeleteFileW", p, 0, &error)) FAIL_WITH(FALSE);
    fake::Node* n = fake::find_node(p);
    if (n == nullptr) {
        fake::last_error = fake::missing_error(fake::absolute(p));
        return FALSE;
    }
    // Tested before the hold: a file both read-only and held gives access denied first, and a
    // sharing violation after the mark is cleared.
    if (n->directory || n->read_only) {
        fake::last_error = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    if (fake::file_held(*n)) {
        fake::last_error = ERROR_SHARING_VIOLATION;
        return FALSE;
    }
    st().nodes.erase(fake::key_of(p));
    return TRUE;
}

// An empty directory, or a directory link itself, whatever its target holds.
BOOL RemoveDirectoryW(const wchar_t* path) {
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring p = fake::copy_of(path);
    if (begin("RemoveDirectoryW", p, 0, &error)) FAIL_WITH(FALSE);
    fake::Node* n = fake::find_node(p);
    if (n == nullptr) {
        fake::last_error = fake::missing_error(fake::absolute(p));
        return FALSE;
    }
    if (!n->directory) {
        fake::last_error = ERROR_DIRECTORY;
        return FALSE;
    }
    // The mark blocks a directory as well as a file, so a caller that clears it for files has to
    // do so here too.
    if (n->read_only) {
        fake::last_error = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    std::wstring key = fake::key_of(p);
    // A link is removed without a look at what its target holds, and the target's nodes are left
    // as they are.
    if (!n->link && fake::has_children(key)) {
        fake::last_error = ERROR_DIR_NOT_EMPTY;
        return FALSE;
    }
    st().nodes.erase(key);
    return TRUE;
}

// Lists a directory as the system does: "." and ".." first, then the entries
// in the order of their names; a directory link lists its target.
HANDLE FindFirstFileW(const wchar_t* pattern, WIN32_FIND_DATAW* found) {
    fake::run_before_call("FindFirstFileW");
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring p = fake::copy_of(pattern);
    if (begin("FindFirstFileW", p, 0, &error)) FAIL_WITH(INVALID_HANDLE_VALUE);
    // Just the form that lists a whole directory is supported; C:\Apps\* becomes C:\Apps.
    if (p.size() < 2 || p.compare(p.size() - 2, 2, L"\\*") != 0) {
        fake::last_error = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    std::wstring directory = fake::absolute(p.substr(0, p.size() - 2));
    if (!fake::directory_exists(directory)) {
        // A path that names a file gives another error than one that names nothing.
        fake::last_error = fake::find_node(directory) != nullptr ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    std::wstring key = fake::key_of(directory);
    fake::Node* self = fake::find_node(directory);
    // key_of leaves a link in the last place alone, but the entries are stored under the target's
    // path, so the search has to start from there.
    if (self != nullptr && self->link) key = fake::fold(self->link_target);
    auto entry = [](const std::wstring& name, DWORD attributes) {
        WIN32_FIND_DATAW data{};
        data.dwFileAttributes = attributes;
        // A name too long for the structure is cut to 259 characters; the zeroed structure
        // supplies the terminator.
        std::size_t length = std::min(name.size(), MAX_PATH - 1);
        std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length), data.cFileName);
        return data;
    };
    std::vector<WIN32_FIND_DATAW> listing;
    // A drive root has no such entries. An empty one therefore has nothing to list and fails
    // below, while an empty directory lists its two.
    if (!fake::is_drive_root(directory)) {
        listing.push_back(entry(L".", FILE_ATTRIBUTE_DIRECTORY));
        listing.push_back(entry(L"..", FILE_ATTRIBUTE_DIRECTORY));
    }
    std::wstring prefix = key + L"\\";
    for (auto it = st().nodes.lower_bound(prefix); it != st().nodes.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it) {
        // A further backslash after the prefix means an entry deeper down; it belongs to the
        // listing of its own directory.
        if (it->first.find(L'\\', prefix.size()) != std::wstring::npos) continue;
        listing.push_back(entry(it->second.name.substr(it->second.name.rfind(L'\\') + 1), fake::attributes_of(it->second)));
    }
    if (listing.empty()) {
        fake::last_error = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    *found = listing.front();
    listing.erase(listing.begin());
    HANDLE find = fake::new_handle(fake::HandleKind::find, directory, 0);
    // The rest is a snapshot kept with the handle, so deleting entries while going through the
    // list does not upset the listing.
    st().handles[reinterpret_cast<std::uintptr_t>(find)].listing = std::move(listing);
    return find;
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* found) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("FindNextFileW", L"", 0, &error)) FAIL_WITH(FALSE);
    fake::HandleObject* h = fake::live_handle(find, fake::HandleKind::find);
    if (h == nullptr) return FALSE;
    if (h->listing.empty()) {
        // This code marks the regular end of a listing; with any other one the listing broke off.
        fake::last_error = ERROR_NO_MORE_FILES;
        return FALSE;
    }
    *found = h->listing.front();
    h->listing.erase(h->listing.begin());
    return TRUE;
}

BOOL FindClose(HANDLE find) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("FindClose", L"", 0, &error)) FAIL_WITH(FALSE);
    fake::HandleObject* h = fake::live_handle(find, fake::HandleKind::find);
    if (h == nullptr) {
        st().report.closed_twice++;
        return FALSE;
    }
    h->closed = true;
    return TRUE;
}

DWORD GetModuleFileNameW(HMODULE module, wchar_t* file_name, DWORD size) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("GetModuleFileNameW", L"", size, &error)) FAIL_WITH(0);
    (void)module;
    const std::wstring& image = st().settings.own_image;
    // One more than the length, since the terminator has to fit as well.
    if (image.size() + 1 <= size) return fake::copy_out(image, file_name, size);
    if (size == 0) return 0;
    // Both ways of cutting a long path return size and set the error. For a path of 20 characters
    // and size 10 the buffer holds either 10 characters with no terminator or 9 and a null, so a
    // caller must take a result equal to size as cut off.
    if (st().settings.module_name_truncates_without_terminator) {
        std::copy(image.begin(), image.begin() + size, file_name);
    } else {
        std::copy(image.begin(), image.begin() + (size - 1), file_name);
        file_name[size - 1] = 0;
    }
    fake::last_error = ERROR_INSUFFICIENT_BUFFER;
    return size;
}

DWORD GetShortPathNameW(const wchar_t* long_path, wchar_t* short_path, DWORD size) {
    fake::run_before_call("GetShortPathNameW");
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring path = fake::copy_of(long_path);
    if (begin("GetShortPathNameW", path, size, &error)) FAIL_WITH(0);
    // As with the system call, a path has a short form only if it exists.
    if (path.empty() || (!fake::directory_exists(path) && fake::find_node(path) == nullptr)) {
        fake::last_error = path.empty() ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND;
        return 0;
    }
    // The longest prefix with a short form of its own is replaced by it.
    std::wstring result = path;
    std::wstring stripped = fake::strip_trailing_backslashes(path);
    for (std::size_t end = stripped.size(); end > 0; end = stripped.rfind(L'\\', end - 1)) {
        auto it = st().short_paths.find(fake::fold(stripped.substr(0, end)));
        if (it != st().short_paths.end()) {
            // The rest comes from the path as given, so a trailing backslash survives.
            result = it->second + path.substr(end);
            break;
        }
        // Stops before the loop header would store npos in end, which is greater than 0 and would
        // keep the loop going for ever.
        if (end == 0 || stripped.rfind(L'\\', end - 1) == std::wstring::npos) break;
    }
    return fake::copy_out(result, short_path, size);
}

DWORD GetTempPathW(DWORD buffer_length, wchar_t* buffer) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("GetTempPathW", L"", buffer_length, &error)) FAIL_WITH(0);
    return fake::copy_out(st().settings.temp_path, buffer, buffer_length);
}

HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, wchar_t* path) {
    Guard g(state_mutex);
    DWORD error = 0;
    constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
    // Failure is told by the HRESULT, so the code chosen for the fault does not reach the caller
    // in the return value.
    if (begin("SHGetFolderPathW", L"", static_cast<std::uint64_t>(folder), &error)) return E_FAIL;
    (void)owner;
    (void)token;
    (void)flags;
    const std::wstring& value =
        folder == CSIDL_PROFILE ? st().settings.profile_folder : st().settings.local_appdata_folder;
    if (value.empty() || (folder != CSIDL_PROFILE && folder != CSIDL_LOCAL_APPDATA)) return E_FAIL;
    // The buffer is taken to hold MAX_PATH characters, as the function requires; a longer folder
    // is cut so that the terminator fits.
    fake::copy_out(value.substr(0, MAX_PATH - 1), path, MAX_PATH);
    return S_OK;
}

HRSRC FindResourceA(HMODULE module, const char* name, const char* type) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("FindResourceA", L"", reinterpret_cast<std::uintptr_t>(name), &error)) FAIL_WITH(nullptr);
    (void)module;
    // Name and type are small integers passed as pointers, so they are compared as numbers and
    // must not be read as strings.
    if (!st().has_payload || reinterpret_cast<std::uintptr_t>(name) != 27 ||
        reinterpret_cast<std::uintptr_t>(type) != RT_RCDATA_ID) {
        fake::last_error = ERROR_RESOURCE_NAME_NOT_FOUND;
        return nullptr;
    }
    // Points into the state, so it is good until the next reset().
    return &st().payload;
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("LoadResource", L"", 0, &error)) FAIL_WITH(nullptr);
    (void)module;
    return resource;
}

void* LockResource(HGLOBAL resource_data) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("LockResource", L"", 0, &error)) FAIL_WITH(nullptr);
    if (resource_data == nullptr) return nullptr;
    // The bytes stay owned by the state and have no terminator; their length comes from
    // SizeofResource.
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
    // The handle is the address of the module's table of exports. Map elements stay in place when
    // others are added, so it remains good until reset().
    return &it->second;
}

HMODULE GetModuleHandleA(const char* module_name) {
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring name;
    // A null name becomes the empty string, which is then not found.
    for (const char* p = module_name; p != nullptr && *p != 0; ++p) name += static_cast<wchar_t>(*p);
    if (begin("GetModuleHandleA", name, 0, &error)) FAIL_WITH(nullptr);
    // The name needs its extension; kernel32 is the one module this call knows, even when others
    // have been loaded.
    if (fake::fold(name) == L"KERNEL32.DLL") return &fake::kernel32_marker;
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
        // With the setting off, the lookup fails as on a system that lacks the function, which
        // lets tests reach the caller's other way.
        if (std::strcmp(proc_name, "GetFinalPathNameByHandleW") == 0 && st().settings.has_final_path_function)
            return reinterpret_cast<FARPROC>(&fake::fake_final_path);
        fake::last_error = ERROR_PROC_NOT_FOUND;
        return nullptr;
    }
    // Any handle but that of kernel32 is taken for one from LoadLibraryExW; another value here
    // would be read as a map.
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
    // The pointer leads into the settings and is lost when a test changes command_line or calls
    // reset().
    return st().settings.command_line.c_str();
}

DWORD FormatMessageA(DWORD flags, const void* source, DWORD message_id, DWORD language_id, char* buffer, DWORD size,
                     void* arguments) {
    Guard g(state_mutex);
    DWORD error = 0;
    // The log's number carries the language in its upper half: message 5 in language 0x409 gives
    // 0x40900000005.
    if (begin("FormatMessageA", L"", (static_cast<std::uint64_t>(language_id) << 32) | message_id, &error)) FAIL_WITH(0);
    (void)source;
    (void)size;
    (void)arguments;
    const char* text = nullptr;
    for (const auto& t : fake::system_texts)
        if (t.code == message_id) text = t.text;
    if (text == nullptr) {
        fake::last_error = 317;  // ERROR_MR_MID_NOT_FOUND
        return 0;
    }
    // Just the form that allocates is supported. The buffer argument is then really the address of
    // a pointer, which is why it is cast below.
    if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) == 0) return 0;
    std::size_t length = std::strlen(text);
    auto block = std::make_unique<char[]>(length + 1);
    std::memcpy(block.get(), text, length + 1);
    *reinterpret_cast<char**>(buffer) = block.get();
    // Owned by the state, so the text stays readable until reset().
    st().narrow_allocations.push_back(std::move(block));
    return static_cast<DWORD>(length);
}

std::uint32_t wcstoul(const wchar_t* text, wchar_t** end, int base) {
    Guard g(state_mutex);
    DWORD error = 0;
    begin("wcstoul", fake::copy_of(text), static_cast<std::uint64_t>(base), &error);
    // The Windows C runtime's wcstoul: 32-bit unsigned long, a minus sign
    // negates modulo 2^32, and a value out of range gives ULONG_MAX with ERANGE.
    const wchar_t* p = text;
    while (*p == L' ' || (*p >= L'\t' && *p <= L'\r')) ++p;
    bool negative = false;
    if (*p == L'+' || *p == L'-') negative = (*p++ == L'-');
    std::uint64_t value = 0;
    bool overflow = false;
    // Remembered to tell a number from a mere sign or blanks.
    const wchar_t* digits = p;
    for (;; ++p) {
        int digit;
        if (*p >= L'0' && *p <= L'9') digit = *p - L'0';
        else if (*p >= L'a' && *p <= L'z') digit = *p - L'a' + 10;
        else if (*p >= L'A' && *p <= L'Z') digit = *p - L'A' + 10;
        else break;
        if (digit >= base) break;
        // The value is at most 2^32 here, so a digit more in any base up to 36 cannot overflow 64
        // bits.
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFull) {
            overflow = true;
            // Held just above the limit, so later digits keep the overflow and the scan still goes
            // on to the end of the number, where end must point.
            value = 0xFFFFFFFFull + 1;
        }
    }
    if (p == digits) {
        // Without digits, end goes back to the very start, before blanks and sign, so a caller
        // sees that nothing was read.
        if (end != nullptr) *end = const_cast<wchar_t*>(text);
        return 0;
    }
    if (end != nullptr) *end = const_cast<wchar_t*>(p);
    if (overflow) {
        // Set on overflow and not cleared otherwise. A caller has to set it to 0 beforehand to be
        // sure that ERANGE comes from this call.
        fake::errno_value = ERANGE_VALUE;
        return 0xFFFFFFFFu;
    }
    std::uint32_t result = static_cast<std::uint32_t>(value);
    // "-5" gives 4294967291 without an error, so a caller that wants no negative numbers has to
    // look at the text.
    return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

int get_errno() { return fake::errno_value; }

void set_errno(int value) { fake::errno_value = value; }

wchar_t* _wcsdup(const wchar_t* text) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("_wcsdup", fake::copy_of(text), 0, &error)) return nullptr;
    // The copy belongs to the state and is released by reset(). A null text gives an empty copy.
    return fake::store_wide(fake::copy_of(text));
}

std::size_t mbstowcs(wchar_t* destination, const char* source, std::size_t count) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("mbstowcs", L"", count, &error)) return static_cast<std::size_t>(-1);
    std::size_t n = 0;
    // One character for each byte, with no multibyte decoding; the detour over unsigned char keeps
    // bytes from 0x80 up from turning negative.
    for (; source[n] != 0 && n < count; ++n) destination[n] = static_cast<wchar_t>(static_cast<unsigned char>(source[n]));
    // Terminated when there is room: "abc" with count 3 returns 3 and has no terminator, with
    // count 4 it returns 3 and has one.
    if (n < count) destination[n] = 0;
    return n;
}

int _wcsicmp(const wchar_t* left, const wchar_t* right) {
    auto lower = [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
    for (;; ++left, ++right) {
        wchar_t a = lower(*left), b = lower(*right);
        // Ends at the first difference or at the common end. Letters compare in lower case, so an
        // underscore sorts before them.
        if (a != b || a == 0) return static_cast<int>(a) - static_cast<int>(b);
    }
}

int iswctype(wchar_t character, unsigned short character_class) {
    if (character_class != CTYPE_DIGIT) return 0;
    // Decimal digits in the Windows sense: ASCII, Arabic-Indic and full-width ones among them.
    auto in = [&](unsigned low, unsigned high) {
        return static_cast<unsigned>(character) >= low && static_cast<unsigned>(character) <= high;
    };
    return (in(0x30, 0x39) || in(0x660, 0x669) || in(0x6F0, 0x6F9) || in(0xFF10, 0xFF19)) ? CTYPE_DIGIT : 0;
}

void* malloc(std::size_t size) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("malloc", L"", size, &error)) return nullptr;
    void* memory = std::malloc(size);
    // Remembered so that reset() can release what the code under test leaves behind when it is
    // stopped by an exception.
    if (memory != nullptr) fake::heap_blocks().insert(memory);
    return memory;
}

void free(void* memory) {
    Guard g(state_mutex);
    // Taken off the list so that reset() does not free it a second time. A null pointer passes
    // through without effect.
    fake::heap_blocks().erase(memory);
    std::free(memory);
}

int puts(const char* text) {
    Guard g(state_mutex);
    DWORD error = 0;
    begin("puts", L"", 0, &error);
    st().out += text;
    st().out += "\n";
    return 1;
}

int fprintf_stderr(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // Formatted before the lock is taken, as this needs none of the shared state. The log entry
    // carries no text; tests read that from standard_error().
    std::string text = fake::format_message(format, arguments);
    va_end(arguments);
    Guard g(state_mutex);
    DWORD error = 0;
    begin("fprintf_stderr", L"", 0, &error);
    st().err += text;
    return static_cast<int>(text.size());
}

void exit(int status) {
    {
        Guard g(state_mutex);
        DWORD error = 0;
        begin("exit", L"", static_cast<std::uint64_t>(status), &error);
    }
    // Thrown once the block has released the lock, so other threads can go on. Unlike ExitProcess,
    // this leaves process_ended unset, and the status is found in the exception and the log.
    throw fake::ProcessEnded{fake::ProcessEnded::exit_called, status};
}

void abort() {
    {
        Guard g(state_mutex);
        DWORD error = 0;
        begin("abort", L"", 0, &error);
    }
    // Told apart from exit by its kind, so a test can see which of the two ended the run.
    throw fake::ProcessEnded{fake::ProcessEnded::aborted, abnormal_termination_status};
}

}  // namespace platform
