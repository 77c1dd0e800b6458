// The care of the cache folder's neighbours: siblings of first starts that
// were stopped or killed, their lock files, caches of other payloads and
// caches moved aside for removal.
#include "launcher/cache_neighbour_tidying.h"


#include "diagnostics/bounded_text.h"
#include "launcher/cache_gate.h"
#include "launcher/created_file_deletion.h"
#include "launcher/launcher_testing.h"
#include "launcher/run_mark.h"
#include "paths/directory_creation.h"
#include "paths/system_paths.h"
#include "payload/payload_format.h"
#include "platform/platform.h"
#include "settings/build_settings.h"

#include <cstring>
#include <cwchar>

namespace {

// Neighbours handled by one start; any more wait for the next start.
constexpr int neighbour_limit = 16;

bool is_identity_digit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); }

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
    // A cache's second place is a cache as the first is; siblings are named
    // after the first alone.
    bool second_place = starts_with(rest, second_place_part);
    if (second_place) rest += wide_length(second_place_part);
    if (*rest == 0) {
        if (!folder || identity_at >= own_length || std::wcscmp(found.identity, payload_identity_setting()) == 0)
            return false;
        found.kind = neighbour_kind::other_cache;
    } else if (starts_with(rest, unpacking_part) && !second_place) {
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

// Whether the folder holds nothing but the file of that name.
bool holds_only(const wchar_t* folder, const wchar_t* name) {
    wchar_t pattern[cache_path_capacity];
    copy_wide(pattern, cache_path_capacity, folder);
    append_wide(pattern, cache_path_capacity, L"\\*");
    platform::WIN32_FIND_DATAW found;
    platform::HANDLE find = find_first_file_at(pattern, &found);
    if (find == platform::INVALID_HANDLE_VALUE) return false;
    bool only = true;
    do {
        found.cFileName[platform::MAX_PATH - 1] = 0;
        const wchar_t* listed = found.cFileName;
        if (std::wcscmp(listed, L".") != 0 && std::wcscmp(listed, L"..") != 0 && std::wcscmp(listed, name) != 0)
            only = false;
    } while (only && platform::FindNextFileW(find, &found));
    platform::FindClose(find);
    return only;
}

// Removes a cache that was moved aside, when it is one of this
// application's, by its mark, and no run holds that mark (an open without
// sharing fails while any does); one in use goes back to back_to, when
// given, and a folder without such a mark (a look-alike of the user's)
// stays. The mark, held open without delete sharing while the rest goes,
// is deleted last, so that a removal cut short leaves a folder that still
// tells what it is.
void remove_unless_in_use(wchar_t* moved, const neighbour& found, const wchar_t* back_to) {
    platform::HANDLE mark = open_mark(moved, found.identity, 0);
    if (mark == platform::INVALID_HANDLE_VALUE) {
        if (platform::GetLastError() == platform::ERROR_SHARING_VIOLATION && back_to != nullptr)
            move_file_at(moved, back_to, 0);
        return;
    }
    if (!mark_names_this_application(mark)) {
        platform::CloseHandle(mark);
        return;
    }
    delete_listed_directory(moved, found.attributes);
    platform::CloseHandle(mark);
    wchar_t mark_path[cache_path_capacity];
    form_mark_path(mark_path, moved, found.identity);
    if (holds_only(moved, mark_path + wide_length(moved) + 1) && delete_file_at(mark_path))
        delete_listed_directory(moved, found.attributes);
}

// The neighbour's path, and that of what a move aside makes of it.
void form_neighbour_paths(const neighbour& found, const wchar_t* parent, const cached_run& run, wchar_t* path,
                          wchar_t* moved) {
    copy_wide(path, cache_path_capacity, parent);
    append_wide(path, cache_path_capacity, L"\\");
    append_wide(path, cache_path_capacity, found.name);
    copy_wide(moved, cache_path_capacity, path);
    append_wide(moved, cache_path_capacity, removing_part);
    append_run_tag(moved, cache_path_capacity, run);
}

// Moves another payload's cache aside when it is this application's and
// unused; the caller holds the gate, so no start opens its mark meanwhile.
// Only a folder with the mark of a run is a cache, and only one whose mark
// names this application is this application's. It is in use while a run
// holds its mark (which an open without sharing tells) or a process runs
// from it (which Windows does not always stop a move for: a DLL mapped
// without a handle does not hold its folder, and Wine lets every folder
// move). Returns whether it was moved.
bool move_aside_if_unused(const neighbour& found, const wchar_t* path, const wchar_t* moved) {
    platform::HANDLE mark = open_mark(path, found.identity, 0);
    if (mark == platform::INVALID_HANDLE_VALUE) return false;
    bool own = mark_names_this_application(mark);
    platform::CloseHandle(mark);
    return own && !process_runs_from(path) && move_file_at(path, moved, 0);
}

void tidy_neighbour(const neighbour& found, const wchar_t* parent, const cached_run& run) {
    wchar_t path[cache_path_capacity];
    wchar_t other[cache_path_capacity];
    form_neighbour_paths(found, parent, run, path, other);
    copy_wide(other, cache_path_capacity, path);
    switch (found.kind) {
        case neighbour_kind::sibling: {
            // A first start's sibling is the launcher's when it holds the
            // mark that names this application, which the start makes first;
            // a folder of that name without it is the user's and stays. Its
            // lock goes only once the start that made it has ended.
            platform::HANDLE mark = open_mark(path, found.identity, platform::FILE_SHARE_READ);
            if (mark == platform::INVALID_HANDLE_VALUE) break;
            bool own = mark_names_this_application(mark);
            platform::CloseHandle(mark);
            if (!own) break;
            append_wide(other, cache_path_capacity, lock_part);
            if (delete_file_at(other) || platform::GetLastError() == platform::ERROR_FILE_NOT_FOUND)
                delete_listed_directory(path, found.attributes);
            break;
        }
        case neighbour_kind::lock: {
            // A lock left without its sibling is an empty file; a file of
            // that name with anything in it is not one.
            other[wide_length(other) - wide_length(lock_part)] = 0;
            platform::WIN32_FILE_ATTRIBUTE_DATA lock{};
            if (file_attributes_at(other) == platform::INVALID_FILE_ATTRIBUTES && file_attribute_data_at(path, &lock) &&
                lock.nFileSizeHigh == 0 && lock.nFileSizeLow == 0)
                delete_file_at(path);
            break;
        }
        case neighbour_kind::other_cache:
            // Decided under the gate (tidy_cache_neighbours).
            break;
        case neighbour_kind::moved_aside:
            remove_unless_in_use(path, found, nullptr);
            break;
    }
}

}  // namespace

