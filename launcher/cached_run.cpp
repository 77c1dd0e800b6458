// The cached run's steps, and the care of the cache folder's neighbours:
// siblings being unpacked, their lock files, caches of other payloads and
// caches moved aside for removal. Every neighbour carries the cache folder's
// name, so that a listing of its parent finds them all.
#include "launcher/cached_run.h"

#include "diagnostics/bounded_text.h"
#include "diagnostics/diagnostics.h"
#include "launcher/child_supervision.h"
#include "launcher/created_file_deletion.h"
#include "launcher/run_start.h"
#include "launcher/run_stop.h"
#include "launcher/session_end.h"
#include "paths/directory_creation.h"
#include "paths/environment.h"
#include "paths/executable_path.h"
#include "paths/made_directories.h"
#include "paths/path_template.h"
#include "paths/system_paths.h"
#include "paths/target_directory.h"
#include "payload/application_module.h"
#include "payload/entry_decoder.h"
#include "payload/extract_payload.h"
#include "payload/payload_check.h"
#include "payload/payload_reader.h"
#include "payload/worker_threads.h"
#include "platform/platform.h"
#include "platform/never_destroyed.h"
#include "settings/build_settings.h"
#include "settings/template_keys.h"

#include <atomic>
#include <condition_variable>
#include <cwchar>
#include <mutex>

wchar_t cache_directory[cache_path_capacity];

namespace {

// The completion mark: an empty file in the cache folder named for the
// payload's identity, made after every entry and before the rename.
const wchar_t mark_name_start[] = L"" ZABRIK_CACHE_MARK_NAME_START;
// What follows the cache folder's name in its neighbours' names: a sibling
// being unpacked (then the process id and start time), that sibling's lock
// file, and a cache moved aside to be removed.
const wchar_t unpacking_part[] = L".unpacking-";
const wchar_t lock_part[] = L".lock";
const wchar_t removing_part[] = L".removing-";
static_assert(sizeof unpacking_part / sizeof(wchar_t) - 1 + longest_pid_text + 1 + longest_time_text +
                      sizeof lock_part / sizeof(wchar_t) - 1 ==
                  longest_cache_name_suffix,
              "the tool leaves room in the cache folder's name for the longest of its neighbours' names");
static_assert(sizeof removing_part <= sizeof unpacking_part, "a cache moved aside takes no more room");
// The name of a repaired copy in its entry's folder, with the process id
// after it: a name of its own, which grows no entry's name past what a
// folder may hold.
const wchar_t repair_part[] = L".zabrik-repair-";

// Room for the decimal texts of the process id and the start time.
constexpr std::size_t number_capacity = 128;

// Room for an entry's folder with the repair copy's name in it.
constexpr std::size_t repair_path_capacity = entry_path_capacity + 64;

// Neighbours handled by one start; any more wait for the next start.
constexpr int neighbour_limit = 16;

const char not_a_cache_message[] = "Error, '%ls' is in the cache folder's place but is no cache of this payload.\n";
const char repair_message[] = "Error, couldn't put right '%ls' in the cache.\n";

wchar_t sibling_directory[cache_path_capacity];
wchar_t lock_path[cache_path_capacity];
wchar_t mark_path[cache_path_capacity];
wchar_t repair_path[repair_path_capacity];
wchar_t process_id_text[number_capacity];
wchar_t start_time_text[number_capacity];

// Just past the payload header, where the walks over the entries begin.
const unsigned char* entries_start = nullptr;

[[noreturn]] void fail_naming(const char* format, const wchar_t* path) {
    platform::fprintf_stderr(format, path);
    platform::exit(failure_exit_status);
}

bool is_identity_digit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); }

void form_mark_path(wchar_t* path, const wchar_t* directory, const wchar_t* identity) {
    copy_wide(path, cache_path_capacity, directory);
    append_wide(path, cache_path_capacity, L"\\");
    append_wide(path, cache_path_capacity, mark_name_start);
    append_wide(path, cache_path_capacity, identity);
}

