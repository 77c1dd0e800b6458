// The cache's entries: the look at their sizes, shared among the run's
// worker threads, and the repair of each one that is missing or changed.
#include "launcher/cache_entry_check.h"

#include "diagnostics/bounded_text.h"
#include "diagnostics/diagnostics.h"
#include "launcher/created_file_deletion.h"
#include "launcher/launcher_testing.h"
#include "paths/directory_creation.h"
#include "paths/system_paths.h"
#include "payload/entry_decoder.h"
#include "payload/payload_reader.h"
#include "payload/payload_unpacking.h"
#include "payload/worker_threads.h"
#include "platform/platform.h"

#include <atomic>
#include <cstdint>
#include <cwchar>

namespace {

// A failed repair's line: which file, and why, in one line.
const char repair_message[] =
    "Error, couldn't put right '%ls' in the cache (it was missing or of another size than the payload's): ";
const char through_link_reason[] = "a folder on its way is a link or no folder, which a repair never writes through.\n";
const char damaged_reason[] = "the executable's copy of it is damaged.\n";
const char held_reason[] = "a run of the application may hold it open; start again once none runs";
const char refused_reason[] = "the system refused";

[[noreturn]] void fail_repair(const wchar_t* path, const char* reason, platform::DWORD error) {
    platform::fprintf_stderr(repair_message, path);
    if (error == 0)
        platform::fprintf_stderr("%s", reason);
    else
        report_system_error(reason, error);
    platform::exit(failure_exit_status);
}

// The reason of a system error: one that tells of a file held open, or the
// system's own.
const char* reason_of(platform::DWORD error) {
    return error == platform::ERROR_SHARING_VIOLATION || error == platform::ERROR_ACCESS_DENIED ? held_reason
                                                                                                : refused_reason;
}

// The name of a repaired copy in its entry's folder, with the process id
// after it: a name of its own, which grows no entry's name past what a
// folder may hold.
const wchar_t repair_part[] = L".zabrik-repair-";

// Room for an entry's folder with the repair copy's name in it.
constexpr std::size_t repair_path_capacity = entry_path_capacity + 64;

// The decoder and buffer of a repair of a compressed entry.
entry_decoder repair_decoder;
unsigned char repair_buffer[unpack_chunk_size];

// A repair's writes pass no stop point: a stop deletes nothing of the
// cache, so it waits for none of them.
bool pass_on(platform::HANDLE) { return true; }

// Writes the entry's bytes through the unpacking's own loop: decoded or as
// they are, checked against the size, and in the compressed form against
// the checksum, deflated or not. The entry begins at entry, its data at data.
entry_outcome write_entry_anew(platform::HANDLE file, const unsigned char* entry, const unsigned char* data,
                               const entry_fields& fields, platform::DWORD& write_error) {
    return decode_into_file(file, accepted_payload_form(), entry, data, fields, repair_decoder, repair_buffer, pass_on,
                            nullptr, write_error);
}

// Whether the cache folder and each folder between it and path (an entry's
// path in it) that is there is a plain folder, no link: a repair writes only
// into the cache's own folders, never through a link put in place of one. A
// missing folder is made by the repair.
bool lies_in_plain_folders(const wchar_t* path, const wchar_t* cache_directory) {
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

// Whether the process of that id runs; one that cannot be asked (another
// user's) counts as running.
bool process_runs(platform::DWORD process_id) {
    platform::HANDLE process = platform::OpenProcess(platform::PROCESS_QUERY_INFORMATION, platform::FALSE, process_id);
    if (process == nullptr) return platform::GetLastError() != platform::ERROR_INVALID_PARAMETER;
    platform::DWORD status = 0;
    bool runs = platform::GetExitCodeProcess(process, &status) == 0 || status == platform::STILL_ACTIVE;
    platform::CloseHandle(process);
    return runs;
}

// Deletes from folder (the repaired entry's folder, repair_path_capacity)
// the copies that repairs of other processes left there, each named for its
// process, once that process runs no more: a repair killed before its move
// leaves its copy, and its entry wrong, so a later start repairs the entry
// in the same folder. A copy whose process id runs again (ids repeat) stays
// for a later start; a link goes as itself, a Unix link under Wine stays.
void remove_dead_repair_copies(wchar_t* folder, const cached_run& run) {
    std::size_t length = wide_length(folder);
    // The whole folder is listed: a pattern would match short names too.
    append_wide(folder, repair_path_capacity, L"\\*");
    platform::WIN32_FIND_DATAW found;
    platform::HANDLE find = find_first_file_at(folder, &found);
    folder[length] = 0;
    if (find == platform::INVALID_HANDLE_VALUE) return;
    constexpr std::size_t part_length = sizeof repair_part / sizeof(wchar_t) - 1;
    do {
        found.cFileName[platform::MAX_PATH - 1] = 0;
        if (std::wcsncmp(found.cFileName, repair_part, part_length) != 0) continue;
        const wchar_t* digits = found.cFileName + part_length;
        std::uint64_t process_id = 0;
        std::size_t count = 0;
        for (; digits[count] >= L'0' && digits[count] <= L'9' && count < 10; ++count)
            process_id = process_id * 10 + static_cast<std::uint64_t>(digits[count] - L'0');
        if (count == 0 || digits[count] != 0 || process_id > 0xFFFFFFFFu ||
            (found.dwFileAttributes & platform::FILE_ATTRIBUTE_DIRECTORY) != 0 ||
            std::wcscmp(digits, run.process_id_text) == 0 || process_runs(static_cast<platform::DWORD>(process_id)))
            continue;
        append_wide(folder, repair_path_capacity, L"\\");
        append_wide(folder, repair_path_capacity, found.cFileName);
        delete_file_as_itself(folder);
        folder[length] = 0;
    } while (platform::FindNextFileW(find, &found));
    platform::FindClose(find);
}

// Writes the entry's data anew beside entry_path and moves it over whatever
// is there, in one step, so that a run using the cache at the same time
// meets the old file or the whole new one. A compressed entry is decoded
// once, here, as the first start decoded it. A failure ends the process.
void repair_entry(const wchar_t* entry_path, const unsigned char* entry, const unsigned char* data,
                  const entry_fields& fields, const cached_run& run) {
    if (!lies_in_plain_folders(entry_path, run.place)) fail_repair(entry_path, through_link_reason, 0);
    wchar_t repair_path[repair_path_capacity];
    copy_wide(repair_path, repair_path_capacity, entry_path);
    if (cut_at_last_backslash(repair_path) && wide_length(repair_path) < cache_path_capacity) {
        wchar_t directory[cache_path_capacity];
        copy_wide(directory, cache_path_capacity, repair_path);
        if (!make_shared_directory(directory)) fail_repair(entry_path, refused_reason, platform::GetLastError());
    }
    copy_wide(repair_path, repair_path_capacity, entry_path);
    cut_at_last_backslash(repair_path);
    remove_dead_repair_copies(repair_path, run);
    append_wide(repair_path, repair_path_capacity, L"\\");
    append_wide(repair_path, repair_path_capacity, repair_part);
    append_wide(repair_path, repair_path_capacity, run.process_id_text);
    // A copy left by a killed repair of the same process id, or a link, goes
    // as itself first (a Unix link under Wine stays, and the new copy then
    // cannot be made); the copy is then made new, so nothing is ever written
    // through what stood there.
    delete_file_as_itself(repair_path);
    platform::HANDLE file = create_file_at(repair_path, platform::GENERIC_WRITE, 0, platform::CREATE_NEW, 0);
    if (file == platform::INVALID_HANDLE_VALUE) fail_repair(entry_path, refused_reason, platform::GetLastError());
    platform::DWORD write_error = 0;
    entry_outcome outcome = write_entry_anew(file, entry, data, fields, write_error);
    platform::CloseHandle(file);
    if (outcome != entry_outcome::written) {
        delete_file_at(repair_path);
        if (outcome == entry_outcome::damaged) fail_repair(entry_path, damaged_reason, 0);
        fail_repair(entry_path, refused_reason, write_error);
    }
    if (!move_file_at(repair_path, entry_path, platform::MOVEFILE_REPLACE_EXISTING)) {
        platform::DWORD error = platform::GetLastError();
        delete_file_at(repair_path);
        fail_repair(entry_path, reason_of(error), error);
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
constexpr std::size_t look_thread_stack_size = 64 << 10;

// One look at the entries: the cached run it is of, and whether an entry
// was found missing (any share's find stops the others).
struct entry_look {
    const cached_run* run;
    std::atomic<bool> entry_missing{false};
};

// Looks at the entries of a share, with a walk and a path of its own; stops
// at the first entry that is not there as it should be (or any share's). The
// share is every count-th entry from index.
void look_at_entries(entry_look& look, platform::DWORD index, platform::DWORD count) {
    wchar_t path[entry_path_capacity];
    bool formed = walk_entry_paths(look.run->entries_start, look.run->place, path, entry_path_capacity,
                                   [&](std::uint64_t entry, const entry_fields& fields, bool fits) {
                                       if (look.entry_missing.load(std::memory_order_relaxed)) return false;
                                       if (entry % count != index) return true;
                                       if (!fits || !is_file_of_size(path, fields.size)) look.entry_missing = true;
                                       return true;
                                   });
    if (!formed) look.entry_missing = true;
}

// The shares of a look: this thread takes share 0, and the workers, one a
// share, those from 1 on (a worker's index 0 looks at share 1).
struct shared_look {
    entry_look* look;
    platform::DWORD shares;
};

void run_look_worker(const worker_start& start, void* job) {
    shared_look& shared = *static_cast<shared_look*>(job);
    look_at_entries(*shared.look, start.index + 1, shared.shares);
}

// Whether every entry is there with its size, looked at on up to four
// threads; false as soon as one is not (the walk that repairs then follows).
bool every_entry_is_there(const cached_run& run, std::uint64_t entry_count) {
    entry_look look;
    look.run = &run;
    // The shares: one a worker the processors allow, this thread taking one.
    platform::DWORD shares = entry_count >= shared_look_entries ? worker_threads_wanted() : 1;
    if (shares == 0) shares = 1;
    shared_look shared{&look, shares};
    platform::DWORD started = shares > 1 ? start_workers(shares - 1, run_look_worker, &shared, look_thread_stack_size)
                                         : 0;
    // The shares of workers that did not start fall to this thread.
    for (platform::DWORD share = started + 1; share < shares; ++share) look_at_entries(look, share, shares);
    look_at_entries(look, 0, shares);
    if (started > 0) wait_for_workers();
    return !look.entry_missing;
}

// Puts right each entry that is not in the cache as a file of its size.
void check_and_repair_entries(const cached_run& run) {
    payload_reader reader{run.entries_start, {}};
    wchar_t entry_path[entry_path_capacity];
    for (const unsigned char* entry = reader.payload_cursor; !read_entry_name(reader); entry = reader.payload_cursor) {
        entry_fields fields = read_entry_fields(reader);
        // The check of the entries has vouched for the data's extent.
        const unsigned char* data = read_entry_data(reader, fields.stored_size);
        build_entry_path(entry_path, run.place, reader.entry_name);
        if (is_file_of_size(entry_path, fields.size)) continue;
        repair_entry(entry_path, entry, data, fields, run);
    }
}

}  // namespace

void make_cache_entries_whole(const cached_run& run) {
    if (!every_entry_is_there(run, count_payload_entries(run.entries_start))) check_and_repair_entries(run);
}

void reset_cache_entry_check() {
    repair_decoder.started = false;
    repair_decoder.arena_used = 0;
}
