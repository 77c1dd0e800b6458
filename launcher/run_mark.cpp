// The run mark: its bytes, its making and holding, the look that takes it,
// and the questions that tell whether its folder's owner or a process that
// the application left still runs.
#include "launcher/run_mark.h"

#include "diagnostics/bounded_text.h"
#include "launcher/launcher_testing.h"
#include "paths/system_paths.h"

#include <atomic>
#include <cstring>
#include <cwchar>

namespace {

constexpr char mark_magic[8] = {'Z', 'B', 'K', 'M', 'A', 'R', 'K', '1'};

// Room for the mark's path and for a module's path below a folder.
constexpr std::size_t mark_path_capacity = 4096;

std::atomic<platform::HANDLE> held_mark{nullptr};

bool form_mark_path(wchar_t* path, const wchar_t* folder) {
    std::size_t folder_length = wide_length(folder);
    std::size_t name_length = sizeof run_mark_name / sizeof(wchar_t) - 1;
    if (folder_length + 1 + name_length + 1 > mark_path_capacity) return false;
    copy_wide(path, mark_path_capacity, folder);
    append_wide(path, mark_path_capacity, L"\\");
    append_wide(path, mark_path_capacity, run_mark_name);
    return true;
}

void put_number(unsigned char* at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint64_t number_at(const unsigned char* at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    return value;
}

}  // namespace

void encode_run_mark(const run_mark_record& record, unsigned char* bytes) {
    for (std::size_t i = 0; i < sizeof mark_magic; ++i) bytes[i] = static_cast<unsigned char>(mark_magic[i]);
    put_number(bytes + 8, static_cast<std::uint32_t>(record.kind), 4);
    put_number(bytes + 12, record.owner_process_id, 4);
    put_number(bytes + 16, record.owner_creation_time, 8);
    bool ended = false;
    for (std::size_t i = 0; i < payload_identity_length; ++i) {
        if (record.payload_identity[i] == 0) ended = true;
        put_number(bytes + 24 + 2 * i, ended ? 0 : static_cast<std::uint16_t>(record.payload_identity[i]), 2);
    }
}

namespace {

// False for bytes that are no mark of this format.
bool decode_record(const unsigned char* bytes, run_mark_record* record) {
    for (std::size_t i = 0; i < sizeof mark_magic; ++i)
        if (bytes[i] != static_cast<unsigned char>(mark_magic[i])) return false;
    record->kind = static_cast<run_folder_kind>(number_at(bytes + 8, 4));
    record->owner_process_id = static_cast<platform::DWORD>(number_at(bytes + 12, 4));
    record->owner_creation_time = number_at(bytes + 16, 8);
    for (std::size_t i = 0; i < payload_identity_length; ++i)
        record->payload_identity[i] = static_cast<wchar_t>(number_at(bytes + 24 + 2 * i, 2));
    record->payload_identity[payload_identity_length] = 0;
    return true;
}

// The creation time of the process behind the handle; 0 when it cannot be had.
std::uint64_t creation_time_of(platform::HANDLE process) {
    platform::FILETIME created{}, ended{}, kernel{}, user{};
    if (platform::GetProcessTimes(process, &created, &ended, &kernel, &user) == 0) return 0;
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// Room for the ids of the processes that run, and for the modules of one.
constexpr platform::DWORD process_list_capacity = 4096;
constexpr platform::DWORD module_list_capacity = 1024;
platform::DWORD running_processes[process_list_capacity];
platform::HMODULE process_modules[module_list_capacity];

}  // namespace

bool lies_in_folder(const wchar_t* path, const wchar_t* folder) {
    std::size_t length = wide_length(folder);
    if (length >= mark_path_capacity || wide_length(path) <= length || path[length] != L'\\') return false;
    wchar_t start[mark_path_capacity];
    copy_wide(start, mark_path_capacity, path);
    start[length] = 0;
    return platform::_wcsicmp(start, folder) == 0;
}

bool own_run_mark_record(run_folder_kind kind, run_mark_record* record) {
    platform::DWORD own = platform::GetCurrentProcessId();
    platform::HANDLE process = platform::OpenProcess(platform::PROCESS_QUERY_LIMITED_INFORMATION, platform::FALSE, own);
    if (process == nullptr) return false;
    std::uint64_t created = creation_time_of(process);
    platform::CloseHandle(process);
    if (created == 0) return false;
    record->kind = kind;
    record->owner_process_id = own;
    record->owner_creation_time = created;
    copy_wide(record->payload_identity, payload_identity_capacity, payload_identity_setting());
    return true;
}

platform::HANDLE create_run_mark(const wchar_t* folder, const run_mark_record& record) {
    wchar_t path[mark_path_capacity];
    if (!form_mark_path(path, folder)) return platform::INVALID_HANDLE_VALUE;
    platform::HANDLE mark = create_file_at(path, platform::GENERIC_WRITE | platform::DELETE, platform::FILE_SHARE_READ,
                                           platform::CREATE_NEW, platform::FILE_ATTRIBUTE_NORMAL);
    if (mark == platform::INVALID_HANDLE_VALUE) return mark;
    unsigned char bytes[run_mark_size];
    encode_run_mark(record, bytes);
    platform::DWORD written = 0;
    if (platform::WriteFile(mark, bytes, run_mark_size, &written, nullptr) == 0 || written != run_mark_size) {
        // Made new by this handle, so it is this run's to delete.
        platform::FILE_DISPOSITION_INFO disposition{1};
        platform::SetFileInformationByHandle(mark, platform::FileDispositionInfo, &disposition, sizeof disposition);
        platform::CloseHandle(mark);
        return platform::INVALID_HANDLE_VALUE;
    }
    // Held for reading alone, so that the child's hold may share with it
    // nothing but reading. Between the two opens it is unheld; its owner
    // lives then, so no sweep takes it.
    platform::CloseHandle(mark);
    return open_run_mark(folder);
}

platform::HANDLE open_run_mark(const wchar_t* folder) {
    wchar_t path[mark_path_capacity];
    if (!form_mark_path(path, folder)) return platform::INVALID_HANDLE_VALUE;
    return create_file_at(path, platform::GENERIC_READ, platform::FILE_SHARE_READ, platform::OPEN_EXISTING,
                          platform::FILE_FLAG_OPEN_REPARSE_POINT);
}

void hold_run_mark(const wchar_t* folder, run_folder_kind kind) {
    run_mark_record record{};
    if (!own_run_mark_record(kind, &record)) return;
    platform::HANDLE mark = create_run_mark(folder, record);
    if (mark != platform::INVALID_HANDLE_VALUE) held_mark.store(mark);
}

void hold_parents_run_mark(const wchar_t* folder) {
    platform::HANDLE mark = open_run_mark(folder);
    if (mark != platform::INVALID_HANDLE_VALUE) held_mark.store(mark);
}

void release_run_mark() {
    platform::HANDLE mark = held_mark.exchange(nullptr);
    if (mark != nullptr) platform::CloseHandle(mark);
}

run_mark_look take_run_mark(const wchar_t* folder, run_mark_record* record, platform::HANDLE* mark) {
    wchar_t path[mark_path_capacity];
    if (!form_mark_path(path, folder)) return run_mark_look::missing;
    platform::HANDLE opened = create_file_at(path, platform::GENERIC_READ | platform::DELETE, 0,
                                             platform::OPEN_EXISTING, platform::FILE_FLAG_OPEN_REPARSE_POINT);
    if (opened == platform::INVALID_HANDLE_VALUE)
        return platform::GetLastError() == platform::ERROR_SHARING_VIOLATION ? run_mark_look::held
                                                                             : run_mark_look::missing;
    platform::FILE_ATTRIBUTE_TAG_INFO information{};
    if (platform::GetFileInformationByHandleEx(opened, platform::FileAttributeTagInfo, &information,
                                               sizeof information) == 0 ||
        (information.FileAttributes & (platform::FILE_ATTRIBUTE_DIRECTORY | platform::FILE_ATTRIBUTE_REPARSE_POINT)) !=
            0) {
        platform::CloseHandle(opened);
        return run_mark_look::missing;
    }
    // A byte more than a mark has tells a longer file from a mark.
    unsigned char bytes[run_mark_size + 1];
    platform::DWORD read = 0;
    if (platform::ReadFile(opened, bytes, sizeof bytes, &read, nullptr) == 0 || read != run_mark_size ||
        !decode_record(bytes, record)) {
        platform::CloseHandle(opened);
        return run_mark_look::foreign;
    }
    *mark = opened;
    return run_mark_look::taken;
}

bool run_mark_owner_lives(const run_mark_record& record) {
    platform::HANDLE process = platform::OpenProcess(
        platform::PROCESS_QUERY_LIMITED_INFORMATION | platform::SYNCHRONIZE, platform::FALSE, record.owner_process_id);
    // Only an id that names no process says that none runs.
    if (process == nullptr) return platform::GetLastError() != platform::ERROR_INVALID_PARAMETER;
    std::uint64_t created = creation_time_of(process);
    bool lives = created == 0 || (created == record.owner_creation_time &&
                                  platform::WaitForSingleObject(process, 0) != platform::WAIT_OBJECT_0);
    platform::CloseHandle(process);
    return lives;
}

bool visit_module_paths(void (*visit)(const wchar_t* path, void* context), void* context, bool (*keep_going)()) {
    platform::DWORD bytes = 0;
    if (platform::K32EnumProcesses(running_processes, sizeof running_processes, &bytes) == 0 ||
        bytes >= sizeof running_processes)
        return false;
    platform::DWORD own = platform::GetCurrentProcessId();
    for (platform::DWORD i = 0; i < bytes / sizeof(platform::DWORD); ++i) {
        if (running_processes[i] == own) continue;
        if (keep_going != nullptr && !keep_going()) return false;
        platform::HANDLE process = platform::OpenProcess(
            platform::PROCESS_QUERY_INFORMATION | platform::PROCESS_VM_READ, platform::FALSE, running_processes[i]);
        if (process == nullptr) continue;
        platform::DWORD needed = 0;
        bool listed = platform::K32EnumProcessModules(process, process_modules, sizeof process_modules, &needed) != 0;
        if (listed && needed > sizeof process_modules) visit(nullptr, context);
        for (platform::DWORD m = 0; listed && needed <= sizeof process_modules && m < needed / sizeof(platform::HMODULE);
             ++m) {
            wchar_t path[mark_path_capacity];
            platform::DWORD length =
                platform::K32GetModuleFileNameExW(process, process_modules[m], path, mark_path_capacity);
            if (length > 0 && length < mark_path_capacity) visit(path, context);
        }
        platform::CloseHandle(process);
    }
    return true;
}

bool process_runs_from(const wchar_t* folder) {
    struct look {
        const wchar_t* folder;
        bool found;
    } state{folder, false};
    auto visit = [](const wchar_t* path, void* context) {
        look& l = *static_cast<look*>(context);
        if (path == nullptr || lies_in_folder(path, l.folder)) l.found = true;
    };
    return !visit_module_paths(visit, &state, nullptr) || state.found;
}

void reset_run_mark() {
    held_mark.store(nullptr);
    std::memset(running_processes, 0, sizeof running_processes);
    std::memset(process_modules, 0, sizeof process_modules);
}
