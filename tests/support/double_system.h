// The simulated system that the test double's files share: its state, the
// one lock around it, the call log's entry with its faults, the handles, and
// the path and process helpers the files build on. Only the double's own
// files include this header.
#pragma once

#include "tests/support/platform_double.h"

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fake {

using platform::BOOL;
using platform::HANDLE;

inline std::wstring fold(const std::wstring& text) {
    std::wstring folded = text;
    for (auto& c : folded)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    return folded;
}

inline std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += (c < 0x80) ? static_cast<char>(c) : '?';
    return out;
}

struct Node {
    std::wstring name;      // the path as it was created, case kept
    bool directory = false;
    std::string data;
    std::uint64_t held_until = 0;  // held open by another process until this time
    int open_handles = 0;          // our own write handles, which share no delete
    int read_handles = 0;          // our own GENERIC_READ handles
    DWORD read_share = 0;          // the share mode that every read handle grants (the common part)
    bool mapped = false;           // loaded as a module: it cannot be replaced, deleted or moved
    bool mapped_elsewhere = false; // loaded by another process, which goes on after this one
    bool read_only = false;
    bool link = false;             // a reparse point (symbolic link or junction) to link_target
    std::wstring link_target;      // absolute; a directory link when directory is set
    std::uint64_t file_index = 0;  // its identity on the volume; 0 until first asked for
    std::wstring short_name;       // its 8.3 alias, folded; empty while none is given
    bool delete_pending = false;   // a disposition was set: it goes when its last handle closes
    std::uint64_t created_at = 0;  // the clock when it was made, in ms; its creation time
    std::wstring hard_link;        // the folded key of the file's other name, if it has one
    std::wstring unix_link_to;     // under Wine, a Unix symbolic link to the file at this absolute path
    std::uint64_t written_at = 0;  // the clock at its last write, in ms; its last write time
};

enum class HandleKind { file, process, thread, standard, find, job, mapping, event };

// Every member after process_id has its start value here: new_handle names
// only the first three.
struct HandleObject {
    HandleKind kind;
    std::wstring path;   // files
    DWORD process_id;    // processes and threads
    bool closed = false;
    int waiters = 0;
    std::vector<platform::WIN32_FIND_DATAW> listing{}; // finds: the entries still to report
    // Files opened with OPEN_EXISTING: what was opened, as it was then.
    DWORD access = 0;
    std::wstring key{};             // the folded key of the node opened
    std::uint64_t file_index = 0;
    DWORD attributes = 0;
    bool counts_open = false;       // raised the node's open_handles
    bool reader = false;            // a GENERIC_READ handle of a file: raised the node's read_handles
    bool delete_on_close = false;   // FILE_FLAG_DELETE_ON_CLOSE
    DWORD share = platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE | platform::FILE_SHARE_DELETE;  // as opened
    std::uint64_t read_at = 0;      // the file pointer of ReadFile
    std::string mapped{};           // mappings: the file's bytes when the mapping was made
};

struct Fault {
    std::string name;
    int nth;
    DWORD error;
    bool persistent;
};

struct Resource {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0;
};

