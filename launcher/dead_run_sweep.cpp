// The fresh run's mark and the sweep of dead runs' folders. The sweep runs on
// the main thread while the child runs, between the child's start and the
// wait for its end; it asks the child's state and the stop handshake before
// each folder and each entry it deletes, so that it never holds up the
// run's end by more than one deletion.
#include "launcher/dead_run_sweep.h"

#include "diagnostics/bounded_text.h"
#include "launcher/created_file_deletion.h"
#include "launcher/run_mark.h"
#include "launcher/run_stop.h"
#include "paths/directory_creation.h"
#include "paths/made_directories.h"
#include "paths/path_template.h"
#include "paths/system_paths.h"
#include "paths/target_directory.h"
#include "settings/build_settings.h"
#include "settings/template_keys.h"

#include <cwchar>

namespace {

// What a per-run key becomes in the pattern: a character that no file name
// holds.
constexpr wchar_t per_run_wildcard = L'*';

// Room for the template with its per-run keys replaced, and for its expansion.
constexpr std::size_t pattern_capacity = target_directory_capacity;

// The child whose end ends the sweep.
platform::HANDLE sweeping_for_child = nullptr;

// The sweep's first folder waits until the child has run this long: its
// look at the processes and its deletions would compete with the
// application's own start (under Wine, for the one wineserver), and an
// application that ends sooner leaves the sweep to a later start.
constexpr platform::DWORD sweep_delay_milliseconds = 1000;
bool sweep_delayed = false;

// The record of the mark of the folder being removed.
run_mark_record swept_record{};

// Puts the mark back into a folder that stayed after its mark went.
void restore_swept_mark(const wchar_t* path) {
    platform::HANDLE mark = create_run_mark(path, swept_record);
    if (mark != platform::INVALID_HANDLE_VALUE) platform::CloseHandle(mark);
}

bool sweep_may_go_on() {
    return !stop_was_requested() && platform::WaitForSingleObject(sweeping_for_child, 0) == platform::WAIT_TIMEOUT;
}

// The folders of the sweep's listing from which a process runs (its image
// or a module below one), taken from one look at every process the first
// time a folder needs it: that look costs the most of the sweep under Wine.
// Past the table's room, any folder may be run from.
constexpr int run_from_capacity = 64;
wchar_t run_from_names[run_from_capacity][platform::MAX_PATH];
int run_from_count = 0;
bool processes_looked_at = false;
bool any_may_be_run_from = false;

struct module_look {
    const wchar_t* parent;
};

void note_folder_run_from(const wchar_t* path, void* context) {
    const wchar_t* parent = static_cast<module_look*>(context)->parent;
    if (path == nullptr) {
        any_may_be_run_from = true;
        return;
    }
    if (!lies_in_folder(path, parent)) return;
    const wchar_t* name = path + wide_length(parent) + 1;
    std::size_t length = 0;
    while (name[length] != 0 && name[length] != L'\\') ++length;
    if (length + 1 > platform::MAX_PATH) return;
    wchar_t folder[platform::MAX_PATH];
    for (std::size_t i = 0; i < length; ++i) folder[i] = name[i];
    folder[length] = 0;
    for (int i = 0; i < run_from_count; ++i)
        if (platform::_wcsicmp(run_from_names[i], folder) == 0) return;
    if (run_from_count == run_from_capacity) {
        any_may_be_run_from = true;
        return;
    }
    copy_wide(run_from_names[run_from_count++], platform::MAX_PATH, folder);
}

// Whether a process runs from the folder name in parent.
bool is_run_from(const wchar_t* parent, const wchar_t* name) {
    if (!processes_looked_at) {
        processes_looked_at = true;
        run_from_count = 0;
        any_may_be_run_from = false;
        module_look look{parent};
        // The look ends with the child's end, and then so does the sweep.
        if (!visit_module_paths(note_folder_run_from, &look, sweep_may_go_on)) any_may_be_run_from = true;
    }
    if (any_may_be_run_from) return true;
    for (int i = 0; i < run_from_count; ++i)
        if (platform::_wcsicmp(run_from_names[i], name) == 0) return true;
    return false;
}

bool is_per_run_key(const wchar_t* text, std::size_t length) {
    wchar_t key[16];
    if (length + 1 > sizeof key / sizeof key[0]) return false;
    for (std::size_t i = 0; i < length; ++i) key[i] = text[i];
    key[length] = 0;
    const template_key* found = find_template_key([&](const wchar_t* name) { return platform::_wcsicmp(name, key) == 0; });
    return found != nullptr && (found->id == template_key_id::pid || found->id == template_key_id::time);
}

// Expands folder_template into pattern with each per-run key as
// per_run_wildcard; false when it cannot be expanded or has no per-run key.
bool expand_sweep_pattern(const wchar_t* folder_template, wchar_t* pattern) {
    wchar_t rewritten[pattern_capacity];
    std::size_t length = 0;
    bool per_run = false;
    auto put = [&](wchar_t c) {
        if (length + 2 > pattern_capacity) return false;
        rewritten[length++] = c;
        rewritten[length] = 0;
        return true;
    };
    rewritten[0] = 0;
    bool scanned = scan_template(folder_template, wide_length(folder_template), put,
                                 [&](const wchar_t* text, std::size_t key_length) {
                                     if (is_per_run_key(text, key_length)) {
                                         per_run = true;
                                         return put(per_run_wildcard);
                                     }
                                     if (!put(L'{')) return false;
                                     for (std::size_t i = 0; i < key_length; ++i)
                                         if (!put(text[i])) return false;
                                     return put(L'}');
                                 });
    return scanned && per_run && expand_path_template(pattern, rewritten, pattern_capacity);
}

// Whether name matches pattern, each wildcard standing for the decimal text
// of a per-run key: an optional minus and up to longest_time_text digits.
bool matches_pattern(const wchar_t* name, const wchar_t* pattern) {
    if (*pattern == 0) return *name == 0;
    if (*pattern != per_run_wildcard) return *name == *pattern && matches_pattern(name + 1, pattern + 1);
    const wchar_t* at = name;
    if (*at == L'-') ++at;
    for (std::size_t digits = 0; digits < longest_time_text && *at >= L'0' && *at <= L'9'; ++digits)
        if (matches_pattern(++at, pattern + 1)) return true;
    return false;
}

// Looks at the folder at path (name in parent) and removes it when it is a
// dead fresh run's.
void sweep_folder(const wchar_t* path, const wchar_t* parent, const wchar_t* name) {
    wchar_t system_path[system_path_capacity];
    if (!form_system_path(system_path, path)) return;
    // Sharing no deletion: nothing renames it or puts another in its place
    // while it is looked at.
    platform::HANDLE folder =
        open_without_following(system_path, platform::FILE_READ_ATTRIBUTES | platform::SYNCHRONIZE,
                               platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
    if (folder == platform::INVALID_HANDLE_VALUE) return;
    platform::FILE_ATTRIBUTE_TAG_INFO information{};
    if (platform::GetFileInformationByHandleEx(folder, platform::FileAttributeTagInfo, &information,
                                               sizeof information) == 0 ||
        (information.FileAttributes & platform::FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (information.FileAttributes & platform::FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        platform::CloseHandle(folder);
        return;
    }
    run_mark_record record{};
    platform::HANDLE mark = nullptr;
    if (take_run_mark(path, &record, &mark) != run_mark_look::taken) {
        platform::CloseHandle(folder);
        return;
    }
    if (record.kind != run_folder_kind::fresh_run || run_mark_owner_lives(record) || is_run_from(parent, name) ||
        !sweep_may_go_on()) {
        platform::CloseHandle(mark);
        platform::CloseHandle(folder);
        return;
    }
    swept_record = record;
    delete_held_directory(path, folder, mark, run_mark_name, sweep_may_go_on, restore_swept_mark);
}

}  // namespace

void mark_fresh_run_folder(const wchar_t* folder) {
    reach_stop_point();
    if (!ensure_directory(folder)) {
        create_directory_chain(folder);
        if (!ensure_directory(folder)) return;
    }
    if (!is_made_directory(folder)) return;
    reach_stop_point();
    hold_run_mark(folder, run_folder_kind::fresh_run);
}

void sweep_dead_runs(const wchar_t* folder_template, platform::HANDLE child) {
    wchar_t pattern[pattern_capacity];
    if (!expand_sweep_pattern(folder_template, pattern)) return;
    std::size_t length = wide_length(pattern);
    std::size_t last = length;
    while (last > 0 && pattern[last - 1] != L'\\') --last;
    if (last < 2) return;
    // The per-run part must lie in the last component alone.
    for (std::size_t i = 0; i + 1 < last; ++i)
        if (pattern[i] == per_run_wildcard) return;
    const wchar_t* last_component = pattern + last;
    if (std::wcschr(last_component, per_run_wildcard) == nullptr) return;

    sweeping_for_child = child;
    processes_looked_at = false;
    sweep_delayed = false;
    wchar_t parent[pattern_capacity];
    copy_wide(parent, pattern_capacity, pattern);
    parent[last - 1] = 0;
    wchar_t path[pattern_capacity];
    // The system lists only the names that begin with the last component's
    // text before its first wildcard (and those whose 8.3 alias does; the
    // match below takes only the right ones): a temporary folder of
    // thousands of entries costs a listing of a few.
    copy_wide(path, pattern_capacity, pattern);
    std::size_t listed = last;
    while (path[listed] != per_run_wildcard && path[listed] != L'?' && path[listed] != L'<' && path[listed] != L'>' &&
           path[listed] != L'"')
        ++listed;
    path[listed] = L'*';
    path[listed + 1] = 0;
    platform::WIN32_FIND_DATAW found;
    platform::HANDLE listing = stop_was_requested() ? platform::INVALID_HANDLE_VALUE : find_first_file_at(path, &found);
    if (listing == platform::INVALID_HANDLE_VALUE) return;
    // The child's state is asked once a candidate or so many entries: the
    // listing of a folder of thousands costs the parent little.
    constexpr int entries_between_looks = 256;
    int unlooked = 0;
    do {
        found.cFileName[platform::MAX_PATH - 1] = 0;
        if ((found.dwFileAttributes & platform::FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (found.dwFileAttributes & platform::FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
            !matches_pattern(found.cFileName, last_component) ||
            last + wide_length(found.cFileName) + 1 > pattern_capacity) {
            if (++unlooked < entries_between_looks) continue;
            unlooked = 0;
            if (!sweep_may_go_on()) break;
            continue;
        }
        path[last] = 0;
        append_wide(path, pattern_capacity, found.cFileName);
        // This run's own folder is held by its mark anyway.
        if (std::wcscmp(path, target_directory()) == 0) continue;
        if (!sweep_delayed) {
            sweep_delayed = true;
            if (platform::WaitForSingleObject(sweeping_for_child, sweep_delay_milliseconds) != platform::WAIT_TIMEOUT)
                break;
        }
        if (!sweep_may_go_on()) break;
        sweep_folder(path, parent, found.cFileName);
    } while (platform::FindNextFileW(listing, &found));
    platform::FindClose(listing);
}
