// The platform test double: an in-memory Windows that behaves like the real
// one for everything the launcher relies on. Directories need their parent,
// CREATE_ALWAYS truncates, paths are case-insensitive but keep their case,
// a held file stops a delete, a read-only file or a full directory refuses
// one, links are reparse points that paths through them follow, every file
// and folder has an identity that a move keeps, processes run until they end
// or are terminated (a suspended one only once resumed), jobs hold the
// processes their members start, and a blocking wait blocks. Every call is logged; any call can be made to
// fail. Time is simulated: Sleep and timed waits move the clock on.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fake {

using platform::DWORD;

// How the process ended, when a test drives code that never returns.
// ended_by_system: a thread waiting for ever (Sleep with INFINITE) when the
// process is ended from elsewhere, by the console's default handling after
// a handler returned FALSE, by ExitProcess on another thread or by the end
// of the session; waits_for_ever: such a wait with nothing left that could
// end the process, which the real system would never get out of.
struct ProcessEnded {
    enum Kind { exit_called, aborted, exit_process_called, ended_by_system, waits_for_ever } kind;
    int status;
};

struct Call {
    std::string name;
    std::wstring text;      // the call's main text argument (path, name, line), if any
    std::uint64_t number;   // its main number (size, flags, milliseconds), if any
};

// A process of the simulated system.
struct Process {
    DWORD id = 0;
    std::wstring image;          // executable path, as K32GetModuleFileNameExW reports it
    std::wstring command_line;
    bool running = true;
    DWORD exit_code = platform::STILL_ACTIVE;
    // When set, the process ends with exit_when_done once the clock reaches this time.
    bool ends_on_schedule = false;
    std::uint64_t ends_at_ms = 0;
    DWORD exit_when_done = 0;
    bool suspended = false;      // started with CREATE_SUSPENDED and not yet resumed
    std::vector<std::wstring> modules{};  // what it has loaded besides its image, as K32GetModuleFileNameExW names them
    // Its creation time, as GetProcessTimes reports it (100 ns units since
    // 1601); 0 gives it the one the double makes from its id.
    std::uint64_t creation_time = 0;
};

enum class StandardHandle { console, disk_file, pipe, none, invalid };

// Everything a test can set before the code runs; reset() restores these values.
struct Settings {
    DWORD own_process_id = 4242;
    std::wstring own_image = L"C:\\Apps\\tool.exe";
    std::wstring command_line = L"C:\\Apps\\tool.exe";
    std::vector<std::wstring> arguments = {L"C:\\Apps\\tool.exe"};
    std::wstring temp_path = L"C:\\Users\\user\\AppData\\Local\\Temp\\";
    std::wstring profile_folder = L"C:\\Users\\user";          // empty: SHGetFolderPathW fails
    std::wstring local_appdata_folder = L"C:\\Users\\user\\AppData\\Local";
    std::uint64_t start_filetime = 133590384000000000ull;      // 1 May 2024, 12:00 UTC
    bool has_final_path_function = true;
    bool module_name_truncates_without_terminator = false;   // the XP behaviour of GetModuleFileNameW
    std::wstring current_directory = L"C:\\Apps";             // for relative paths
    std::uint64_t disk_free = UINT64_MAX;                      // bytes that WriteFile may still add
    DWORD processor_count = 1;                                 // GetActiveProcessorCount's answer
    // A thread of CreateThread whose routine has returned ends only once it
    // is waited for or the process's end has begun. Windows ends a thread
    // after its routine's return only when the thread has run its libraries'
    // DLL_THREAD_DETACH and its runtime's end, which takes as long as it takes:
    // "the thread object attains a signaled state" when the thread has
    // terminated (Terminating a Thread), not when its routine returns.
    bool thread_ends_held = false;
    bool long_paths_enabled = false;                           // the machine's LongPathsEnabled
    bool short_names = true;                                   // C: gives 8.3 aliases, as NTFS does by default
    bool fat_volume = false;                                   // C: reports FAT's file indexes (directory entry places)
    bool disposition_ex = true;                                // FileDispositionInfoEx, as Windows 10 1809 and later have
    bool wine = false;                                         // ntdll exports wine_get_version; Wine 8 has no FileDispositionInfoEx
    // What the standard handles are, as GetStdHandle and GetFileType tell:
    // a console (FILE_TYPE_CHAR), a disk file, a pipe, no handle at all (as a
    // program started from Explorer has), or a value that names no open
    // handle (one closed, or never valid).
    StandardHandle standard_output = StandardHandle::console;
    StandardHandle standard_error = StandardHandle::console;
    // Whether the process's window station is interactive (WSF_VISIBLE): a
    // user's desktop; a service's or a scheduled task's is not.
    bool interactive_window_station = true;
    std::wstring system_directory = L"C:\\Windows\\System32";
    int screen_width = 1920;                                   // GetSystemMetrics' SM_CXSCREEN and SM_CYSCREEN
    int screen_height = 1080;
    // What a child started by CreateProcessW does; by default it ends at once with 0.
    std::function<void(Process& child)> on_create_process;
};

