// ensure_directory with its cache of the directories known to exist, and the creation of a
// chain of missing parents from the nearest existing one downwards.
#include "paths/directory_creation.h"

#include "diagnostics/bounded_text.h"
#include "diagnostics/diagnostics.h"
#include "paths/made_directories.h"
#include "paths/path_template.h"
#include "paths/system_paths.h"
#include "paths/paths_testing.h"
#include "paths/target_directory.h"
#include "platform/platform.h"

#include <cwchar>

namespace {

// Private copies of the directories known to exist, made or found by this
// run; never changed or freed. Entry 0 is null until the profile folder has
// been expanded.
wchar_t* known_directories[known_directory_limit];
int known_directory_count = 0;

const wchar_t home_template[] = L"{HOME}";

// Entry 0 is kept for the profile folder, which the cache takes to exist.
// Its text needs the shell (which brings user32 and gdi32 with it), so it
// is expanded only when an answer depends on it; until then the entry is
// null. Only the main thread reads or writes these.
constexpr int profile_folder_entry = 0;
bool profile_folder_expanded = false;

void remember_directory(const wchar_t* path) {
    if (known_directory_count >= known_directory_limit) return;
    wchar_t* copy = platform::_wcsdup(path);
    // Without memory the directory is simply not remembered.
    if (copy == nullptr) return;
    known_directories[known_directory_count] = copy;
    ++known_directory_count;
}

bool is_cached(const wchar_t* path) {
    for (int i = 0; i < known_directory_count; ++i)
        if (known_directories[i] != nullptr && std::wcscmp(path, known_directories[i]) == 0) return true;
    return false;
}

// The shell names the profile folder only while it exists, so it never lies
// below a directory that this run made.
bool lies_below_made_directory(const wchar_t* path) {
    std::size_t count = made_directory_count();
    const made_directory* record = first_made_directory_record();
    for (std::size_t i = 0; i < count && record != nullptr; ++i, record = record->next)
        if (lies_below(path, record->path)) return true;
    return false;
}

// Whether path is the profile folder's exact text. The first question
// expands it into entry 0, unless another entry holds it already; an
// expansion that fails ends the process.
bool is_profile_folder(const wchar_t* path) {
    if (profile_folder_expanded) {
        const wchar_t* folder = known_directories[profile_folder_entry];
        return folder != nullptr && std::wcscmp(path, folder) == 0;
    }
    wchar_t home[directory_path_capacity];
    if (!expand_path_template(home, home_template, directory_path_capacity)) fatal_expansion_error(home_template);
    profile_folder_expanded = true;
    if (!is_cached(home)) known_directories[profile_folder_entry] = platform::_wcsdup(home);
    return std::wcscmp(path, home) == 0;
}

// Whether the directory holding path is one this run made, at or below the
// target directory.
bool has_made_parent_within_target(const wchar_t* path) {
    wchar_t parent[directory_path_capacity];
    copy_wide(parent, directory_path_capacity, path);
    if (!cut_at_last_backslash(parent)) return false;
    bool within = std::wcscmp(parent, target_directory()) == 0 || lies_below(parent, target_directory());
    return within && is_made_directory(parent);
}

}  // namespace

bool lies_below(const wchar_t* path, const wchar_t* directory) {
    std::size_t length = wide_length(directory);
    return std::wcsncmp(path, directory, length) == 0 && path[length] == L'\\';
}

bool cut_at_last_backslash(wchar_t* path) {
    for (std::size_t i = wide_length(path); i > 1; --i) {
        if (path[i - 1] == L'\\') {
            path[i - 1] = 0;
            return true;
        }
    }
    return false;
}

bool ensure_directory(const wchar_t* path) {
    if (known_directory_count == 0) {
        known_directories[profile_folder_entry] = nullptr;
        profile_folder_expanded = false;
        known_directory_count = 1;
    }
    if (is_cached(path)) return true;
    if (wide_length(path) == 2 && path[1] == L':') return true;
    bool made = create_directory_at(path);
    // Where the system makes or finds the directory, the profile folder's
    // entry would have given the same answer; only a refusal asks for it.
    if (!made && platform::GetLastError() != platform::ERROR_ALREADY_EXISTS)
        return !lies_below_made_directory(path) && is_profile_folder(path);
    // The deletion enters a directory whose parent is one the run made
    // within the target only from that parent, through the handles of its
    // walk: its identity goes unasked, and it is not held.
    if (made) record_made_directory(path, !has_made_parent_within_target(path));
    remember_directory(path);
    return true;
}

namespace {

// The walk of a chain of missing parents: one level per backslash, from the
// nearest parent upwards until ensure takes one to exist, then downwards
// again making each; walked in one buffer rather than by recursion, so that a
// deep path cannot exhaust the stack. Cutting writes a terminator over a
// backslash; restoring it brings the lower level back.
template <class Ensure>
void make_missing_parents(const wchar_t* path, Ensure ensure) {
    wchar_t directory[directory_path_capacity];
    copy_wide(directory, directory_path_capacity, path);
    if (!cut_at_last_backslash(directory)) return;
    std::size_t nearest_parent_length = wide_length(directory);
    bool reached_top = false;
    while (!ensure(directory)) {
        if (!cut_at_last_backslash(directory)) {
            reached_top = true;
            break;
        }
    }
    if (reached_top) ensure(directory);
    for (std::size_t length = wide_length(directory); length < nearest_parent_length;
         length = wide_length(directory)) {
        directory[length] = L'\\';
        ensure(directory);
    }
}

// A folder that runs share, there or made: a file in its place is none.
bool ensure_shared_directory(const wchar_t* path) {
    platform::DWORD attributes = file_attributes_at(path);
    if (attributes == platform::INVALID_FILE_ATTRIBUTES)
        if (create_directory_at(path) || platform::GetLastError() == platform::ERROR_ALREADY_EXISTS)
            attributes = file_attributes_at(path);
    return attributes != platform::INVALID_FILE_ATTRIBUTES && (attributes & platform::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

void create_directory_chain(const wchar_t* path) {
    if (path == nullptr) fatal_stop();
    make_missing_parents(path, ensure_directory);
}

bool make_shared_directory(const wchar_t* path) {
    if (ensure_shared_directory(path)) return true;
    make_missing_parents(path, ensure_shared_directory);
    return ensure_shared_directory(path);
}

int known_directory_count_for_testing() { return known_directory_count; }

const wchar_t* known_directory_for_testing(int index) { return known_directories[index]; }

void reset_directory_creation() {
    for (auto& entry : known_directories) entry = nullptr;
    known_directory_count = 0;
}
