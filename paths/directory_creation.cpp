// ensure_directory with its created-directory cache, and the creation of a
// chain of missing parents from the nearest existing one downwards.
#include "paths/directory_creation.h"

#include "diagnostics/bounded_text.h"
#include "diagnostics/diagnostics.h"
#include "paths/path_template.h"
#include "platform/platform.h"

#include <cwchar>

wchar_t* created_directories[created_directory_limit];
int created_directory_count = 0;
std::atomic<bool> created_directory_made[created_directory_limit];
wchar_t first_made_directory[directory_path_capacity];
std::atomic<bool> first_made_directory_known{false};

namespace {

const wchar_t home_template[] = L"{HOME}";

void remember_directory(const wchar_t* path, bool made) {
    if (created_directory_count >= created_directory_limit) return;
    wchar_t* copy = platform::_wcsdup(path);
    // Without memory the directory is simply not remembered.
    if (copy == nullptr) return;
    created_directories[created_directory_count] = copy;
    created_directory_made[created_directory_count].store(made, std::memory_order_release);
    ++created_directory_count;
}

}  // namespace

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
    if (created_directory_count == 0) {
        wchar_t home[directory_path_capacity];
        if (!expand_path_template(home, home_template, directory_path_capacity)) fatal_expansion_error(home_template);
        remember_directory(home, false);
    }
    for (int i = 0; i < created_directory_count; ++i)
        if (std::wcscmp(path, created_directories[i]) == 0) return true;
    if (wide_length(path) == 2 && path[1] == L':') return true;
    bool made = platform::CreateDirectoryW(path, nullptr) != 0;
    if (!made && platform::GetLastError() != platform::ERROR_ALREADY_EXISTS) return false;
    if (made && !first_made_directory_known.load(std::memory_order_relaxed) &&
        wide_length(path) < directory_path_capacity) {
        copy_wide(first_made_directory, directory_path_capacity, path);
        first_made_directory_known.store(true, std::memory_order_release);
    }
    remember_directory(path, made);
    return true;
}

void create_directory_chain(const wchar_t* path) {
    if (path == nullptr) fatal_stop();
    // One level per backslash, from the nearest parent upwards until one is
    // taken to exist, then downwards again creating each; walked in one
    // buffer rather than by recursion, so that a deep path cannot exhaust
    // the stack. Cutting writes a terminator over a backslash; restoring it
    // brings the lower level back.
    wchar_t directory[directory_path_capacity];
    copy_wide(directory, directory_path_capacity, path);
    if (!cut_at_last_backslash(directory)) return;
    std::size_t nearest_parent_length = wide_length(directory);
    bool reached_top = false;
    while (!ensure_directory(directory)) {
        if (!cut_at_last_backslash(directory)) {
            reached_top = true;
            break;
        }
    }
    if (reached_top) ensure_directory(directory);
    for (std::size_t length = wide_length(directory); length < nearest_parent_length;
         length = wide_length(directory)) {
        directory[length] = L'\\';
        ensure_directory(directory);
    }
}
