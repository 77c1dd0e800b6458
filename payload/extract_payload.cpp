// The parent's unpacking: one directory step, one file and one write per
// started chunk for each entry, read in place from the payload.
#include "payload/extract_payload.h"

#include "diagnostics/bounded_text.h"
#include "diagnostics/diagnostics.h"
#include "paths/directory_creation.h"
#include "paths/made_directories.h"
#include "payload/payload_reader.h"
#include "payload/payload_testing.h"
#include "platform/platform.h"

#include <cstring>
#include <cwchar>

wchar_t entry_path[entry_path_capacity];
wchar_t application_module_path[application_module_path_capacity];
const unsigned char* first_payload_entry = nullptr;
std::atomic<std::uint64_t> written_entry_count{0};

namespace {

// Each chunk of an entry's data passes through here on its way to the file.
unsigned char unpack_buffer[unpack_chunk_size];

// The directory of the entry before, once it was taken to exist. Payload
// entries come grouped by directory, so most entries find theirs here and
// skip the cache's scan, which would answer the same without a platform call.
wchar_t directory_of_previous_entry[directory_path_capacity];
// Whether that directory is one this run made.
bool previous_directory_is_own = false;

// Makes sure the file's directory exists; true when it is one this run made,
// where nothing can be replaced that is not the run's own.
bool make_sure_directory_exists(const wchar_t* file_path) {
    wchar_t directory[directory_path_capacity];
    copy_wide(directory, directory_path_capacity, file_path);
    if (!cut_at_last_backslash(directory)) return false;
    if (std::wcscmp(directory, directory_of_previous_entry) == 0) return previous_directory_is_own;
    bool exists = ensure_directory(directory);
    if (!exists) {
        create_directory_chain(directory);
        exists = ensure_directory(directory);
    }
    copy_wide(directory_of_previous_entry, directory_path_capacity, exists ? directory : L"");
    previous_directory_is_own = exists && is_made_directory(directory);
    return previous_directory_is_own;
}

void write_entry_data(platform::HANDLE file, std::uint64_t size, const unpack_stop_points& stops) {
    while (size > 0) {
        platform::DWORD chunk = static_cast<platform::DWORD>(size < unpack_chunk_size ? size : unpack_chunk_size);
        std::memcpy(unpack_buffer, read_entry_data(chunk), chunk);
        platform::DWORD written = 0;
        stops.reach(file);
        if (platform::WriteFile(file, unpack_buffer, chunk, &written, nullptr) == 0) {
            platform::DWORD error = platform::GetLastError();
            stops.before_report(file);
            report_system_error("Error, couldn't unpack file to target path.", error);
            platform::exit(failure_exit_status);
        }
        size -= chunk;
    }
}

}  // namespace

void build_entry_path(const wchar_t* target_directory) {
    copy_wide(entry_path, entry_path_capacity, target_directory);
    append_wide(entry_path, entry_path_capacity, L"\\");
    append_wide(entry_path, entry_path_capacity, entry_name);
}

void name_application_module(const wchar_t* target_directory) {
    build_entry_path(target_directory);
    copy_wide(application_module_path, application_module_path_capacity, entry_path);
}

void unpack_payload(const wchar_t* target_directory, const unpack_stop_points& stops) {
    first_payload_entry = payload_cursor;
    directory_of_previous_entry[0] = 0;
    previous_directory_is_own = false;
    while (!read_entry_name()) {
        build_entry_path(target_directory);
        if (application_module_path[0] == 0)
            copy_wide(application_module_path, application_module_path_capacity, entry_path);
        std::uint64_t size = read_entry_size();
        // Data that runs past the resource belongs to a damaged payload.
        if (size > static_cast<std::uint64_t>(payload_end - payload_cursor)) fatal_stop();
        stops.reach(nullptr);
        // In a folder the run did not make, a file that is there is another's.
        platform::DWORD disposition =
            make_sure_directory_exists(entry_path) ? platform::CREATE_ALWAYS : platform::CREATE_NEW;
        stops.reach(nullptr);
        platform::HANDLE file = platform::CreateFileW(entry_path, platform::GENERIC_WRITE, platform::FILE_SHARE_WRITE,
                                                      nullptr, disposition, 0, nullptr);
        if (file == platform::INVALID_HANDLE_VALUE) {
            bool exists = platform::GetLastError() == platform::ERROR_FILE_EXISTS;
            stops.before_report(nullptr);
            if (exists)
                platform::fprintf_stderr("Error, file '%ls' exists already and is not the run's to replace.\n",
                                         entry_path);
            else
                platform::fprintf_stderr("Error, failed to open '%ls' for writing.\n", entry_path);
            platform::exit(failure_exit_status);
        }
        written_entry_count.fetch_add(1, std::memory_order_release);
        write_entry_data(file, size, stops);
        platform::CloseHandle(file);
    }
}

void reset_extract_payload() {
    entry_path[0] = 0;
    application_module_path[0] = 0;
    std::memset(unpack_buffer, 0, sizeof unpack_buffer);
    first_payload_entry = nullptr;
    written_entry_count = 0;
}