Settings& settings();

// Restores the defaults: no files but C:\ and the user's folders, the
// environment empty, the own process only, no resources, no calls logged.
void reset();

// ---- Observing ----------------------------------------------------------------------
const std::vector<Call>& calls();
std::vector<Call> calls_named(const std::string& name);
std::size_t count_calls(const std::string& name);
std::string standard_output();
std::string standard_error();
// How many threads of CreateThread had not ended when the process's end
// began (the first exit, abort or ExitProcess); -1 when it has not begun.
int threads_running_at_end();
std::string describe();   // the whole simulated state, for failure messages

// The system's rules for splitting a command line, as CommandLineToArgvW
// applies them (an empty line gives one empty element here).
std::vector<std::wstring> split_command_line(const std::wstring& line);

// ---- Faults -------------------------------------------------------------------------
// Fails the nth call (1-based) of the named operation with the error code;
// when persistent, every later call of it fails too.
void fail_call(const std::string& name, int nth, DWORD error, bool persistent = false);
// No call fails any more: what a later start of the program would meet.
void clear_faults();
// Whether the double records calls of that name. The queries, faults and
// hooks here that take a name end the run on one it does not record, so
// that a misspelt name fails instead of matching nothing.
bool is_recorded_call(const std::string& name);

// ---- Environment --------------------------------------------------------------------
void set_variable(const std::wstring& name, const std::wstring& value);
bool has_variable(const std::wstring& name);
std::wstring variable(const std::wstring& name);

// ---- Files --------------------------------------------------------------------------
void add_directory(const std::wstring& path);          // with every missing parent
void add_file(const std::wstring& path, const std::string& data = {});
bool is_directory(const std::wstring& path);
bool is_file(const std::wstring& path);
std::string file_data(const std::wstring& path);
std::vector<std::wstring> list_tree(const std::wstring& root);   // every path below root, sorted
// The simulated process has ended, killed or not: the system closes its file
// handles (deleting files opened with FILE_FLAG_DELETE_ON_CLOSE), unmaps its
// modules, so another process may delete or move them, and releases what it
// took from platform::malloc; the launcher's state must be reset after it.
void close_own_files();
// The file handles still open close, as they do when the process ends: a
// delete pending on one of them then completes.
void close_file_handles_at_exit();
// Another process holds the file open without delete sharing until the
// simulated clock reaches until_ms (UINT64_MAX: for ever).
void hold_file(const std::wstring& path, std::uint64_t until_ms);
// A reparse point at path (a symbolic link or junction) to target; a
// directory link when directory is set. Paths through it reach the target.
void add_link(const std::wstring& path, const std::wstring& target, bool directory);
bool is_link(const std::wstring& path);
// Moves the node at from, and everything below it, to to (whose parent must
// exist), keeping each one's identity: a rename, as another program makes it.
void move_tree(const std::wstring& from, const std::wstring& to);
void set_read_only(const std::wstring& path);
// Under Wine: a Unix symbolic link at path to the file at target, which Wine
// lists, opens, deletes and names as that file (target's attributes, size
// and times in a listing; a handle named by target's path).
void add_unix_link(const std::wstring& path, const std::wstring& target);
bool is_unix_link(const std::wstring& path);
// A second name at path (its folder must exist) for the file at existing, as
// CreateHardLinkW makes it: both name one file, with its one set of attributes.
void add_hard_link(const std::wstring& path, const std::wstring& existing);
void set_final_path(const std::wstring& path, const std::wstring& final_path);
void set_short_path(const std::wstring& path, const std::wstring& short_path);

// ---- Processes, modules, resources, console -----------------------------------------
DWORD add_process(const std::wstring& image);           // a running process; returns its id
// The process id has loaded the DLL at path: it names it among its modules,
// and the file is mapped (it cannot be deleted or replaced, though its
// folder can move) until end_process_module.
void add_process_module(DWORD id, const std::wstring& path);
void end_process_module(const std::wstring& path);
Process process(DWORD id);
// The creation time that GetProcessTimes reports for the process: by
// default start_filetime less the id, so that each process has its own.
void set_process_creation_time(DWORD id, std::uint64_t filetime);
std::uint64_t process_creation_time(DWORD id);
void end_process(DWORD id, DWORD exit_code);            // wakes blocked waiters
void remove_process(DWORD id);                          // gone: it can no longer be opened
// A running process started by the process parent_id: it joins every job of
// its parent's, as a process started without CREATE_BREAKAWAY_FROM_JOB does.
// With CREATE_BREAKAWAY_FROM_JOB in creation_flags it stays out of jobs that
// allow breakaway; 0 (no process) when one of its parent's jobs does not.
DWORD start_process_from(DWORD parent_id, const std::wstring& image, DWORD creation_flags = 0);
// Puts the own process into a job of the system's (a service manager's, a
// build system's) with these limit flags; what it starts joins it too.
void place_own_process_in_job(DWORD limit_flags);
// The limit flags last given to a job with JobObjectExtendedLimitInformation.
DWORD job_limit_flags();
std::vector<DWORD> started_processes();                 // ids from CreateProcessW, in order
struct CreateProcessRecord {
    std::wstring application_name;
    std::wstring command_line;
    platform::BOOL inherit_handles = 0;
    DWORD creation_flags = 0;
    bool environment_given = false;
    bool current_directory_given = false;
    platform::STARTUPINFOW startup{};
};
CreateProcessRecord last_create_process();
void add_module(const std::wstring& path, const std::string& export_name, void* address);
void set_payload(const std::string& bytes);             // resource 27, exactly this size
std::uint64_t clock_ms();
// Runs the registered console control handler on a thread of its own, as
// the system does, and returns what it returned (FALSE when none is
// registered, or when the handler ended the process with ExitProcess).
platform::BOOL raise_console_event(DWORD control_type);
platform::PHANDLER_ROUTINE registered_console_handler();
// The same, but returns at once; the handler's thread is joined by
// join_console_events() or the next reset(). When a handler returns FALSE
// the default handling ends the process with STATUS_CONTROL_C_EXIT.
void start_console_event(DWORD control_type);
void join_console_events();
// Whether the simulated process has been ended from outside its main thread, and with what.
bool process_ended_by_system();
int process_end_status();