struct State {
    Settings settings;
    std::vector<Call> calls;
    std::map<std::string, int> call_counts;
    // Calls of each kind announced to run_before_call: each gets its own
    // ordinal there, even when threads make calls of one kind at once.
    std::map<std::string, int> announced_counts;
    std::vector<Fault> faults;
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> environment;  // folded name -> (name, value)
    std::map<std::wstring, Node> nodes;                                         // folded path -> node
    std::map<std::wstring, std::wstring> final_paths;                           // folded path -> final path
    std::map<std::wstring, std::wstring> short_paths;                           // folded path -> short form
    std::map<DWORD, Process> processes;
    std::vector<DWORD> started;
    CreateProcessRecord last_create{};
    std::map<std::uintptr_t, HandleObject> handles;
    std::uintptr_t next_handle = 0x100;
    std::uint64_t next_file_index = 0x1000;
    DWORD job_limit_flags = 0;
    std::map<std::uintptr_t, std::set<DWORD>> job_members;   // job handle -> process ids
    std::map<std::uintptr_t, DWORD> job_flags;                // job handle -> its limit flags
    DWORD next_process_id = 5000;
    std::map<std::wstring, std::map<std::string, void*>> modules;  // folded path -> exports
    std::set<std::wstring> loaded_modules;
    Resource payload;
    bool has_payload = false;
    Resource splash;   // resource 28, when a test gives one
    bool has_splash = false;
    // Events: each handle's path is its event's key (its name, or a key of
    // its own for an unnamed one); the set ones.
    std::set<std::wstring> set_events;
    int unnamed_events = 0;
    std::uint64_t clock = 0;
    std::string out;
    std::string err;
    platform::PHANDLER_ROUTINE console_handler = nullptr;
    std::deque<std::unique_ptr<wchar_t[]>> wide_allocations;
    std::deque<std::unique_ptr<char[]>> narrow_allocations;
    std::vector<wchar_t*> split_lines;
    HandleReport report;
    std::vector<CreateFileRecord> create_files;
    std::map<const void*, std::unique_ptr<char[]>> file_views;   // MapViewOfFile's views, by address
    std::vector<MessageBoxRecord> message_boxes;
    struct Hook {
        std::string name;
        int nth;
        std::function<void()> action;
    };
    std::vector<Hook> hooks;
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
        DWORD process_id = 0;           // the own process, or another's (add_window)
        platform::HWND owner = nullptr;
    };
    std::map<std::wstring, platform::WNDPROC> window_classes;   // folded class name -> procedure
    std::vector<Window> window_list;
    std::deque<platform::MSG> message_queue;
    std::uint64_t messages_posted = 0;
    std::uint64_t messages_dispatched = 0;
    platform::LRESULT last_answer = 0;
    bool quitting = false;       // reset() asks the message loops to end
    int threads_started = 0;
    std::set<DWORD> ended_threads;   // the ordinals of CreateThread's threads that have ended
    std::set<DWORD> waited_threads;  // those that WaitForSingleObject has waited for
    int threads_running = 0;
    // CreateThread's threads not yet ended when the process's end began
    // (exit, abort or ExitProcess); -1 before.
    int threads_running_at_end = -1;
    std::thread::id main_thread = std::this_thread::get_id();
};

inline std::recursive_mutex state_mutex;
inline std::condition_variable_any process_ended;
inline std::condition_variable_any waiter_blocked;
// Every change of the process's end, the windows, the messages and the threads.
inline std::condition_variable_any system_changed;

// Threads of console events and of CreateThread, joined outside the lock;
// those of the last test are joined when the test program ends.
struct ThreadList : std::vector<std::thread> {
    ~ThreadList();
};
inline ThreadList console_event_threads;
inline ThreadList created_threads;

// Joins the threads of the list, outside the lock.
void join_all(std::vector<std::thread>& threads);

// Under state_mutex, at exit, abort and ExitProcess: notes how many threads
// of CreateThread are still there as the process's end begins.
void note_process_end_begun();
inline State* state_pointer = nullptr;
inline thread_local DWORD last_error = 0;
inline thread_local int errno_value = 0;

// Blocks from platform::malloc not yet freed; kept outside State so that
// reset() can release them.
inline std::set<void*>& heap_blocks() {
    static std::set<void*> blocks;
    return blocks;
}

inline State& st() {
    if (state_pointer == nullptr) {
        state_pointer = new State;
    }
    return *state_pointer;
}

using Guard = std::unique_lock<std::recursive_mutex>;

