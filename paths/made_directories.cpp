// The record of made directories as a list of heap nodes that only grows;
// the count is published after each node is complete, so the console
// handler's thread can read the list while the main thread adds to it.
#include "paths/made_directories.h"

#include "diagnostics/bounded_text.h"
#include "paths/paths_testing.h"

#include <atomic>
#include <cwchar>
#include <new>

namespace {

made_directory* first_record = nullptr;
made_directory* last_record = nullptr;
std::atomic<std::size_t> record_count{0};

}  // namespace

platform::HANDLE open_without_following(const wchar_t* path, platform::DWORD access, platform::DWORD share_mode) {
    return platform::CreateFileW(path, access, share_mode, nullptr, platform::OPEN_EXISTING,
                                 platform::FILE_FLAG_OPEN_REPARSE_POINT | platform::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

platform::HANDLE open_non_directory_without_following(const wchar_t* path, platform::DWORD access) {
    return platform::CreateFileW(path, access,
                                 platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE | platform::FILE_SHARE_DELETE,
                                 nullptr, platform::OPEN_EXISTING, platform::FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

namespace {

std::uint64_t creation_time_of(const platform::BY_HANDLE_FILE_INFORMATION& information) {
    return (static_cast<std::uint64_t>(information.ftCreationTime.dwHighDateTime) << 32) |
           information.ftCreationTime.dwLowDateTime;
}

}  // namespace

bool is_recorded_directory(platform::HANDLE opened, const made_directory& made) {
    platform::BY_HANDLE_FILE_INFORMATION information{};
    if (!made.identified || platform::GetFileInformationByHandle(opened, &information) == 0) return false;
    return (information.dwFileAttributes & platform::FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (information.dwFileAttributes & platform::FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
           information.dwVolumeSerialNumber == made.volume_serial && information.nFileIndexHigh == made.index_high &&
           information.nFileIndexLow == made.index_low &&
           (made.hold.load() != nullptr || creation_time_of(information) == made.released_creation_time.load());
}

void release_made_directory_hold(const made_directory& made) {
    made_directory& record = const_cast<made_directory&>(made);
    platform::HANDLE hold = record.hold.exchange(nullptr);
    if (hold == nullptr) return;
    platform::BY_HANDLE_FILE_INFORMATION information{};
    if (platform::GetFileInformationByHandle(hold, &information) != 0)
        record.released_creation_time.store(creation_time_of(information));
    platform::CloseHandle(hold);
}

void renew_released_creation_time(const made_directory& made, platform::HANDLE opened) {
    made_directory& record = const_cast<made_directory&>(made);
    if (record.hold.load() != nullptr) return;
    platform::BY_HANDLE_FILE_INFORMATION information{};
    if (platform::GetFileInformationByHandle(opened, &information) != 0)
        record.released_creation_time.store(creation_time_of(information));
}

void release_made_directory_holds() {
    std::size_t count = made_directory_count();
    const made_directory* record = first_made_directory_record();
    for (std::size_t i = 0; i < count && record != nullptr; ++i, record = record->next)
        release_made_directory_hold(*record);
}

void record_made_directory(const wchar_t* path, bool identify) {
    made_directory* record = static_cast<made_directory*>(platform::malloc(sizeof(made_directory)));
    wchar_t* copy = platform::_wcsdup(path);
    // Copies are kept until the process ends, as every other one is.
    if (record == nullptr || copy == nullptr) {
        platform::free(record);
        return;
    }
    new (record) made_directory{copy, false, 0, 0, 0, {nullptr}, {0}, nullptr};
    // Taken at once: a folder put in its place later has another identity.
    // The handle stays open as the folder's hold.
    wchar_t system_path[system_path_capacity];
    if (identify && form_system_path(system_path, path)) {
        platform::HANDLE opened = open_without_following(system_path, platform::FILE_READ_ATTRIBUTES,
                                                         platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
        if (opened != platform::INVALID_HANDLE_VALUE) {
            platform::BY_HANDLE_FILE_INFORMATION information{};
            if (platform::GetFileInformationByHandle(opened, &information) != 0 &&
                (information.dwFileAttributes & platform::FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                (information.dwFileAttributes & platform::FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                record->identified = true;
                record->volume_serial = information.dwVolumeSerialNumber;
                record->index_high = information.nFileIndexHigh;
                record->index_low = information.nFileIndexLow;
                record->hold.store(opened);
            } else {
                platform::CloseHandle(opened);
            }
        }
    }
    if (last_record == nullptr) first_record = record;
    else last_record->next = record;
    last_record = record;
    record_count.fetch_add(1, std::memory_order_release);
}

std::size_t made_directory_count() { return record_count.load(std::memory_order_acquire); }

const made_directory* first_made_directory_record() {
    return made_directory_count() == 0 ? nullptr : first_record;
}

bool is_made_directory(const wchar_t* path) {
    std::size_t count = made_directory_count();
    const made_directory* record = first_made_directory_record();
    for (std::size_t i = 0; i < count && record != nullptr; ++i, record = record->next)
        if (std::wcscmp(record->path, path) == 0) return true;
    return false;
}

void reset_made_directories() {
    // The nodes belong to the double's heap, which its reset has released.
    first_record = nullptr;
    last_record = nullptr;
    record_count.store(0);
}
