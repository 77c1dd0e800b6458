// The parent's unpacking: one directory step, one file and one write per
// started chunk for each entry, read in place from the payload; entries of
// the compressed form are decoded chunk by chunk on the way and checked
// against their size and checksum.
#include "payload/extract_payload.h"

#include "diagnostics/bounded_text.h"
#include "diagnostics/diagnostics.h"
#include "launcher/run_stop.h"
#include "paths/directory_creation.h"
#include "payload/entry_decoder.h"
#include "payload/payload_reader.h"
#include "platform/platform.h"

#include <cstring>
#include <cwchar>

wchar_t entry_path[entry_path_capacity];
wchar_t application_module_path[application_module_path_capacity];
unsigned char unpack_buffer[unpack_chunk_size];
const unsigned char* first_payload_entry = nullptr;
std::atomic<std::uint64_t> written_entry_count{0};

namespace {

// The directory of the entry before, once it was taken to exist. Payload
// entries come grouped by directory, so most entries find theirs here and
// skip the cache's scan, which would answer the same without a platform call.
wchar_t directory_of_previous_entry[directory_path_capacity];

void make_sure_directory_exists(const wchar_t* file_path) {
    wchar_t directory[directory_path_capacity];
    copy_wide(directory, directory_path_capacity, file_path);
    if (!cut_at_last_backslash(directory)) return;
    if (std::wcscmp(directory, directory_of_previous_entry) == 0) return;
    bool exists = ensure_directory(directory);
    if (!exists) {
        create_directory_chain(directory);
        exists = ensure_directory(directory);
    }
    copy_wide(directory_of_previous_entry, directory_path_capacity, exists ? directory : L"");
}

// Writes count bytes of unpack_buffer to file; a failed write ends the process.
void write_chunk(platform::HANDLE file, platform::DWORD count) {
    platform::DWORD written = 0;
    reach_stop_point(file);
    if (platform::WriteFile(file, unpack_buffer, count, &written, nullptr) == 0) {
        platform::DWORD error = platform::GetLastError();
        clean_up_before_report(file);
        report_system_error("Error, couldn't unpack file to target path.", error);
        platform::exit(failure_exit_status);
    }
}

void write_entry_data(platform::HANDLE file, std::uint64_t size) {
    while (size > 0) {
        platform::DWORD chunk = static_cast<platform::DWORD>(size < unpack_chunk_size ? size : unpack_chunk_size);
        std::memcpy(unpack_buffer, payload_cursor, chunk);
        payload_cursor += chunk;
        write_chunk(file, chunk);
        size -= chunk;
    }
}

[[noreturn]] void report_damaged_entry(platform::HANDLE file) {
    clean_up_before_report(file);
    platform::fprintf_stderr("Error, attached data is damaged.\n");
    platform::exit(failure_exit_status);
}

// The decoder of the compressed form's deflate streams, set up at its first use.
entry_decoder decoder;

// An entry of the compressed form, its data at payload_cursor: decoded (or
// copied, when stored as it is) chunk by chunk into the file, its size and
// checksum compared with its fields. Data that does not match ends the
// process with its line, after the run's files are deleted.
void write_checked_entry_data(platform::HANDLE file, const entry_fields& fields) {
    const unsigned char* data = payload_cursor;
    payload_cursor += fields.stored_size;
    std::uint32_t checksum = 0;
    std::uint64_t produced = 0;
    if (!is_deflated(fields)) {
        for (std::uint64_t left = fields.size; left > 0;) {
            platform::DWORD chunk = static_cast<platform::DWORD>(left < unpack_chunk_size ? left : unpack_chunk_size);
            std::memcpy(unpack_buffer, data, chunk);
            data += chunk;
            checksum = continue_checksum(checksum, unpack_buffer, chunk);
            write_chunk(file, chunk);
            left -= chunk;
        }
        produced = fields.size;
    } else {
        if (!start_entry_decoding(decoder, data, fields.stored_size)) fatal_stop();
        for (;;) {
            std::size_t count = 0;
            decode_result result = decode_entry_chunk(decoder, unpack_buffer, unpack_chunk_size, count);
            if (result == decode_result::damaged || count > fields.size - produced) report_damaged_entry(file);
            produced += count;
            checksum = continue_checksum(checksum, unpack_buffer, count);
            if (count > 0) write_chunk(file, static_cast<platform::DWORD>(count));
            if (result == decode_result::end) break;
        }
    }
    if (produced != fields.size || checksum != fields.checksum) report_damaged_entry(file);
}

}  // namespace

void build_entry_path(const wchar_t* target_directory) {
    copy_wide(entry_path, entry_path_capacity, target_directory);
    append_wide(entry_path, entry_path_capacity, L"\\");
    append_wide(entry_path, entry_path_capacity, entry_name);
}

void unpack_payload(const wchar_t* target_directory) {
    first_payload_entry = payload_cursor;
    directory_of_previous_entry[0] = 0;
    while (!read_entry_name()) {
        build_entry_path(target_directory);
        if (application_module_path[0] == 0)
            copy_wide(application_module_path, application_module_path_capacity, entry_path);
        entry_fields fields = read_entry_fields();
        // Data that runs past the resource belongs to a damaged payload.
        if (fields.stored_size > static_cast<std::uint64_t>(payload_end - payload_cursor)) fatal_stop();
        reach_stop_point();
        make_sure_directory_exists(entry_path);
        reach_stop_point();
        platform::HANDLE file = platform::CreateFileW(entry_path, platform::GENERIC_WRITE, platform::FILE_SHARE_WRITE,
                                                      nullptr, platform::CREATE_ALWAYS, 0, nullptr);
        if (file == platform::INVALID_HANDLE_VALUE) {
            clean_up_before_report(nullptr);
            platform::fprintf_stderr("Error, failed to open '%ls' for writing.\n", entry_path);
            platform::exit(failure_exit_status);
        }
        written_entry_count.fetch_add(1, std::memory_order_release);
        if (accepted_payload_form == payload_form::stored)
            write_entry_data(file, fields.size);
        else
            write_checked_entry_data(file, fields);
        platform::CloseHandle(file);
    }
}