// Opens the completion mark of the cache at directory for reading, sharing
// reading only, so that no one deletes it or moves its folder while the
// handle is open; INVALID_HANDLE_VALUE when it is not there.
platform::HANDLE open_mark(const wchar_t* directory, const wchar_t* identity, platform::DWORD share_mode) {
    form_mark_path(mark_path, directory, identity);
    return create_file_at(mark_path, platform::GENERIC_READ, share_mode, platform::OPEN_EXISTING,
                          platform::FILE_ATTRIBUTE_NORMAL);
}

// ---- The entries in the cache --------------------------------------------------------

// The decoder and buffer of a repair of a compressed entry.
entry_decoder repair_decoder;
unsigned char repair_buffer[unpack_chunk_size];

// A repair's writes pass no stop point: a stop deletes nothing of the
// cache, so it waits for none of them.
bool pass_on(platform::HANDLE) { return true; }

// Writes the entry's bytes through the unpacking's own loop: decoded or as
// they are, checked against the size, and in the compressed form against
// the checksum, deflated or not.
bool write_entry_anew(platform::HANDLE file, const unsigned char* data, const entry_fields& fields) {
    platform::DWORD write_error = 0;
    return decode_into_file(file, accepted_payload_form, data, fields, repair_decoder, repair_buffer, pass_on, nullptr,
                            write_error) == entry_outcome::written;
}