// Logs the call and tells whether a fault applies to it; the caller then
// fails with the returned error code.
// Every call the double records, by the name it logs; a name outside this
// list in a query, a fault or a hook is a test's mistake and ends the run.
inline const std::set<std::string>& recorded_call_names() {
    // Never destroyed: threads of the last test (a session-end window's
    // loop) may still log calls while the program's statics go.
    static const std::set<std::string>* const names = new std::set<std::string>{
        "AddDllDirectory", "AssignProcessToJobObject", "CloseHandle", "CreateDirectoryW", "CreateFileW",
        "CreateFileMappingW", "CreateJobObjectW", "CreateProcessW", "CreateThread", "CreateWindowExW",
        "DefWindowProcW", "DeleteFileW", "DispatchMessageW", "ExitProcess", "FindClose", "FindFirstFileW",
        "FindNextFileW", "FindResourceA", "FormatMessageA", "GetActiveProcessorCount", "GetCommandLineW",
        "GetCurrentProcessId", "GetEnvironmentVariableW", "GetExitCodeProcess", "GetFileAttributesExW",
        "GetFileAttributesW", "GetFileInformationByHandle", "GetFileInformationByHandleEx", "GetFileType",
        "GetFinalPathNameByHandleW", "GetMessageW", "GetModuleFileNameW", "GetModuleHandleA", "GetProcAddress",
        "GetProcessTimes",
        "GetProcessWindowStation", "GetShortPathNameW", "GetStdHandle", "GetSystemDirectoryW",
        "GetSystemTimeAsFileTime", "GetTempPathW", "GetTickCount64", "CreateEventW", "SetEvent",
        "MsgWaitForMultipleObjects", "PeekMessageW", "ShowWindow", "DestroyWindow", "GetSystemMetrics",
        "EnumWindows", "GetWindowThreadProcessId", "IsWindowVisible", "GetWindow", "decode_image",
        "update_layered_window", "GetUserObjectInformationW", "K32EnumProcessModules",
        "K32EnumProcesses", "K32GetModuleFileNameExW", "LoadLibraryExW", "LoadResource", "LockResource",
        "MapViewOfFile", "MessageBoxW", "MoveFileExW", "OpenProcess", "QueryInformationJobObject", "ReOpenFile",
        "ReadFile", "RegisterClassW", "RemoveDirectoryW", "ResumeThread", "SHGetFolderPathW", "SetConsoleCtrlHandler",
        "SetEnvironmentVariableW", "SetFileAttributesW", "SetFileInformationByHandle", "SetInformationJobObject",
        "SizeofResource", "Sleep", "TerminateJobObject", "TerminateProcess", "UnmapViewOfFile", "WaitForSingleObject",
        "WriteFile", "_wcsdup", "abort", "exit", "fprintf_stderr", "malloc", "mbstowcs", "puts", "wcstoul"
    };
    return *names;
}

// Ends the run when name is no call the double records.
inline void require_recorded_call(const std::string& name) {
    if (recorded_call_names().count(name) != 0) return;
    std::fprintf(stderr, "the test double records no call named '%s'\n", name.c_str());
    std::abort();
}

inline bool begin(const std::string& name, const std::wstring& text, std::uint64_t number, DWORD* error) {
    State& s = st();
    require_recorded_call(name);
    s.calls.push_back(Call{name, text, number});
    int count = ++s.call_counts[name];
    for (const Fault& f : s.faults) {
        if (f.name == name && (count == f.nth || (f.persistent && count > f.nth))) {
            *error = f.error;
            last_error = f.error;
            return true;
        }
    }
    return false;
}

inline std::wstring strip_trailing_backslashes(std::wstring path) {
    while (path.size() > 1 && path.back() == L'\\') path.pop_back();
    return path;
}

inline bool is_relative(const std::wstring& path) {
    return !(path.size() >= 2 && path[1] == L':') && !(path.size() >= 1 && path[0] == L'\\');
}

// Paths of the \\?\ form name the same files as their plain form.
inline std::wstring absolute(const std::wstring& path) {
    std::wstring p = path;
    if (p.compare(0, 8, L"\\\\?\\UNC\\") == 0) p = L"\\" + p.substr(7);
    else if (p.compare(0, 4, L"\\\\?\\") == 0) p = p.substr(4);
    if (is_relative(p)) p = st().settings.current_directory + L"\\" + p;
    return strip_trailing_backslashes(p);
}

