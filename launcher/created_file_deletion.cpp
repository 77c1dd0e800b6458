// Deleting what this run created, from the records kept while unpacking: the
// count of payload entries whose file was created (the payload itself is the
// list of their names), the first directory the run made, and the marks on
// the directory cache's entries that it made. A made directory goes with everything inside it, walked
// level by level with the directory listing calls; nothing else is touched.
// Every path is handed over in its \\?\ form where that form names the same
// file, so that paths past MAX_PATH are deleted like short ones.
#include "launcher/created_file_deletion.h"

#include "diagnostics/bounded_text.h"
#include "paths/directory_creation.h"
#include "paths/target_directory.h"
#include "payload/extract_payload.h"
#include "payload/payload_reader.h"
#include "platform/platform.h"

#include <cwchar>

namespace {

// Room for a path during the deletion: the \\?\UNC\ prefix, a target path and
// what the application may have added below it. What does not fit is left.
constexpr std::size_t walk_path_capacity = 8192;

// Levels below a made directory that the walk descends; anything deeper
// stays, and so does the directory holding it.
constexpr int walk_depth_limit = 256;

bool names_nothing(platform::DWORD error) {
    return error == platform::ERROR_FILE_NOT_FOUND || error == platform::ERROR_PATH_NOT_FOUND;
}

// True when the text from start on holds only plain components: no forward
// slash, no empty component, no "." or "..". The \\?\ form turns off the
// system's normalisation, so only such paths keep their meaning in it.
bool has_plain_components(const wchar_t* start) {
    const wchar_t* component = start;
    for (const wchar_t* p = start;; ++p) {
        if (*p == L'/') return false;
        if (*p == L'\\' || *p == 0) {
            std::size_t length = static_cast<std::size_t>(p - component);
            if (length == 0 && *p != 0) return false;
            if (length == 1 && component[0] == L'.') return false;
            if (length == 2 && component[0] == L'.' && component[1] == L'.') return false;
            if (*p == 0) return true;
            component = p + 1;
        }
    }
}

bool append_fitting(wchar_t* path, std::size_t length, const wchar_t* text) {
    std::size_t added = wide_length(text);
    if (length + added + 1 > walk_path_capacity) return false;
    for (std::size_t i = 0; i <= added; ++i) path[length + i] = text[i];
    return true;
}

// Writes path into walk (capacity walk_path_capacity) in the form that takes
// long paths: \\?\ before a drive path, \\?\UNC\ before a share; any other
// form as it is. False when it does not fit.
bool form_walk_path(wchar_t* walk, const wchar_t* path) {
    walk[0] = 0;
    bool drive = ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) && path[1] == L':' &&
                 path[2] == L'\\' && path[3] != 0 && has_plain_components(path + 3);
    bool share = path[0] == L'\\' && path[1] == L'\\' && path[2] != L'?' && path[2] != L'.' && path[2] != 0 &&
                 has_plain_components(path + 2);
    if (drive) return append_fitting(walk, 0, L"\\\\?\\") && append_fitting(walk, 4, path);
    if (share) return append_fitting(walk, 0, L"\\\\?\\UNC\\") && append_fitting(walk, 8, path + 2);
    return append_fitting(walk, 0, path);
}

// Clears the read-only attribute after a refused delete, for one more try.
bool cleared_read_only(const wchar_t* path) {
    platform::DWORD attributes = platform::GetFileAttributesW(path);
    if (attributes == platform::INVALID_FILE_ATTRIBUTES || (attributes & platform::FILE_ATTRIBUTE_READONLY) == 0)
        return false;
    attributes &= ~platform::FILE_ATTRIBUTE_READONLY;
    return platform::SetFileAttributesW(path, attributes == 0 ? platform::FILE_ATTRIBUTE_NORMAL : attributes) != 0;
}

// Removes path with remove (DeleteFileW or RemoveDirectoryW); a read-only
// one gets one more try. True when it is gone.
bool remove_entry(platform::BOOL (*remove)(const wchar_t*), const wchar_t* path) {
    if (remove(path) != 0) return true;
    platform::DWORD error = platform::GetLastError();
    if (names_nothing(error)) return true;
    if (error != platform::ERROR_ACCESS_DENIED || !cleared_read_only(path)) return false;
    return remove(path) != 0 || names_nothing(platform::GetLastError());
}

// A file, or a file link itself. True when it is gone.
bool delete_file(const wchar_t* path) { return remove_entry(platform::DeleteFileW, path); }

// An empty directory, or a directory link itself. True when it is gone.
bool remove_directory(const wchar_t* path) { return remove_entry(platform::RemoveDirectoryW, path); }

