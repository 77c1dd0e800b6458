// Deleting what this run created, from the records kept while unpacking: the
// count of payload entries whose file was created (the payload itself is the
// list of their names) and the record of the directories the run made, each
// with its identity. The target directory, when the run made it, goes with
// everything inside it; so does each directory the run made inside a target
// that existed before. A directory the run made above the target is removed
// only when it is empty. Every directory is opened without following a link
// and must be the one the run made before anything in it is deleted, and it
// stays open while the walk is inside it; it is deleted through a handle
// opened again from that one. Files and links go by DeleteFileW, or failing
// that through handles that do not follow links, so a link goes as a link.
#include "launcher/created_file_deletion.h"

#include "diagnostics/bounded_text.h"
#include "paths/directory_creation.h"
#include "paths/made_directories.h"
#include "paths/target_directory.h"
#include "payload/payload_reader.h"
#include "payload/payload_unpacking.h"
#include "payload/written_file_records.h"
#include "platform/platform.h"

#include <cwchar>

namespace {

// Levels below a made directory that the walk descends; anything deeper
// stays, and so does the directory holding it.
constexpr int walk_depth_limit = 256;

// What the walk asks of each entry it deletes.
constexpr platform::DWORD walk_access = platform::DELETE | platform::FILE_READ_ATTRIBUTES |
                                        platform::FILE_WRITE_ATTRIBUTES | platform::SYNCHRONIZE;

// What it asks of a directory while it lists it: no DELETE, which would
// keep the listing from opening it.
constexpr platform::DWORD entered_access = platform::FILE_READ_ATTRIBUTES | platform::SYNCHRONIZE;

bool names_nothing(platform::DWORD error) {
    return error == platform::ERROR_FILE_NOT_FOUND || error == platform::ERROR_PATH_NOT_FOUND;
}

bool append_fitting(wchar_t* path, std::size_t length, const wchar_t* text) {
    std::size_t added = wide_length(text);
    if (length + added + 1 > system_path_capacity) return false;
    for (std::size_t i = 0; i <= added; ++i) path[length + i] = text[i];
    return true;
}

// The attributes of what the handle names; INVALID_FILE_ATTRIBUTES when
// they cannot be had.
platform::DWORD attributes_of(platform::HANDLE opened) {
    platform::FILE_ATTRIBUTE_TAG_INFO information{};
    if (platform::GetFileInformationByHandleEx(opened, platform::FileAttributeTagInfo, &information,
                                               sizeof information) == 0)
        return platform::INVALID_FILE_ATTRIBUTES;
    return information.FileAttributes;
}

bool is_plain_directory(platform::DWORD attributes) {
    return attributes != platform::INVALID_FILE_ATTRIBUTES && (attributes & platform::FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & platform::FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool is_directory(platform::DWORD attributes) {
    return attributes != platform::INVALID_FILE_ATTRIBUTES && (attributes & platform::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// What became of an entry: gone (or marked to go when its handles close);
// kept for good, with the folder that holds it (a link to a file of
// another's); not a file at all, which the folder's own deletion answers
// for; or still there for a reason that may pass (held open).
enum class fate { gone, kept, directory, pending };

// How many names (hard links) the file that the handle names has; 0 when
// that cannot be had.
platform::DWORD link_count_of(platform::HANDLE opened) {
    platform::BY_HANDLE_FILE_INFORMATION information{};
    if (platform::GetFileInformationByHandle(opened, &information) == 0) return 0;
    return information.nNumberOfLinks;
}

// Marks what the handle names (a file, a link, an empty directory) for
// deletion at its close. A read-only one is deleted where the system can
// ignore the attribute (Windows 10 1809 and later); elsewhere it loses the
// attribute for one more try, but only when it has no other name: the
// attributes belong to the file, not to one of its names, and a hard link
// put into the run's folder to a read-only file of the user's would leave
// that file writable. Such a link is kept.
fate mark_for_deletion(platform::HANDLE opened) {
    platform::FILE_DISPOSITION_INFO disposition{1};
    if (platform::SetFileInformationByHandle(opened, platform::FileDispositionInfo, &disposition,
                                             sizeof disposition) != 0)
        return fate::gone;
    if (platform::GetLastError() != platform::ERROR_ACCESS_DENIED) return fate::pending;
    platform::DWORD attributes = attributes_of(opened);
    if (attributes == platform::INVALID_FILE_ATTRIBUTES || (attributes & platform::FILE_ATTRIBUTE_READONLY) == 0)
        return fate::pending;
    platform::FILE_DISPOSITION_INFO_EX ignoring_read_only{platform::FILE_DISPOSITION_FLAG_DELETE |
                                                          platform::FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
    if (platform::SetFileInformationByHandle(opened, platform::FileDispositionInfoEx, &ignoring_read_only,
                                             sizeof ignoring_read_only) != 0)
        return fate::gone;
    platform::DWORD links = link_count_of(opened);
    if (links != 1) return links > 1 ? fate::kept : fate::pending;
    platform::FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes & ~platform::FILE_ATTRIBUTE_READONLY;
    if (basic.FileAttributes == 0) basic.FileAttributes = platform::FILE_ATTRIBUTE_NORMAL;
    if (platform::SetFileInformationByHandle(opened, platform::FileBasicInfo, &basic, sizeof basic) == 0)
        return fate::pending;
    return platform::SetFileInformationByHandle(opened, platform::FileDispositionInfo, &disposition,
                                                sizeof disposition) != 0
               ? fate::gone
               : fate::pending;
}

// The name of what the handle opened, on its volume; false when it cannot be had.
bool name_of(platform::HANDLE opened, platform::FILE_NAME_INFO& name) {
    return platform::GetFileInformationByHandleEx(opened, platform::FileNameInfo, &name, sizeof name) != 0 &&
           name.FileNameLength / 2 <= platform::name_info_capacity;
}

// Under Wine: whether the handle opened the entry name of the folder whose
// name is given, and not what a Unix link of that name points at (Wine
// opens the target and names the handle by it). An entry whose name cannot
// be had or compared counts as such a link.
bool opened_itself(platform::HANDLE opened, const platform::FILE_NAME_INFO& folder, const wchar_t* name) {
    platform::FILE_NAME_INFO own;
    if (folder.FileNameLength == 0 || !name_of(opened, own)) return false;
    std::size_t folder_units = folder.FileNameLength / 2;
    std::size_t name_units = wide_length(name);
    if (own.FileNameLength / 2 != folder_units + 1 + name_units) return false;
    for (std::size_t i = 0; i < folder_units; ++i)
        if (own.FileName[i] != folder.FileName[i]) return false;
    if (own.FileName[folder_units] != L'\\') return false;
    for (std::size_t i = 0; i < name_units; ++i)
        if (own.FileName[folder_units + 1 + i] != name[i]) return false;
    return true;
}

// The last component of path.
const wchar_t* last_component(const wchar_t* path) {
    const wchar_t* last = path;
    for (const wchar_t* p = path; *p != 0; ++p)
        if (*p == L'\\') last = p + 1;
    return last;
}

// Deletes the file or link at path, never what a link points at; a
// directory there is not the run's file and stays. With its folder's name
// given (under Wine), an entry that opens as anything but itself is a Unix
// link and is kept.
fate delete_file_or_link(const wchar_t* path, const platform::FILE_NAME_INFO* folder) {
    platform::HANDLE opened = open_without_following(path, walk_access);
    if (opened == platform::INVALID_HANDLE_VALUE)
        return names_nothing(platform::GetLastError()) ? fate::gone : fate::pending;
    platform::DWORD attributes = attributes_of(opened);
    fate result = fate::pending;
    if (is_plain_directory(attributes)) {
        result = fate::directory;
    } else if (attributes != platform::INVALID_FILE_ATTRIBUTES) {
        bool itself = folder == nullptr || opened_itself(opened, *folder, last_component(path));
        result = itself ? mark_for_deletion(opened) : fate::kept;
        if (result != fate::gone && is_directory(attributes)) result = fate::directory;
    }
    platform::CloseHandle(opened);
    return result;
}

// Under Wine, the name of the folder of the walk's current level, asked
// when an entry first needs it; each level entered or left asks anew.
struct folder_name_cache {
    bool asked = false;
    platform::FILE_NAME_INFO name;
};

const platform::FILE_NAME_INFO& folder_name(folder_name_cache& cache, platform::HANDLE folder) {
    if (!cache.asked && !name_of(folder, cache.name)) cache.name.FileNameLength = 0;
    cache.asked = true;
    return cache.name;
}

// The name of the folder that holds the entry at path, asked only when it
// is not the folder of the entry before (named_folder, its path, and
// folder keep that one's).
const platform::FILE_NAME_INFO& name_of_folder_of(const wchar_t* path, wchar_t* named_folder, folder_name_cache& folder) {
    std::size_t length = static_cast<std::size_t>(last_component(path) - path) - 1;
    if (std::wcsncmp(named_folder, path, length) == 0 && named_folder[length] == 0) return folder.name;
    for (std::size_t i = 0; i < length; ++i) named_folder[i] = path[i];
    named_folder[length] = 0;
    folder.asked = true;
    folder.name.FileNameLength = 0;
    platform::HANDLE opened = open_without_following(named_folder, entered_access);
    if (opened == platform::INVALID_HANDLE_VALUE) return folder.name;
    folder.asked = false;
    folder_name(folder, opened);
    platform::CloseHandle(opened);
    return folder.name;
}

// The size and last write time that a listing shows of an entry.
std::uint64_t listed_size(const platform::WIN32_FIND_DATAW& found) {
    return (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
}
std::int64_t listed_write_time(const platform::WIN32_FIND_DATAW& found) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) |
                                     found.ftLastWriteTime.dwLowDateTime);
}

// Deletes the directory that entered names, listed to its end while
// entered stayed open, through a handle opened again from entered itself:
// the same directory, wherever a path now leads.
bool delete_entered_directory(platform::HANDLE entered) {
    platform::HANDLE opened = platform::ReOpenFile(
        entered, walk_access, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE | platform::FILE_SHARE_DELETE,
        platform::FILE_FLAG_OPEN_REPARSE_POINT | platform::FILE_FLAG_BACKUP_SEMANTICS);
    if (opened == platform::INVALID_HANDLE_VALUE) return names_nothing(platform::GetLastError());
    bool deleted = mark_for_deletion(opened) == fate::gone;
    platform::CloseHandle(opened);
    return deleted;
}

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

// Deletes the directory in path (a buffer of system_path_capacity) with
// everything inside it, deepest first, provided it is the made directory.
// Each directory of the walk stays open while the walk is inside it, and a
// directory entry that is a link is deleted as a link, never entered. True
// when nothing of it remains; also when what is at path is not the run's
// directory, which stays untouched.
// (Wine 8.0 shows a Unix symbolic link to a directory as a reparse point but
// follows it when opening; the identity check then refuses the target.)
// With known given (under Wine, where a Unix link to a file is listed as
// that file), an entry listed as a file that matches none of its records
// is opened first, and stays unless it opens as itself.
// A sweep's walk brings last_file, a file at the top that it holds open
// sharing nothing, named last_name there, which the walk passes over and
// which goes just before the directory itself once everything else has
// gone; and keep_going, asked before each entry: once it says no, the walk
// ends at once, leaving the rest (last_file included).
struct walk_bounds {
    platform::HANDLE* last_file = nullptr;  // set to null once it has gone
    const wchar_t* last_name = nullptr;
    bool (*keep_going)() = nullptr;
};

bool delete_directory_tree(wchar_t* path, const made_directory& made, const written_file_set* known,
                           walk_bounds bounds = {}) {
    struct Level {
        platform::HANDLE directory;
        platform::HANDLE listing;
        std::size_t length;  // of path while it names this level's directory
        bool keeps;          // something below is kept for good, so this directory stays
    };
    Level levels[walk_depth_limit];
    platform::HANDLE top = open_without_following(path, entered_access);
    if (top == platform::INVALID_HANDLE_VALUE) return names_nothing(platform::GetLastError());
    if (!is_recorded_directory(top, made)) {
        platform::CloseHandle(top);
        return true;
    }
    platform::WIN32_FIND_DATAW found;
    folder_name_cache folder;
    bool complete = true;
    int depth = 0;
    levels[0] = {top, open_listing(path, wide_length(path), &found), wide_length(path), false};
    bool have_entry = levels[0].listing != platform::INVALID_HANDLE_VALUE;
    // A folder lists at least its dot entries: one that cannot be listed
    // may hold anything, and a sweep's last file stays with it.
    bool unlisted = !have_entry;
    // The next entry of a listing; a listing that fails before its end is
    // unlisted too.
    auto next_entry = [&](platform::HANDLE listing) {
        if (platform::FindNextFileW(listing, &found) != 0) return true;
        if (platform::GetLastError() != platform::ERROR_NO_MORE_FILES) unlisted = true;
        return false;
    };
    for (;;) {
        Level& level = levels[depth];
        if (bounds.keep_going != nullptr && !bounds.keep_going()) {
            for (int open = depth; open >= 0; --open) {
                if (levels[open].listing != platform::INVALID_HANDLE_VALUE) platform::FindClose(levels[open].listing);
                if (open > 0) platform::CloseHandle(levels[open].directory);
            }
            platform::CloseHandle(top);
            return false;
        }
        if (have_entry) {
            bool passed_over = depth == 0 && bounds.last_name != nullptr &&
                               std::wcscmp(found.cFileName, bounds.last_name) == 0;
            if (!is_dot_entry(found.cFileName) && !passed_over) {
                if (!append_fitting(path, level.length, L"\\") || !append_fitting(path, level.length + 1, found.cFileName)) {
                    complete = false;
                } else {
                    // A directory is entered, anything else deleted; what the
                    // listing says chooses how to open it, and an entry that
                    // it shows as a link is never entered (Wine shows a Unix
                    // link to a directory so, but its open follows the link).
                    bool listed_link = (found.dwFileAttributes & platform::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
                    bool listed_directory =
                        (found.dwFileAttributes & platform::FILE_ATTRIBUTE_DIRECTORY) != 0 && !listed_link;
                    // An entry listed as neither directory nor directory link
                    // goes by name first: DeleteFileW removes a link itself,
                    // never what it points at, and refuses a directory, and
                    // it costs less than an open, a disposition and a close.
                    bool unknown = known != nullptr && !listed_directory &&
                                   !holds_written_file(*known, listed_size(found), listed_write_time(found));
                    if ((found.dwFileAttributes & platform::FILE_ATTRIBUTE_DIRECTORY) == 0 && !unknown &&
                        platform::DeleteFileW(path) != 0) {
                        path[level.length] = 0;
                        have_entry = next_entry(level.listing);
                        continue;
                    }
                    // A file or link listed as such is opened as no directory
                    // next, which spares the query of what the handle names;
                    // anything that open refuses is opened and looked at in full.
                    platform::HANDLE entry = platform::INVALID_HANDLE_VALUE;
                    if (!listed_directory) entry = open_non_directory_without_following(path, walk_access);
                    bool known_no_directory = entry != platform::INVALID_HANDLE_VALUE;
                    if (!known_no_directory)
                        entry = open_without_following(path, listed_directory ? entered_access : walk_access);
                    platform::DWORD attributes =
                        entry == platform::INVALID_HANDLE_VALUE || known_no_directory ? 0 : attributes_of(entry);
                    if (entry == platform::INVALID_HANDLE_VALUE) {
                        if (!names_nothing(platform::GetLastError())) complete = false;
                    } else if (is_plain_directory(attributes) && (listed_link || depth + 1 >= walk_depth_limit)) {
                        // A link that the open followed, or too deep: it stays,
                        // and so does the directory holding it.
                        complete = false;
                        platform::CloseHandle(entry);
                    } else if (is_plain_directory(attributes)) {
                        std::size_t length = wide_length(path);
                        levels[depth + 1] = {entry, open_listing(path, length, &found), length, false};
                        ++depth;
                        folder.asked = false;
                        have_entry = levels[depth].listing != platform::INVALID_HANDLE_VALUE;
                        unlisted |= !have_entry;
                        continue;
                    } else {
                        const platform::FILE_NAME_INFO* checked =
                            known != nullptr && (listed_directory || unknown) ? &folder_name(folder, level.directory)
                                                                             : nullptr;
                        fate result = listed_directory ? delete_file_or_link(path, checked)
                                      : !unknown || opened_itself(entry, *checked, found.cFileName)
                                          ? mark_for_deletion(entry)
                                          : fate::kept;
                        if (result == fate::pending) complete = false;
                        if (result == fate::kept) level.keeps = true;
                        platform::CloseHandle(entry);
                    }
                }
                path[level.length] = 0;
            }
            have_entry = next_entry(level.listing);
            continue;
        }
        // This level is listed to its end: it should be empty now. The made
        // directory's hold goes last, just before the folder itself.
        if (level.listing != platform::INVALID_HANDLE_VALUE) platform::FindClose(level.listing);
        if (depth == 0 && complete && !unlisted && !level.keeps && bounds.last_file != nullptr &&
            *bounds.last_file != nullptr) {
            if (mark_for_deletion(*bounds.last_file) != fate::gone) complete = false;
            platform::CloseHandle(*bounds.last_file);
            *bounds.last_file = nullptr;
        }
        if (depth == 0) release_made_directory_hold(made);
        // A directory that keeps something stays with it: another attempt
        // would find it as it is.
        if (!delete_entered_directory(level.directory) && !level.keeps) complete = false;
        // The handle is the folder checked at the start, wherever it is now.
        if (depth == 0 && !complete) renew_released_creation_time(made, level.directory);
        platform::CloseHandle(level.directory);
        if (depth == 0) return complete;
        if (level.keeps) levels[depth - 1].keeps = true;
        --depth;
        folder.asked = false;
        path[levels[depth].length] = 0;
        have_entry = next_entry(levels[depth].listing);
    }
}

// Removes the made directory at path if it is empty; one that holds
// anything, another's or not, stays. True unless it could not be opened or
// removed for a reason that may pass.
bool remove_if_empty(const wchar_t* path, const made_directory& made) {
    platform::HANDLE opened = open_without_following(path, entered_access);
    if (opened == platform::INVALID_HANDLE_VALUE) return names_nothing(platform::GetLastError());
    bool settled = !is_recorded_directory(opened, made);
    if (!settled) {
        release_made_directory_hold(made);
        settled = delete_entered_directory(opened) || platform::GetLastError() == platform::ERROR_DIR_NOT_EMPTY;
    }
    platform::CloseHandle(opened);
    return settled;
}

// True when path is inside directory, or is directory itself.
bool lies_within(const wchar_t* path, const wchar_t* directory) {
    return std::wcscmp(path, directory) == 0 || lies_below(path, directory);
}

// Whether the file at path lies in a directory that the run made. A folder
// that existed before the run lies in none that the run made, so the file's
// own folder decides. previous (a buffer of entry_path_capacity) and
// previous_made carry the answer for the entry before, whose folder the
// next entries mostly share.
bool lies_in_made_directory(const wchar_t* path, wchar_t* previous, bool& previous_made) {
    std::size_t length = wide_length(path);
    while (length > 0 && path[length - 1] != L'\\') --length;
    if (length == 0) return false;
    --length;
    if (std::wcsncmp(path, previous, length) == 0 && previous[length] == 0) return previous_made;
    for (std::size_t i = 0; i < length; ++i) previous[i] = path[i];
    previous[length] = 0;
    previous_made = is_made_directory(previous);
    return previous_made;
}

// The files of the payload's entries that were written into folders that
// existed before the run, walked again from the first entry; these entries
// have been read and checked by the unpacking already. A file in a folder
// the run made goes with that folder's walk, which checks the folder's
// identity first: deleted by its path, it would go through a link put in
// place of the folder, into the user's files.
// Under Wine (check_links), each is opened first, and one that opens as
// anything but itself, a Unix link put in its place, stays.
bool delete_written_files(bool check_links) {
    std::uint64_t written = written_entry_count();
    // A count above zero was raised after first_payload_entry was set.
    if (written == 0) return true;
    bool complete = true;
    wchar_t plain[entry_path_capacity];
    wchar_t previous_directory[entry_path_capacity];
    previous_directory[0] = 0;
    bool previous_made = false;
    wchar_t system_path[system_path_capacity];
    // The name of the folder of the entry before, and that folder's path.
    wchar_t named_folder[system_path_capacity];
    named_folder[0] = 0;
    folder_name_cache folder;
    walk_entry_paths(first_payload_entry(), target_directory(), plain, entry_path_capacity,
                     [&](std::uint64_t index, const entry_fields&, bool fits) {
                         // Nothing past the written ones is the run's.
                         if (index >= written) return false;
                         // A cut name would be another file's: such an entry was never written.
                         if (!fits || lies_in_made_directory(plain, previous_directory, previous_made)) return true;
                         if (!form_system_path(system_path, plain)) {
                             complete = false;
                             return true;
                         }
                         const platform::FILE_NAME_INFO* checked =
                             check_links ? &name_of_folder_of(system_path, named_folder, folder) : nullptr;
                         if (delete_file_or_link(system_path, checked) == fate::pending) complete = false;
                         return true;
                     });
    return complete;
}

// The record of a directory that the run did not make, as information shows
// it, held by hold (or by nothing) until the walk deletes it.
made_directory found_directory(const wchar_t* path, const platform::BY_HANDLE_FILE_INFORMATION& information,
                               platform::HANDLE hold) {
    return {path,
            true,
            information.dwVolumeSerialNumber,
            information.nFileIndexHigh,
            information.nFileIndexLow,
            {hold},
            {(static_cast<std::uint64_t>(information.ftCreationTime.dwHighDateTime) << 32) |
             information.ftCreationTime.dwLowDateTime},
            nullptr};
}

// Each record up to count, in the order the directories were made.
template <typename Visit>
void for_each_made(std::size_t count, Visit visit) {
    const made_directory* record = first_made_directory_record();
    for (std::size_t i = 0; i < count && record != nullptr; ++i, record = record->next) visit(i, *record);
}

}  // namespace

std::uint64_t created_record_extent() {
    return written_entry_count() + made_directory_count();
}

bool delete_what_the_run_created() {
    bool complete = true;
    bool check_links = file_links_look_like_files();
    written_file_set known = check_links ? collect_written_files() : written_file_set{nullptr, 0};
    wchar_t system_path[system_path_capacity];
    std::size_t count = made_directory_count();
    bool target_made = false;
    for_each_made(count, [&](std::size_t, const made_directory& made) {
        if (std::wcscmp(made.path, target_directory()) == 0) target_made = true;
    });
    // Inside a directory the run made, every written file goes with the tree.
    if (!target_made) complete = delete_written_files(check_links);
    // The made directories within the target, each with everything in it,
    // unless it lies inside one already handled.
    const wchar_t* outermost = nullptr;
    for_each_made(count, [&](std::size_t, const made_directory& made) {
        if (!lies_within(made.path, target_directory())) return;
        if (outermost != nullptr && lies_within(made.path, outermost)) return;
        outermost = made.path;
        if (!form_system_path(system_path, made.path) ||
            !delete_directory_tree(system_path, made, check_links ? &known : nullptr))
            complete = false;
    });
    release_written_files(known);
    // The made directories above the target, deepest first, when empty.
    for (std::size_t remaining = count; remaining > 0; --remaining) {
        for_each_made(remaining, [&](std::size_t i, const made_directory& made) {
            if (i + 1 != remaining || !lies_below(target_directory(), made.path)) return;
            if (!form_system_path(system_path, made.path) || !remove_if_empty(system_path, made)) complete = false;
        });
    }
    return complete;
}

bool delete_file_as_itself(const wchar_t* path) {
    wchar_t system_path[system_path_capacity];
    if (!form_system_path(system_path, path)) return false;
    wchar_t named_folder[system_path_capacity];
    named_folder[0] = 0;
    folder_name_cache folder;
    const platform::FILE_NAME_INFO* checked =
        file_links_look_like_files() ? &name_of_folder_of(system_path, named_folder, folder) : nullptr;
    return delete_file_or_link(system_path, checked) == fate::gone;
}

bool delete_listed_directory(const wchar_t* path, platform::DWORD listed_attributes) {
    wchar_t system_path[system_path_capacity];
    if (!form_system_path(system_path, path)) return false;
    platform::HANDLE opened = open_without_following(system_path, entered_access);
    if (opened == platform::INVALID_HANDLE_VALUE) return names_nothing(platform::GetLastError());
    platform::BY_HANDLE_FILE_INFORMATION information{};
    if (platform::GetFileInformationByHandle(opened, &information) == 0) {
        platform::CloseHandle(opened);
        return false;
    }
    platform::DWORD attributes = information.dwFileAttributes;
    if (!is_plain_directory(attributes)) {
        // A link (or a file) in the directory's place goes as itself.
        bool deleted = false;
        if ((attributes & platform::FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            platform::HANDLE link = platform::ReOpenFile(
                opened, walk_access, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE | platform::FILE_SHARE_DELETE,
                platform::FILE_FLAG_OPEN_REPARSE_POINT | platform::FILE_FLAG_BACKUP_SEMANTICS);
            deleted = link != platform::INVALID_HANDLE_VALUE && mark_for_deletion(link) == fate::gone;
            if (link != platform::INVALID_HANDLE_VALUE) platform::CloseHandle(link);
        }
        platform::CloseHandle(opened);
        return deleted;
    }
    platform::CloseHandle(opened);
    // A link that the open followed (Wine's way with a Unix link to a directory).
    if ((listed_attributes & platform::FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
    made_directory found = found_directory(path, information, nullptr);
    // None of its files is known to be this run's.
    written_file_set none{nullptr, 0};
    return delete_directory_tree(system_path, found, file_links_look_like_files() ? &none : nullptr);
}

bool delete_held_directory(const wchar_t* path, platform::HANDLE held, platform::HANDLE last_file,
                           const wchar_t* last_name, bool (*keep_going)(), void (*restore_last_file)(const wchar_t*)) {
    wchar_t system_path[system_path_capacity];
    platform::BY_HANDLE_FILE_INFORMATION information{};
    bool deleted = false;
    if (form_system_path(system_path, path) && platform::GetFileInformationByHandle(held, &information) != 0 &&
        is_plain_directory(information.dwFileAttributes)) {
        made_directory found = found_directory(path, information, held);
        held = nullptr;
        // None of its files is known to be this run's.
        written_file_set none{nullptr, 0};
        delete_directory_tree(system_path, found, file_links_look_like_files() ? &none : nullptr,
                              {&last_file, last_name, keep_going});
        release_made_directory_hold(found);
        deleted = platform::GetFileAttributesW(system_path) == platform::INVALID_FILE_ATTRIBUTES &&
                  names_nothing(platform::GetLastError());
        // The last file went but its directory stayed (something opened it
        // meanwhile): the same directory, held again, gets it back.
        if (!deleted && last_file == nullptr) {
            platform::HANDLE again = open_without_following(system_path, entered_access,
                                                            platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
            platform::BY_HANDLE_FILE_INFORMATION now{};
            if (again != platform::INVALID_HANDLE_VALUE) {
                if (platform::GetFileInformationByHandle(again, &now) != 0 && is_plain_directory(now.dwFileAttributes) &&
                    now.dwVolumeSerialNumber == information.dwVolumeSerialNumber &&
                    now.nFileIndexHigh == information.nFileIndexHigh && now.nFileIndexLow == information.nFileIndexLow)
                    restore_last_file(path);
                platform::CloseHandle(again);
            }
        }
    }
    if (held != nullptr) platform::CloseHandle(held);
    if (last_file != nullptr) platform::CloseHandle(last_file);
    return deleted;
}