// ---- Windows, threads and the end of the session ----------------------------------
struct WindowRecord {
    std::wstring class_name;
    DWORD style = 0;
    DWORD ex_style = 0;
    bool parent_given = false;
    bool on_main_thread = false;   // made on the thread that called reset()
    int x = 0, y = 0, width = 0, height = 0;
    bool visible = false;          // shown and not hidden since
    bool destroyed = false;
    DWORD shown_with = 0;          // the last ShowWindow command
    // What update_layered_window last put into it: its size and pixels.
    platform::UINT layered_width = 0, layered_height = 0;
    std::vector<std::uint32_t> layered_pixels{};
    int layered_updates = 0;
};
std::vector<WindowRecord> windows();
// A top-level window of another process (an application's), visible or
// not, with an owner window or none; returns its handle.
platform::HWND add_window(DWORD process_id, bool visible, bool owned = false);
void set_window_visible(platform::HWND window, bool visible);
// The resource 28 of the own image, exactly these bytes.
void set_splash_resource(const std::string& bytes);
// Sets the named event as another process does (false when none has that name).
bool set_named_event(const std::wstring& name);
bool is_event_set(const std::wstring& name);
// Blocks until a window exists or every thread from CreateThread has ended;
// true when there is one.
bool wait_for_window();
struct SessionEndResult {
    platform::LRESULT query_answer = 0;   // what WM_QUERYENDSESSION returned
    bool process_ended = false;           // the process has ended by the end of the delivery
    int status = 0;
};
// Sends WM_QUERYENDSESSION and then WM_ENDSESSION (wParam ending) to the
// first window, as the system does, each waited for. After WM_ENDSESSION for
// an ending session the system ends the process, with status 0 as Wine does,
// unless it has already ended.
SessionEndResult end_session(bool ending = true);

// Every MessageBoxW, in order; each is answered with IDOK at once, as a
// person who reads it and presses OK.
struct MessageBoxRecord {
    std::wstring text;
    std::wstring caption;
    platform::UINT type = 0;
};
std::vector<MessageBoxRecord> message_boxes();

// Views of MapViewOfFile not yet undone by UnmapViewOfFile.
std::size_t open_file_views();

// Handle bookkeeping for the rules on shared handles.
struct HandleReport {
    int closed_twice = 0;            // CloseHandle on a handle already closed
    int used_after_close = 0;        // wait, exit code or terminate through a closed handle
    int closed_while_waited_on = 0;  // closed while another thread was in a wait on it
    int open = 0;                    // handles not closed yet
};
HandleReport handle_report();

// Runs code that may end the process; returns how it ended, or status -1 with
// kind exit_called if it returned normally.
ProcessEnded run_to_end(const std::function<void()>& code);

// ---- Interleaving -------------------------------------------------------------------
// Runs action once, on the calling thread, when the nth call (1-based, counted
// as fail_call counts) of the named operation begins and before it takes the
// simulated system's lock, so that the action may call in itself or wait for
// threads that do. Supported by WaitForSingleObject, GetExitCodeProcess,
// CloseHandle, TerminateProcess, GetShortPathNameW, CreateDirectoryW,
// CreateFileW, WriteFile, MoveFileExW, CreateProcessW, GetFileAttributesW and FindFirstFileW.
void before_call(const std::string& name, int nth, std::function<void()> action);

// Blocks until at least count threads are blocked in an infinite wait on a
// running process.
void wait_for_blocked_waiters(int count);

// ---- Argument records ---------------------------------------------------------------
struct CreateFileRecord {
    std::wstring path;
    DWORD desired_access = 0;
    DWORD share_mode = 0;
    bool security_attributes_given = false;
    DWORD creation_disposition = 0;
    DWORD flags_and_attributes = 0;
    bool template_file_given = false;
};
std::vector<CreateFileRecord> create_file_records();   // every CreateFileW, in order

}  // namespace fake