// A link met before the last component of a path is followed, as the system
// follows it; the last component names the link itself.
inline std::wstring resolve_links(std::wstring path) {
    for (int hops = 0; hops < 32; ++hops) {
        bool followed = false;
        for (std::size_t at = path.find(L'\\'); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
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

// ---- 8.3 names --------------------------------------------------------------------
// NTFS with short names on (C: by default) gives every name that is no valid
// 8.3 name an alias of the form SETTIN~1.JSO: up to six of its characters
// that 8.3 allows, upper case, "~" and a number, and up to three of its last
// extension; a path may name the file by it in any component. Windows
// numbers the aliases of a folder in the order their files were made; the
// double gives them, when a path first asks for one in that folder, to the
// names without one in the order of the names, and never changes one given.

inline bool allowed_in_short_name(wchar_t c) {
    if (c >= L'A' && c <= L'Z') return true;
    if (c >= L'a' && c <= L'z') return true;
    if (c >= L'0' && c <= L'9') return true;
    return c > 0x7f || std::wstring_view(L"$%'-_@~`!(){}^#&").find(c) != std::wstring_view::npos;
}

inline bool is_valid_short_name(const std::wstring& name) {
    std::size_t dot = name.find(L'.');
    std::size_t base = dot == std::wstring::npos ? name.size() : dot;
    std::size_t extension = dot == std::wstring::npos ? 0 : name.size() - dot - 1;
    if (base == 0 || base > 8 || extension > 3 || (dot != std::wstring::npos && name.find(L'.', dot + 1) != std::wstring::npos))
        return false;
    for (wchar_t c : name)
        if (c != L'.' && (!allowed_in_short_name(c) || c > 0x7f)) return false;
    return true;
}

// The alias of name with the number n: "~n" after as many of its first
// characters as leave the whole base within eight.
inline std::wstring short_name_of(const std::wstring& name, int n) {
    std::size_t last_dot = name.rfind(L'.');
    std::wstring stem = last_dot == std::wstring::npos || last_dot == 0 ? name : name.substr(0, last_dot);
    std::wstring extension = last_dot == std::wstring::npos || last_dot == 0 ? L"" : name.substr(last_dot + 1);
    auto kept = [](const std::wstring& text, std::size_t most) {
        std::wstring out;
        for (wchar_t c : text) {
            if (out.size() == most) break;
            if (c == L'.' || c == L' ') continue;
            out += allowed_in_short_name(c) && c <= 0x7f ? c : L'_';
        }
        return out;
    };
    std::wstring number = L"~" + std::to_wstring(n);
    std::wstring base = kept(stem, 8 - number.size());
    std::wstring ext = kept(extension, 3);
    return fold(base + number + (ext.empty() ? L"" : L"." + ext));
}

// Gives an alias to each name in the folder at folder_key that needs one and
// has none yet.
inline void give_short_names(const std::wstring& folder_key) {
    std::wstring prefix = folder_key + L"\\";
    std::set<std::wstring> taken;
    std::vector<Node*> wanting;
    for (auto it = st().nodes.lower_bound(prefix); it != st().nodes.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it) {
        if (it->first.find(L'\\', prefix.size()) != std::wstring::npos) continue;
        taken.insert(it->first.substr(prefix.size()));
        if (!it->second.short_name.empty()) taken.insert(it->second.short_name);
        else if (!is_valid_short_name(it->second.name.substr(it->second.name.rfind(L'\\') + 1)))
            wanting.push_back(&it->second);
    }
    for (Node* n : wanting) {
        std::wstring name = n->name.substr(n->name.rfind(L'\\') + 1);
        for (int number = 1;; ++number) {
            std::wstring alias = short_name_of(name, number);
            if (taken.insert(alias).second) {
                n->short_name = alias;
                break;
            }
        }
    }
}

// The path with each component that names a file only by its alias replaced
// by the file's name.
inline std::wstring resolve_short_names(const std::wstring& absolute_path) {
    if (!st().settings.short_names || absolute_path.find(L'~') == std::wstring::npos) return absolute_path;
    std::wstring resolved;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = absolute_path.find(L'\\', start);
        std::wstring component = absolute_path.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        std::wstring candidate = resolved.empty() ? component : resolved + L"\\" + component;
        if (!resolved.empty() && component.find(L'~') != std::wstring::npos &&
            st().nodes.find(fold(candidate)) == st().nodes.end()) {
            std::wstring folder_key = fold(resolved);
            give_short_names(folder_key);
            std::wstring prefix = folder_key + L"\\";
            std::wstring alias = fold(component);
            for (auto it = st().nodes.lower_bound(prefix);
                 it != st().nodes.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
                if (it->first.find(L'\\', prefix.size()) == std::wstring::npos && it->second.short_name == alias) {
                    candidate = resolved + L"\\" + it->second.name.substr(it->second.name.rfind(L'\\') + 1);
                    break;
                }
        }
        resolved = candidate;
        if (end == std::wstring::npos) return resolved;
        start = end + 1;
    }
}

// Wine opens, deletes and names a Unix symbolic link to a file as the file
// it points at: its path's key is the target's.
inline std::wstring key_of(const std::wstring& path) {
    std::wstring key = fold(resolve_links(resolve_short_names(absolute(path))));
    auto it = st().nodes.find(key);
    if (it != st().nodes.end() && !it->second.unix_link_to.empty()) return fold(it->second.unix_link_to);
    return key;
}

inline bool is_drive_root(const std::wstring& absolute_path) {
    return absolute_path.size() == 2 && absolute_path[1] == L':' && (absolute_path[0] == L'C' || absolute_path[0] == L'c');
}

inline std::wstring parent_path(const std::wstring& absolute_path) {
    auto at = absolute_path.rfind(L'\\');
    if (at == std::wstring::npos) return L"";
    return absolute_path.substr(0, at);
}

inline Node* find_node(const std::wstring& path) {
    auto it = st().nodes.find(key_of(path));
    return it == st().nodes.end() ? nullptr : &it->second;
}

inline bool directory_exists(const std::wstring& path) {
    std::wstring a = absolute(path);
    if (is_drive_root(a)) return true;
    Node* n = find_node(a);
    return n != nullptr && n->directory;
}

// Whether a delete, a replacement or a move of the file is refused: another
// process holds it, or one of our handles shares no delete with it.
inline bool file_held(const Node& n) {
    return n.held_until > st().clock || n.open_handles > 0 || n.mapped || n.mapped_elsewhere ||
           (n.read_handles > 0 && (n.read_share & platform::FILE_SHARE_DELETE) == 0);
}

// Whether anything at or below the key is held or open, so that the system
// refuses to move the directory.
// Windows refuses to rename a folder while a handle is open to anything
// inside it ("The action can't be completed because the folder or a file in
// it is open in another program"; FAT checks the same). An image that is
// mapped with no handle left (a loaded DLL) does not count: it keeps its
// file from being deleted, not its folder from being moved.
inline bool tree_held(const std::wstring& key) {
    std::wstring prefix = key + L"\\";
    auto inside = [&](const std::wstring& k) { return k.compare(0, prefix.size(), prefix) == 0; };
    for (auto it = st().nodes.lower_bound(prefix); it != st().nodes.end() && inside(it->first); ++it) {
        const Node& n = it->second;
        if (n.held_until > st().clock || n.open_handles > 0 || n.read_handles > 0) return true;
    }
    for (const auto& [value, h] : st().handles)
        if (h.kind == HandleKind::file && !h.closed && inside(h.key)) return true;
    return false;
}

// The node a file handle has open, wherever it now is; null once it is gone
// (or another stands at its key).
inline Node* node_of(const HandleObject& h) {
    auto it = st().nodes.find(h.key);
    if (it == st().nodes.end() || it->second.file_index != h.file_index) return nullptr;
    return &it->second;
}

// File handles other than except that are open on the node at key.
inline int other_handles_on(const std::wstring& key, std::uint64_t file_index, const HandleObject* except) {
    int count = 0;
    for (const auto& [value, h] : st().handles)
        if (&h != except && h.kind == HandleKind::file && !h.closed && h.key == key && h.file_index == file_index)
            ++count;
    return count;
}

// After a move of what was at from_key (from_length units of path) to
// to_key and to_path: the handles open on it or inside it follow it, as
// Windows' do, whose by-handle calls act on the file wherever it now is.
inline void move_handles(const std::wstring& from_key, const std::wstring& to_key, const std::wstring& to_path,
                         std::size_t from_length) {
    for (auto& [value, h] : st().handles) {
        if (h.kind != HandleKind::file || h.closed) continue;
        if (h.key != from_key && h.key.compare(0, from_key.size() + 1, from_key + L"\\") != 0) continue;
        h.key = to_key + h.key.substr(from_key.size());
        std::wstring plain = absolute(h.path);
        if (plain.size() >= from_length) h.path = to_path + plain.substr(from_length);
    }
}

// Whether a handle open on the node at key shares no delete, so that the node
// can be neither deleted nor renamed (ERROR_SHARING_VIOLATION).
inline bool delete_denied(const std::wstring& key, std::uint64_t file_index) {
    for (const auto& [value, h] : st().handles)
        if (h.kind == HandleKind::file && !h.closed && h.key == key && h.file_index == file_index &&
            (h.share & platform::FILE_SHARE_DELETE) == 0)
            return true;
    return false;
}

// The file index a volume reports for the node at key. NTFS keeps one per
// file for its life (the double's own identity); FAT and exFAT report the
// place of the file's directory entry, so a file or folder put where another
// was (a rename into a name just freed) can report the index the other had:
// the double takes the index from the path, the case that fools an identity
// check most.
inline std::uint64_t reported_file_index(const std::wstring& key, std::uint64_t file_index) {
    if (!st().settings.fat_volume) return file_index;
    return std::hash<std::wstring>{}(key) & 0x0000ffffffffffffull;
}

// Gives the node an identity if it has none yet, and the handle the node.
inline void bind_handle(HandleObject& h, const std::wstring& key, Node& n) {
    if (n.file_index == 0) n.file_index = st().next_file_index++;
    h.key = key;
    h.file_index = n.file_index;
}

inline bool has_children(const std::wstring& key) {
    std::wstring prefix = key + L"\\";
    auto it = st().nodes.lower_bound(prefix);
    return it != st().nodes.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

// The clock's time in ms as a file time.
inline std::int64_t file_time_at(std::uint64_t clock_ms) {
    return static_cast<std::int64_t>(st().settings.start_filetime + clock_ms * 10000);
}
inline platform::FILETIME filetime_at(std::uint64_t clock_ms) {
    std::uint64_t time = static_cast<std::uint64_t>(file_time_at(clock_ms));
    return {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
}

// A file's names count its links; its attributes belong to the file, so a
// change through one name shows through every other. (CreateHardLinkW:
// "Because hard links are only directory entries for a file, many changes to
// that file are instantly visible to applications that access it through the
// hard links that reference it.")
inline DWORD link_count_of(const Node& n) {
    return !n.hard_link.empty() && st().nodes.count(n.hard_link) != 0 ? 2 : 1;
}
inline void set_read_only_of(Node& n, bool read_only) {
    n.read_only = read_only;
    auto other = n.hard_link.empty() ? st().nodes.end() : st().nodes.find(n.hard_link);
    if (other != st().nodes.end()) other->second.read_only = read_only;
}

inline DWORD attributes_of(const Node& n) {
    DWORD attributes = n.directory ? platform::FILE_ATTRIBUTE_DIRECTORY : 0;
    if (n.link) attributes |= platform::FILE_ATTRIBUTE_REPARSE_POINT;
    if (n.read_only) attributes |= platform::FILE_ATTRIBUTE_READONLY;
    return attributes == 0 ? platform::FILE_ATTRIBUTE_NORMAL : attributes;
}

// Why a path names nothing: its directory is missing, or only the last part.
// The one volume's serial number.
constexpr DWORD volume_serial = 0x5A0B1C2D;

// "The filename, directory name, or volume label syntax is incorrect."
constexpr DWORD ERROR_INVALID_NAME = 123;

// The longest component a volume takes (GetVolumeInformationW's
// lpMaximumComponentLength: "commonly 255 characters", and so on NTFS, FAT32
// and exFAT). A longer one is never made: the file system refuses the name
// (STATUS_OBJECT_NAME_INVALID, ERROR_INVALID_NAME for Win32), and since no
// such name exists, no open finds one either.
constexpr std::size_t max_component_units = 255;

inline bool has_overlong_component(const std::wstring& absolute_path) {
    std::size_t start = 0;
    for (std::size_t at = 0; at <= absolute_path.size(); ++at) {
        if (at < absolute_path.size() && absolute_path[at] != L'\\') continue;
        if (at - start > max_component_units) return true;
        start = at + 1;
    }
    return false;
}

// "The filename or extension is too long."
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;

// Without the \\?\ form a path is limited to MAX_PATH, terminator included,
// and a directory that CreateDirectoryW makes to 248 ("MAX_PATH minus 12 for
// the 8.3 file name"), unless the image declares itself long-path aware (the
// launcher's manifest does) and the machine has LongPathsEnabled set, which
// it is not by default on Windows 10 and 11 ("Maximum Path Length
// Limitation"). The limit applies to the whole path once made absolute.
constexpr std::size_t plain_directory_path_capacity = 248;

inline bool exceeds_plain_limit(const std::wstring& given, std::size_t capacity) {
    if (given.compare(0, 4, L"\\\\?\\") == 0 || st().settings.long_paths_enabled) return false;
    return absolute(given).size() + 1 > capacity;
}

// Windows 10 reports such a path as one it cannot find; CreateDirectoryW,
// whose limit is its own, as too long.
inline bool refuse_plain_path(const std::wstring& given) {
    if (!exceeds_plain_limit(given, platform::MAX_PATH)) return false;
    last_error = platform::ERROR_PATH_NOT_FOUND;
    return true;
}

inline DWORD missing_error(const std::wstring& absolute_path) {
    return directory_exists(parent_path(absolute_path)) ? platform::ERROR_FILE_NOT_FOUND : platform::ERROR_PATH_NOT_FOUND;
}

inline HANDLE new_handle(HandleKind kind, const std::wstring& path, DWORD process_id) {
    std::uintptr_t value = st().next_handle;
    st().next_handle += 4;
    st().handles[value] = HandleObject{kind, path, process_id};
    return reinterpret_cast<HANDLE>(value);
}

// A standard handle's value: none for StandardHandle::none, otherwise a
// value of its own that GetFileType knows (and that names no handle of the
// table, so an invalid one stays invalid).
inline HANDLE standard_handle_value(int stream, StandardHandle kind) {
    if (kind == StandardHandle::none) return nullptr;
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x11 + stream));
}

// The process's window station.
inline HANDLE const window_station_handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x51));

// The live object behind a handle, or null after counting the misuse.
inline HandleObject* live_handle(HANDLE handle, HandleKind kind) {
    auto it = st().handles.find(reinterpret_cast<std::uintptr_t>(handle));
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

// What the system does when a file handle goes: the file is no longer held
// by it, and one opened to be deleted on close is deleted.
// A delete pending goes with the last handle: until then its name stays, it
// cannot be opened, and its folder cannot be removed.
inline void close_file_handle(HandleObject& h) {
    h.closed = true;
    Node* n = node_of(h);
    if (n == nullptr) return;
    if (h.reader && n->read_handles > 0 && --n->read_handles == 0) n->read_share = 0;
    if (h.counts_open && n->open_handles > 0) n->open_handles--;
    if (h.delete_on_close) n->delete_pending = true;
    if (n->delete_pending && other_handles_on(h.key, h.file_index, &h) == 0 && !file_held(*n)) st().nodes.erase(h.key);
}

// A job whose members start processes outside it without asking.
constexpr DWORD JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK = 0x1000;

// Places a process that parent_id starts into the jobs
// its parent is in, as Windows 8 and later do, jobs nesting. With
// CREATE_BREAKAWAY_FROM_JOB it stays out of them only if each allows
// breakaway; else the start fails with ERROR_ACCESS_DENIED, as on Windows
// and Wine. A job with silent breakaway never takes it.
inline bool join_parents_jobs(DWORD parent_id, DWORD child_id, DWORD creation_flags) {
    std::vector<std::uintptr_t> joined;
    for (auto& [job, members] : st().job_members) {
        if (members.count(parent_id) == 0) continue;
        DWORD flags = st().job_flags[job];
        if ((flags & JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK) != 0) continue;
        if ((creation_flags & platform::CREATE_BREAKAWAY_FROM_JOB) != 0) {
            if ((flags & platform::JOB_OBJECT_LIMIT_BREAKAWAY_OK) == 0) return false;
            continue;
        }
        joined.push_back(job);
    }
    for (std::uintptr_t job : joined) st().job_members[job].insert(child_id);
    return true;
}

inline void finish_process(Process& p, DWORD code) {
    p.running = false;
    p.exit_code = code;
    p.ends_on_schedule = false;
    process_ended.notify_all();
}

// A process that is due to end by the clock ends now.
inline void advance_process(Process& p) {
    if (p.running && p.ends_on_schedule && st().clock >= p.ends_at_ms) finish_process(p, p.exit_when_done);
}

// What a started process does, as the test's settings say; by default it
// ends at once with 0.
inline void begin_running(Process& p) {
    if (st().settings.on_create_process) {
        st().settings.on_create_process(p);
    } else {
        p.running = false;
        p.exit_code = 0;
    }
}

inline std::wstring copy_of(const wchar_t* text) { return text == nullptr ? std::wstring() : std::wstring(text); }

inline DWORD copy_out(const std::wstring& text, wchar_t* buffer, DWORD size) {
    // Returns the length stored, or the size needed with the terminator.
    if (buffer == nullptr || size < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}

inline wchar_t* store_wide(const std::wstring& text) {
    auto block = std::make_unique<wchar_t[]>(text.size() + 1);
    std::copy(text.begin(), text.end(), block.get());
    block[text.size()] = 0;
    wchar_t* raw = block.get();
    st().wide_allocations.push_back(std::move(block));
    return raw;
}

// Runs the before_call action due for the call of name that is about to
// begin, outside the lock.
inline void run_before_call(const std::string& name) {
    std::function<void()> action;
    {
        Guard g(state_mutex);
        State& s = st();
        // Counted here, in the same lock as the match, so that two threads
        // never take the same ordinal and no hook is passed over.
        int upcoming = ++s.announced_counts[name];
        for (auto it = s.hooks.begin(); it != s.hooks.end(); ++it) {
            if (it->name == name && it->nth == upcoming) {
                action = std::move(it->action);
                s.hooks.erase(it);
                break;
            }
        }
    }
    if (action) action();
}

}  // namespace fake

namespace platform {

using fake::Guard;
using fake::begin;
using fake::st;
using fake::state_mutex;

#define FAIL_WITH(value)         \
    do {                         \
        fake::last_error = error; \
        return value;            \
    } while (0)

}  // namespace platform