// Whether the cache folder and each folder between it and path (an entry's
// path in it) that is there is a plain folder, no link: a repair writes only
// into the cache's own folders, never through a link put in place of one. A
// missing folder is made by the repair.
bool lies_in_plain_folders(const wchar_t* path) {
    wchar_t folder[cache_path_capacity];
    std::size_t cache_length = wide_length(cache_directory);
    for (std::size_t at = cache_length; path[at] == L'\\'; ++at) {
        if (at >= cache_path_capacity) return false;
        std::wmemcpy(folder, path, at);
        folder[at] = 0;
        platform::DWORD attributes = file_attributes_at(folder);
        if (attributes == platform::INVALID_FILE_ATTRIBUTES) return true;
        if ((attributes & platform::FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (attributes & platform::FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            return false;
        while (path[at + 1] != 0 && path[at + 1] != L'\\') ++at;
    }
    return true;
}

// Writes the entry's data anew beside entry_path and moves it over whatever
// is there, in one step, so that a run using the cache at the same time
// meets the old file or the whole new one. A compressed entry is decoded
// once, here, as the first start decoded it. A failure ends the process.
void repair_entry(const unsigned char* data, const entry_fields& fields) {
    if (!lies_in_plain_folders(entry_path)) fail_naming(repair_message, entry_path);
    copy_wide(repair_path, repair_path_capacity, entry_path);
    if (cut_at_last_backslash(repair_path) && wide_length(repair_path) < cache_path_capacity) {
        wchar_t directory[cache_path_capacity];
        copy_wide(directory, cache_path_capacity, repair_path);
        if (!make_shared_directory(directory)) fail_naming(repair_message, entry_path);
    }
    copy_wide(repair_path, repair_path_capacity, entry_path);
    cut_at_last_backslash(repair_path);
    append_wide(repair_path, repair_path_capacity, L"\\");
    append_wide(repair_path, repair_path_capacity, repair_part);
    append_wide(repair_path, repair_path_capacity, process_id_text);
    // A copy left by a killed repair of the same process id, or a link, goes
    // as itself first (DeleteFileW never follows a link); the copy is then
    // made new, so nothing is ever written through what stood there.
    delete_file_at(repair_path);
    platform::HANDLE file = create_file_at(repair_path, platform::GENERIC_WRITE, 0, platform::CREATE_NEW, 0);
    if (file == platform::INVALID_HANDLE_VALUE) fail_naming(repair_message, entry_path);
    bool written = write_entry_anew(file, data, fields);
    platform::CloseHandle(file);
    if (!written || !move_file_at(repair_path, entry_path, platform::MOVEFILE_REPLACE_EXISTING)) {
        delete_file_at(repair_path);
        fail_naming(repair_message, entry_path);
    }
}

// Whether path names a file (no directory) of size bytes.
bool is_file_of_size(const wchar_t* path, std::uint64_t size) {
    platform::WIN32_FILE_ATTRIBUTE_DATA found{};
    return file_attribute_data_at(path, &found) &&
           (found.dwFileAttributes & platform::FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           ((static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow) == size;
}

// ---- The shared look at the entries --------------------------------------------------

// From this many entries on, the look at each entry's size is shared among
// threads: under Wine each look costs about 20 microseconds, and 5,000 of
// them on one thread cost more than the application's own start; below it a
// thread's start would cost more than it spares.
constexpr std::uint64_t shared_look_entries = 512;
constexpr platform::DWORD max_look_threads = max_worker_threads;
constexpr std::size_t look_thread_stack_size = 64 << 10;

struct look_share {
    platform::DWORD index;  // the share looks at every count-th entry from index
    platform::DWORD count;
};
look_share look_shares[max_look_threads];
std::atomic<bool> entry_missing{false};
never_destroyed<std::mutex> look_lock_storage;
std::mutex& look_lock = look_lock_storage.value;
never_destroyed<std::condition_variable> look_ended_storage;
std::condition_variable& look_ended = look_ended_storage.value;
platform::DWORD looks_running = 0;  // guarded by look_lock

// Looks at the entries of a share, with a walk and a path of its own; stops
// at the first entry that is not there as it should be (or any share's).
void look_at_entries(const look_share& share) {
    wchar_t path[entry_path_capacity];
    bool formed = walk_entry_paths(entries_start, cache_directory, path, entry_path_capacity,
                                   [&](std::uint64_t index, const entry_fields& fields, bool fits) {
                                       if (entry_missing.load(std::memory_order_relaxed)) return false;
                                       if (index % share.count != share.index) return true;
                                       if (!fits || !is_file_of_size(path, fields.size)) entry_missing = true;
                                       return true;
                                   });
    if (!formed) entry_missing = true;
}

platform::DWORD run_look_thread(void* parameter) {
    look_at_entries(*static_cast<look_share*>(parameter));
    std::lock_guard<std::mutex> guard(look_lock);
    --looks_running;
    look_ended.notify_all();
    return 0;
}

std::uint64_t count_entries() {
    payload_bytes entries{entries_start, payload_end};
    std::uint64_t count = 0;
    entry_fields fields;
    while (next_payload_entry(entries, accepted_payload_form, [](char16_t) {}, fields) == payload_step::entry) {
        entries.skip(fields.stored_size);
        ++count;
    }
    return count;
}

// Whether every entry is there with its size, looked at on up to four
// threads; false as soon as one is not (the walk that repairs then follows).
bool every_entry_is_there(std::uint64_t entry_count) {
    entry_missing = false;
    // The shares: one a worker the processors allow, this thread taking one.
    platform::DWORD wanted = entry_count >= shared_look_entries ? worker_threads_wanted() : 1;
    if (wanted == 0) wanted = 1;
    platform::DWORD started = 1;
    for (; started < wanted; ++started) {
        look_shares[started] = {started, wanted};
        {
            std::lock_guard<std::mutex> guard(look_lock);
            ++looks_running;
        }
        if (!start_worker_thread(run_look_thread, &look_shares[started], look_thread_stack_size)) {
            std::lock_guard<std::mutex> guard(look_lock);
            --looks_running;
            break;
        }
    }
    // The shares of threads that did not start fall to this thread.
    for (platform::DWORD index = started; index < wanted; ++index) look_at_entries({index, wanted});
    look_at_entries({0, wanted});
    std::unique_lock<std::mutex> guard(look_lock);
    look_ended.wait(guard, [] { return looks_running == 0; });
    return !entry_missing;
}

// Checks that each entry is in the cache as a file of its (decoded) size,
// reading no contents, and puts right each one that is not. Returns whether
// all were there.
bool check_and_repair_entries() {
    payload_cursor = entries_start;
    bool complete = true;
    while (!read_entry_name()) {
        entry_fields fields = read_entry_fields();
        const unsigned char* data = payload_cursor;
        // The check of the entries has vouched for the data's extent.
        payload_cursor += fields.stored_size;
        build_entry_path(cache_directory);
        if (is_file_of_size(entry_path, fields.size)) continue;
        complete = false;
        repair_entry(data, fields);
    }
    payload_cursor = entries_start;
    return complete;
}

// Opens the cache for this run: its mark stays open until the process ends,
// and its entries are made whole. False when there is no mark to open.
bool open_cache() {
    platform::HANDLE mark = open_mark(cache_directory, payload_identity_setting, platform::FILE_SHARE_READ);
    if (mark == platform::INVALID_HANDLE_VALUE) return false;
    if (!every_entry_is_there(count_entries())) check_and_repair_entries();
    return true;
}

// ---- The first start -----------------------------------------------------------------

// Unpacks the payload into a fresh sibling of the cache folder and moves it
// into place. The sibling is this run's target directory: a stop or a
// failure while it is written deletes it as it deletes a fresh run's folder.
// Once the mark is written, nothing deletes it any more but the loss of the
// race for the cache's place.
void unpack_into_place() {
    wchar_t parent[cache_path_capacity];
    copy_wide(parent, cache_path_capacity, cache_directory);
    if (cut_at_last_backslash(parent) && !make_shared_directory(parent))
        fail_naming(open_for_writing_line, cache_directory);

    copy_wide(sibling_directory, cache_path_capacity, cache_directory);
    append_wide(sibling_directory, cache_path_capacity, unpacking_part);
    append_wide(sibling_directory, cache_path_capacity, process_id_text);
    append_wide(sibling_directory, cache_path_capacity, L"-");
    append_wide(sibling_directory, cache_path_capacity, start_time_text);
    copy_wide(lock_path, cache_path_capacity, sibling_directory);
    append_wide(lock_path, cache_path_capacity, lock_part);
    // Made before the sibling and gone with this process, however it ends:
    // while it is open, the sibling is in use.
    platform::HANDLE lock = create_file_at(lock_path, platform::GENERIC_WRITE, 0, platform::CREATE_NEW,
                                           platform::FILE_FLAG_DELETE_ON_CLOSE);
    if (lock == platform::INVALID_HANDLE_VALUE) fail_naming(open_for_writing_line, lock_path);

    copy_wide(target_directory, target_directory_capacity, sibling_directory);
    if (!platform::SetConsoleCtrlHandler(console_control_handler, platform::TRUE))
        fatal_error(handler_failed_message);
    if (parent_watches_session_end) watch_session_end(stop_run_at_session_end);
    begin_writing();
    unpack_payload(target_directory, parent_unpack_stop_points);
    reach_stop_point();
    form_mark_path(mark_path, sibling_directory, payload_identity_setting);
    // Made new: whatever stands at its name in the fresh sibling (a link put
    // there) is not the run's to write through.
    platform::HANDLE mark = create_file_at(mark_path, platform::GENERIC_WRITE, 0, platform::CREATE_NEW, 0);
    if (mark == platform::INVALID_HANDLE_VALUE) {
        clean_up_before_report(nullptr);
        fail_naming(open_for_writing_line, mark_path);
    }
    platform::CloseHandle(mark);
    keep_written_files();

    // The sibling's hold would refuse its own rename; a failed rename's
    // deletion checks the sibling's identity instead.
    release_made_directory_holds();
    if (!move_file_at(sibling_directory, cache_directory, 0)) {
        platform::DWORD error = platform::GetLastError();
        // The sibling is this run's alone; the winner's cache is there, or
        // the move was refused.
        delete_what_the_run_created();
        if (file_attributes_at(cache_directory) == platform::INVALID_FILE_ATTRIBUTES) {
            report_system_error("Error, couldn't move the unpacked files into the cache folder.", error);
            platform::exit(failure_exit_status);
        }
    }
    if (parent_watches_session_end) wait_for_session_end_watch();
    platform::CloseHandle(lock);
}

// ---- The neighbours ------------------------------------------------------------------

enum class neighbour_kind { sibling, lock, other_cache, moved_aside };

struct neighbour {
    neighbour_kind kind;
    wchar_t name[platform::MAX_PATH];
    wchar_t identity[payload_identity_capacity];  // of the payload whose cache it is or was; may be empty
    platform::DWORD attributes;                   // as the listing showed them
};

neighbour neighbours[neighbour_limit];

bool starts_with(const wchar_t* text, const wchar_t* start) {
    std::size_t length = wide_length(start);
    return std::wcsncmp(text, start, length) == 0;
}

bool ends_with(const wchar_t* text, const wchar_t* end) {
    std::size_t length = wide_length(text);
    std::size_t end_length = wide_length(end);
    return length >= end_length && std::wcscmp(text + length - end_length, end) == 0;
}

// Classifies a name of the cache folder's parent. own_name is the cache
// folder's name; the identity stands in it at identity_at (or it has none
// when identity_at is beyond its end). False for a name that is no neighbour.
bool classify_neighbour(const wchar_t* name, platform::DWORD attributes, const wchar_t* own_name,
                        std::size_t identity_at, neighbour& found) {
    std::size_t own_length = wide_length(own_name);
    if (std::wcsncmp(name, own_name, identity_at < own_length ? identity_at : own_length) != 0) return false;
    const wchar_t* rest = name + (identity_at < own_length ? identity_at : own_length);
    found.identity[0] = 0;
    if (identity_at < own_length) {
        for (std::size_t i = 0; i < payload_identity_length; ++i)
            if (!is_identity_digit(rest[i])) return false;
        for (std::size_t i = 0; i < payload_identity_length; ++i) found.identity[i] = rest[i];
        found.identity[payload_identity_length] = 0;
        rest += payload_identity_length;
        const wchar_t* own_suffix = own_name + identity_at + payload_identity_length;
        if (!starts_with(rest, own_suffix)) return false;
        rest += wide_length(own_suffix);
    }
    bool folder = (attributes & platform::FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                  (attributes & platform::FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (*rest == 0) {
        if (!folder || identity_at >= own_length || std::wcscmp(found.identity, payload_identity_setting) == 0)
            return false;
        found.kind = neighbour_kind::other_cache;
    } else if (starts_with(rest, unpacking_part)) {
        bool lock = ends_with(rest, lock_part);
        if (lock == folder) return false;
        found.kind = lock ? neighbour_kind::lock : neighbour_kind::sibling;
    } else if (starts_with(rest, removing_part) && folder) {
        found.kind = neighbour_kind::moved_aside;
    } else {
        return false;
    }
    copy_wide(found.name, platform::MAX_PATH, name);
    found.attributes = attributes;
    return true;
}

// Removes a cache that was moved aside unless a run still holds its mark
// open; then it goes back to back_to, when given.
void remove_unless_in_use(wchar_t* moved, const neighbour& found, const wchar_t* back_to) {
    const wchar_t* identity = found.identity;
    // Opening the mark without sharing fails while any run holds it.
    platform::HANDLE mark = open_mark(moved, identity, 0);
    if (mark == platform::INVALID_HANDLE_VALUE && platform::GetLastError() == platform::ERROR_SHARING_VIOLATION) {
        if (back_to != nullptr) move_file_at(moved, back_to, 0);
        return;
    }
    if (mark != platform::INVALID_HANDLE_VALUE) platform::CloseHandle(mark);
    delete_listed_directory(moved, found.attributes);
}

// Room for the ids of the processes that run, and for the modules of one.
constexpr platform::DWORD process_list_capacity = 4096;
constexpr platform::DWORD module_list_capacity = 1024;
platform::DWORD running_processes[process_list_capacity];
platform::HMODULE process_modules[module_list_capacity];

// Whether the path lies in folder, letter case aside.
bool lies_in_folder(const wchar_t* path, const wchar_t* folder) {
    std::size_t length = wide_length(folder);
    if (wide_length(path) <= length || path[length] != L'\\') return false;
    wchar_t start[cache_path_capacity];
    copy_wide(start, cache_path_capacity, path);
    start[length] = 0;
    return platform::_wcsicmp(start, folder) == 0;
}

// Whether a process other than this one runs from folder: its image or a
// module it loaded lies there (a helper the application left running, say).
// A process that cannot be asked (another user's, an elevated one) runs
// from elsewhere; a list that cannot be had, or that fills its room, counts
// as one that runs from it.
bool runs_from(const wchar_t* folder) {
    platform::DWORD bytes = 0;
    if (platform::K32EnumProcesses(running_processes, sizeof running_processes, &bytes) == 0 ||
        bytes >= sizeof running_processes)
        return true;
    platform::DWORD own = platform::GetCurrentProcessId();
    for (platform::DWORD i = 0; i < bytes / sizeof(platform::DWORD); ++i) {
        if (running_processes[i] == own) continue;
        platform::HANDLE process = platform::OpenProcess(
            platform::PROCESS_QUERY_INFORMATION | platform::PROCESS_VM_READ, platform::FALSE, running_processes[i]);
        if (process == nullptr) continue;
        platform::DWORD needed = 0;
        bool listed = platform::K32EnumProcessModules(process, process_modules, sizeof process_modules, &needed) != 0;
        bool found = listed && needed > sizeof process_modules;
        for (platform::DWORD m = 0; listed && !found && m < needed / sizeof(platform::HMODULE); ++m) {
            wchar_t path[cache_path_capacity];
            platform::DWORD length =
                platform::K32GetModuleFileNameExW(process, process_modules[m], path, cache_path_capacity);
            found = length > 0 && length < cache_path_capacity && lies_in_folder(path, folder);
        }
        platform::CloseHandle(process);
        if (found) return true;
    }
    return false;
}

void tidy_neighbour(const neighbour& found, const wchar_t* parent) {
    wchar_t path[cache_path_capacity];
    copy_wide(path, cache_path_capacity, parent);
    append_wide(path, cache_path_capacity, L"\\");
    append_wide(path, cache_path_capacity, found.name);
    wchar_t other[cache_path_capacity];
    copy_wide(other, cache_path_capacity, path);
    switch (found.kind) {
        case neighbour_kind::sibling:
            // Its lock goes only once the start that made it has ended.
            append_wide(other, cache_path_capacity, lock_part);
            if (delete_file_at(other) || platform::GetLastError() == platform::ERROR_FILE_NOT_FOUND)
                delete_listed_directory(path, found.attributes);
            break;
        case neighbour_kind::lock:
            other[wide_length(other) - wide_length(lock_part)] = 0;
            if (file_attributes_at(other) == platform::INVALID_FILE_ATTRIBUTES) delete_file_at(path);
            break;
        case neighbour_kind::other_cache: {
            // Only a folder with the mark of a run is a cache. It is in use
            // while a run holds its mark (which an open without sharing
            // tells) or a process runs from it (which Windows does not
            // always stop a move for: a DLL mapped without a handle does not
            // hold its folder, and Wine lets every folder move); only then
            // is it moved aside, and the mark is asked once more after.
            platform::HANDLE mark = open_mark(path, found.identity, 0);
            if (mark == platform::INVALID_HANDLE_VALUE) break;
            platform::CloseHandle(mark);
            if (runs_from(path)) break;
            append_wide(other, cache_path_capacity, removing_part);
            append_wide(other, cache_path_capacity, process_id_text);
            append_wide(other, cache_path_capacity, L"-");
            append_wide(other, cache_path_capacity, start_time_text);
            if (!move_file_at(path, other, 0)) break;
            remove_unless_in_use(other, found, path);
            break;
        }
        case neighbour_kind::moved_aside:
            remove_unless_in_use(path, found, nullptr);
            break;
    }
}

// Lists the cache folder's parent once and removes what no run uses: the
// siblings of first starts that ended before their rename, lock files left
// alone, and the caches of other payload identities of the product.
void tidy_cache_neighbours() {
    wchar_t parent[cache_path_capacity];
    copy_wide(parent, cache_path_capacity, cache_directory);
    if (!cut_at_last_backslash(parent)) return;
    const wchar_t* own_name = cache_directory + wide_length(parent) + 1;
    std::size_t own_length = wide_length(own_name);
    // The identity's place in the name: its last occurrence.
    std::size_t identity_at = own_length + 1;
    std::size_t identity_length = wide_length(payload_identity_setting);
    if (identity_length == payload_identity_length)
        for (std::size_t at = 0; at + identity_length <= own_length; ++at)
            if (std::wcsncmp(own_name + at, payload_identity_setting, identity_length) == 0) identity_at = at;

    wchar_t pattern[cache_path_capacity];
    copy_wide(pattern, cache_path_capacity, parent);
    if (wide_length(pattern) + 3 > cache_path_capacity) return;
    append_wide(pattern, cache_path_capacity, L"\\*");
    platform::WIN32_FIND_DATAW found;
    platform::HANDLE find = find_first_file_at(pattern, &found);
    if (find == platform::INVALID_HANDLE_VALUE) return;
    int count = 0;
    do {
        found.cFileName[platform::MAX_PATH - 1] = 0;
        if (count < neighbour_limit &&
            classify_neighbour(found.cFileName, found.dwFileAttributes, own_name, identity_at, neighbours[count]))
            ++count;
    } while (platform::FindNextFileW(find, &found));
    platform::FindClose(find);
    for (int i = 0; i < count; ++i) tidy_neighbour(neighbours[i], parent);
}

}  // namespace

int run_cached_role(const wchar_t* cache_template, int argument_count, wchar_t** argument_vector) {
    announce_parent_process(process_id_text, number_capacity);
    name_folder_and_accept_payload(cache_directory, cache_path_capacity, cache_template, starting_role::cached);
    entries_start = payload_cursor;
    // The TIME key stores the start time when there is none yet, as in the
    // fresh run; it also names this run's sibling.
    if (!expand_path_template(start_time_text, L"{TIME}", number_capacity)) fatal_stop();

    tidy_cache_neighbours();
    if (!open_cache()) {
        // A folder there now may be the cache that another first start has
        // just moved into place, after the look at its mark: it is asked once
        // more before it counts as none.
        if (file_attributes_at(cache_directory) == platform::INVALID_FILE_ATTRIBUTES) unpack_into_place();
        if (!open_cache()) fail_naming(not_a_cache_message, cache_directory);
    }

    payload_cursor = entries_start;
    name_module_entry(cache_directory);
    set_application_variables(argument_vector[0]);
    // The application gets the executable's full path as argv[0], as the
    // second instance of a fresh run does from its command line.
    argument_vector[0] = const_cast<wchar_t*>(get_executable_path(false));
    return start_application_module(cache_directory, application_module_path, argument_count, argument_vector);
}