void tidy_cache_neighbours(const cached_run& run) {
    const wchar_t* cache_directory = run.cache_directory;
    wchar_t parent[cache_path_capacity];
    copy_wide(parent, cache_path_capacity, cache_directory);
    if (!cut_at_last_backslash(parent)) return;
    std::size_t name_at = 0;
    std::size_t identity_at = locate_identity_in_name(cache_directory, name_at) - name_at;
    const wchar_t* own_name = cache_directory + name_at;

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
    for (int i = 0; i < count; ++i) tidy_neighbour(neighbours[i], parent, run);

    // The other payloads' caches: each one's use is decided and the unused
    // ones moved aside under the gate, which is held for no deletion; each
    // moved one is removed after, its mark asked once more (a run of a
    // launcher that takes no gate may have opened it meanwhile).
    bool moved[neighbour_limit] = {};
    platform::HANDLE gate = platform::INVALID_HANDLE_VALUE;
    wchar_t path[cache_path_capacity];
    wchar_t aside[cache_path_capacity];
    for (int i = 0; i < count; ++i) {
        if (neighbours[i].kind != neighbour_kind::other_cache) continue;
        if (gate == platform::INVALID_HANDLE_VALUE && (gate = take_cache_gate(run)) == platform::INVALID_HANDLE_VALUE)
            return;
        form_neighbour_paths(neighbours[i], parent, run, path, aside);
        moved[i] = move_aside_if_unused(neighbours[i], path, aside);
    }
    release_cache_gate(gate);
    for (int i = 0; i < count; ++i) {
        if (!moved[i]) continue;
        form_neighbour_paths(neighbours[i], parent, run, path, aside);
        remove_unless_in_use(aside, neighbours[i], path);
    }
}


void reset_cache_neighbour_tidying() {
    std::memset(neighbours, 0, sizeof neighbours);
}