bool is_dot_entry(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// Opens the listing of the directory in path (its length given); path is
// given back unchanged.
platform::HANDLE open_listing(wchar_t* path, std::size_t length, platform::WIN32_FIND_DATAW* found) {
    if (!append_fitting(path, length, L"\\*")) return platform::INVALID_HANDLE_VALUE;
    platform::HANDLE listing = platform::FindFirstFileW(path, found);
    path[length] = 0;
    return listing;
}

// Deletes the directory in path (a buffer of walk_path_capacity) with
// everything inside it, deepest first. One listing is open per level, and
// path grows and shrinks by one name per level; a directory entry with
// FILE_ATTRIBUTE_REPARSE_POINT is removed as it is, never listed.
// (Wine 8.0 makes no links through the system calls, and shows a Unix
// symbolic link to a directory as such a reparse point, but its
// RemoveDirectoryW and DeleteFileW then act on the link's target; a Unix
// link to a file it shows as a plain file.)
bool delete_directory_tree(wchar_t* path) {
    struct Level {
        platform::HANDLE listing;
        std::size_t length;  // of path while it names this level's directory
    };
    Level levels[walk_depth_limit];
    platform::WIN32_FIND_DATAW found;
    bool complete = true;
    int depth = 0;
    levels[0] = {open_listing(path, wide_length(path), &found), wide_length(path)};
    bool have_entry = levels[0].listing != platform::INVALID_HANDLE_VALUE;
    for (;;) {
        Level& level = levels[depth];
        if (have_entry) {
            if (!is_dot_entry(found.cFileName)) {
                if (!append_fitting(path, level.length, L"\\") || !append_fitting(path, level.length + 1, found.cFileName)) {
                    path[level.length] = 0;
                    complete = false;
                } else {
                    platform::DWORD attributes = found.dwFileAttributes;
                    bool directory = (attributes & platform::FILE_ATTRIBUTE_DIRECTORY) != 0;
                    bool link = (attributes & platform::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
                    if (directory && !link && depth + 1 < walk_depth_limit) {
                        std::size_t length = wide_length(path);
                        levels[depth + 1] = {open_listing(path, length, &found), length};
                        ++depth;
                        have_entry = levels[depth].listing != platform::INVALID_HANDLE_VALUE;
                        continue;
                    }
                    if (!(directory ? remove_directory(path) : delete_file(path))) complete = false;
                    path[level.length] = 0;
                }
            }
            have_entry = platform::FindNextFileW(level.listing, &found) != 0;
            continue;
        }
        // This level is listed to its end: it should be empty now.
        if (level.listing != platform::INVALID_HANDLE_VALUE) platform::FindClose(level.listing);
        if (!remove_directory(path)) complete = false;
        if (depth == 0) return complete;
        --depth;
        path[levels[depth].length] = 0;
        have_entry = platform::FindNextFileW(levels[depth].listing, &found) != 0;
    }
}

bool is_made_directory(int index) { return created_directory_made[index].load(std::memory_order_acquire); }

// True when path is inside directory, or is directory itself.
bool lies_within(const wchar_t* path, const wchar_t* directory) {
    return std::wcscmp(path, directory) == 0 || lies_below(path, directory);
}

// The first made directory, or null.
const wchar_t* first_made() {
    return first_made_directory_known.load(std::memory_order_acquire) ? first_made_directory : nullptr;
}

// True when deleting a made directory handled before the cache entry at
// index deletes that entry's directory too.
bool inside_earlier_made_directory(int index) {
    const wchar_t* path = created_directories[index];
    if (first_made() != nullptr && lies_within(path, first_made())) return true;
    for (int i = 0; i < index; ++i)
        if (is_made_directory(i) && lies_within(path, created_directories[i])) return true;
    return false;
}

// The files of the payload's entries that were written, walked again from
// the first entry; these entries have been read and checked by the
// unpacking already.
bool delete_written_files() {
    std::uint64_t written = written_entry_count.load(std::memory_order_acquire);
    // A count above zero was raised after first_payload_entry was set.
    if (written == 0) return true;
    payload_bytes entries{first_payload_entry, payload_end};
    bool complete = true;
    wchar_t plain[entry_path_capacity];
    wchar_t walk[walk_path_capacity];
    std::size_t directory_length = wide_length(target_directory);
    if (directory_length + 2 > entry_path_capacity) return true;
    std::wmemcpy(plain, target_directory, directory_length);
    plain[directory_length] = L'\\';
    for (std::uint64_t i = 0; i < written; ++i) {
        std::size_t length = directory_length + 1;
        bool fits = true;
        entry_fields fields;
        payload_step step = next_payload_entry(entries, accepted_payload_form, [&](char16_t unit) {
            if (length + 1 < entry_path_capacity)
                plain[length++] = static_cast<wchar_t>(unit);
            else
                fits = false;
        }, fields);
        // The unpacking has walked these entries before; nothing else is the run's.
        if (step != payload_step::entry) break;
        plain[length] = 0;
        entries.skip(fields.stored_size);
        // A cut name would be another file's: such an entry was never written.
        if (!fits) continue;
        if (!form_walk_path(walk, plain) || !delete_file(walk)) complete = false;
    }
    return complete;
}

}  // namespace

std::uint64_t created_record_extent() {
    std::uint64_t extent = written_entry_count.load(std::memory_order_acquire);
    if (first_made() != nullptr) ++extent;
    for (int i = 0; i < created_directory_limit; ++i)
        if (is_made_directory(i)) ++extent;
    return extent;
}

bool delete_what_the_run_created() {
    bool complete = true;
    wchar_t walk[walk_path_capacity];
    // Below a directory the run made, every written file goes with the tree.
    const wchar_t* first = first_made();
    if (first == nullptr || !lies_within(target_directory, first)) complete = delete_written_files();
    if (first != nullptr && (!form_walk_path(walk, first) || !delete_directory_tree(walk))) complete = false;
    for (int i = 0; i < created_directory_limit; ++i) {
        if (!is_made_directory(i) || inside_earlier_made_directory(i)) continue;
        if (!form_walk_path(walk, created_directories[i]) || !delete_directory_tree(walk)) complete = false;
    }
    return complete;
}
