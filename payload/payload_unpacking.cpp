// The parent's unpacking: one directory step, one file and one write per
// started chunk for each entry, read in place from the payload; entries of
// the compressed form are decoded chunk by chunk on the way, on threads of
// their own when there are processors for them, and checked against their
// size and checksum.
#include "payload/payload_unpacking.h"

#include "diagnostics/bounded_text.h"
#include "diagnostics/diagnostics.h"
#include "paths/directory_creation.h"
#include "paths/made_directories.h"
#include "paths/system_paths.h"
#include "payload/entry_decoder.h"
#include "payload/payload_reader.h"
#include "payload/payload_testing.h"
#include "payload/worker_threads.h"
#include "payload/written_file_records.h"
#include "platform/platform.h"

#include <chrono>
#include <cstring>
#include <cwchar>
#include <mutex>

namespace {

// The cleanup's view of what this run wrote (first_payload_entry,
// written_entry_count).
const unsigned char* first_entry_of_run = nullptr;
std::atomic<std::uint64_t> entries_written{0};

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

// The stop points of the unpacking under way, for its threads.
const unpack_stop_points* active_stops = nullptr;

[[noreturn]] void report_damaged_entry(platform::HANDLE file) {
    active_stops->before_report(file);
    fatal_line_error(damaged_payload_line);
}

}  // namespace

entry_outcome decode_into_file(platform::HANDLE file, payload_form form, const unsigned char* entry,
                               const unsigned char* data, const entry_fields& fields, entry_decoder& decoder,
                               unsigned char* buffer,
                               bool (*stop_point)(platform::HANDLE), const std::atomic<bool>* abandon,
                               platform::DWORD& write_error) {
    std::uint32_t checksum = 0;
    std::uint64_t produced = 0;
    bool deflated = is_deflated(fields);
    if (deflated && !start_entry_decoding(decoder, data, fields.stored_size)) fatal_stop();
    for (bool last = fields.size == 0 && !deflated; !last;) {
        std::size_t count = 0;
        if (deflated) {
            decode_result result = decode_entry_chunk(decoder, buffer, unpack_chunk_size, count);
            if (result == decode_result::damaged || count > fields.size - produced) return entry_outcome::damaged;
            last = result == decode_result::end;
        } else {
            std::uint64_t left = fields.size - produced;
            count = static_cast<std::size_t>(left < unpack_chunk_size ? left : unpack_chunk_size);
            std::memcpy(buffer, data + produced, count);
            last = count == left;
        }
        produced += count;
        // The stored form carries no checksum: its bytes are not summed.
        if (form == payload_form::compressed) checksum = continue_checksum(checksum, buffer, count);
        if (count == 0) continue;
        if (abandon != nullptr && abandon->load(std::memory_order_relaxed)) return entry_outcome::abandoned;
        if (!stop_point(file)) return entry_outcome::stopped;
        platform::DWORD written = 0;
        if (platform::WriteFile(file, buffer, static_cast<platform::DWORD>(count), &written, nullptr) == 0) {
            write_error = platform::GetLastError();
            return entry_outcome::write_failed;
        }
    }
    if (produced != fields.size) return entry_outcome::damaged;
    // The sum goes on over the name and the sizes, so that a changed one is damage too.
    if (form == payload_form::compressed &&
        continue_checksum(checksum, entry, checksummed_header_size(entry, data)) != fields.checksum)
        return entry_outcome::damaged;
    return entry_outcome::written;
}

namespace {

// Ends the process for a failed entry, after the run's files are deleted.
[[noreturn]] void report_failed_entry(platform::HANDLE file, entry_outcome outcome, platform::DWORD write_error) {
    if (outcome == entry_outcome::write_failed) {
        active_stops->before_report(file);
        report_system_error("Error, couldn't unpack file to target path.", write_error);
        platform::exit(failure_exit_status);
    }
    report_damaged_entry(file);
}

// The main thread's decoder, for unpacking on one thread.
entry_decoder decoder;

// The main thread's stop point: parks for good on a stop.
bool reach_main_stop_point(platform::HANDLE file) {
    active_stops->reach(file);
    return true;
}

// ---- Unpacking threads ----------------------------------------------------------------
// With more than one processor, entries of the compressed form are decoded
// and written by threads of their own: the main thread makes each entry's
// directory and file in payload order (so the files this run created are
// still the payload's first ones, as the deletion relies on) and hands the
// open file over through a slot for one; a thread takes it, writes it whole
// and closes it. A failure is reported by the main thread, once every file is
// closed. Every handed file is counted with the stop handshake, so a stop
// waits for them to be closed.

// Each thread has a decoder and a chunk buffer of its own (96 KiB) besides
// what every worker costs (payload/worker_threads.h).
//
// An unpacking thread's stack: its deepest call is inflate's, a few KiB;
// the executable's default (reserved whole, and committed whole by Wine)
// would add megabytes of private memory per thread.
constexpr std::size_t unpack_thread_stack_size = 256 << 10;

// How long a waiting thread sleeps between looks at a stop request.
constexpr auto unpack_wait_step = std::chrono::milliseconds(10);

struct unpack_job {
    platform::HANDLE file;
    const unsigned char* entry;  // its first byte, its name's
    const unsigned char* data;
    entry_fields fields;
    std::uint64_t index;  // the entry's, counted from the first
};

struct unpack_thread_state {
    entry_decoder decoder;
    unsigned char buffer[unpack_chunk_size];
};
unpack_thread_state unpack_threads[max_worker_threads];

// Guarded by the pool's lock (worker_lock), with the five below.
unpack_job pending_job;
bool job_pending = false;
int jobs_running = 0;
bool jobs_over = false;                           // no job will come any more
entry_outcome first_failure = entry_outcome::written;
platform::DWORD failed_write_error = 0;
std::atomic<bool> job_failed{false};              // first_failure is set: the others stop early

// Closes the file waiting in the slot, if any; under worker_lock.
void close_pending_file() {
    if (!job_pending) return;
    job_pending = false;
    platform::CloseHandle(pending_job.file);
    active_stops->end_handed_file();
}

// An unpacking thread's point before each write: false on a stop, with its
// file and the file waiting in the slot (no thread may take it any more)
// closed and counted closed; the thread then ends.
bool reach_unpack_thread_stop_point(platform::HANDLE open_file) {
    if (!active_stops->stop_requested()) return true;
    {
        std::lock_guard<std::mutex> guard(worker_lock());
        close_pending_file();
    }
    return active_stops->reach_handed(open_file);
}

// An unpacking thread: takes handed files until none will come. On a stop
// it closes the file it took or finds waiting and ends (it holds nothing the
// stop must wait for); a file is put in the slot only while no stop has been
// asked for, so none is left there.
void run_unpack_thread(const worker_start& start, void*) {
    unpack_thread_state& state = unpack_threads[start.index];
    for (;;) {
        unpack_job job;
        {
            std::unique_lock<std::mutex> guard(worker_lock());
            // A thread left over from an earlier, stopped unpacking (the
            // tests run many in one process) takes nothing of a later one.
            if (!is_current_batch(start.batch)) return;
            while (!job_pending && !jobs_over) {
                if (active_stops->stop_requested()) return;
                worker_changed().wait_for(guard, unpack_wait_step);
                if (!is_current_batch(start.batch)) return;
            }
            if (!job_pending) return;
            job = pending_job;
            job_pending = false;
            ++jobs_running;
            worker_changed().notify_all();
        }
        platform::DWORD write_error = 0;
        entry_outcome outcome =
            decode_into_file(job.file, payload_form::compressed, job.entry, job.data, job.fields, state.decoder, state.buffer,
                             reach_unpack_thread_stop_point, &job_failed, write_error);
        if (outcome == entry_outcome::stopped) return;
        if (outcome == entry_outcome::written) record_written_file(job.index, job.file, job.fields.size);
        platform::CloseHandle(job.file);
        {
            std::lock_guard<std::mutex> guard(worker_lock());
            --jobs_running;
            if ((outcome == entry_outcome::write_failed || outcome == entry_outcome::damaged) &&
                first_failure == entry_outcome::written) {
                first_failure = outcome;
                failed_write_error = write_error;
                job_failed = true;
            }
            worker_changed().notify_all();
        }
        active_stops->end_handed_file();
    }
}

// Starts the unpacking threads for the processors there are; the count started.
platform::DWORD start_unpack_threads() {
    {
        std::lock_guard<std::mutex> guard(worker_lock());
        job_pending = false;
        jobs_running = 0;
        jobs_over = false;
        first_failure = entry_outcome::written;
        job_failed = false;
    }
    return start_workers(worker_threads_wanted(), run_unpack_thread, nullptr, unpack_thread_stack_size);
}

// Waits until pred holds for the unpacking state, parking the main thread
// if a stop comes first.
template <typename Predicate>
void wait_for_unpack_threads(Predicate pred) {
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(worker_lock());
            if (pred()) return;
            worker_changed().wait_for(guard, unpack_wait_step);
            if (pred()) return;
        }
        active_stops->reach(nullptr);
    }
}

// No more jobs: the waiting file is closed and the running ones are waited
// for, so that a failure's deletion and report come after every write; then
// the threads, which end as they find no job, are waited for to their end,
// so that the process never ends (or runs its exit) under one of them.
void settle_unpack_threads() {
    {
        std::lock_guard<std::mutex> guard(worker_lock());
        jobs_over = true;
        close_pending_file();
        worker_changed().notify_all();
    }
    wait_for_unpack_threads([] { return jobs_running == 0; });
    wait_for_workers();
}

// After a thread's failure: the threads settle and the failure is reported.
[[noreturn]] void report_failure_of_unpack_threads() {
    settle_unpack_threads();
    report_failed_entry(nullptr, first_failure, failed_write_error);
}

// Hands the open file of an entry (the index-th), which begins at entry, its
// data at data, to the threads.
void hand_to_unpack_threads(platform::HANDLE file, const unsigned char* entry, const unsigned char* data,
                            const entry_fields& fields, std::uint64_t index) {
    if (!active_stops->hand_over_file()) active_stops->reach(file);
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(worker_lock());
            if (job_failed) break;
            if (active_stops->stop_requested()) {
                guard.unlock();
                platform::CloseHandle(file);
                active_stops->end_handed_file();
                active_stops->reach(nullptr);
            }
            if (!job_pending) {
                pending_job = {file, entry, data, fields, index};
                job_pending = true;
                worker_changed().notify_all();
                return;
            }
            worker_changed().wait_for(guard, unpack_wait_step);
        }
    }
    platform::CloseHandle(file);
    active_stops->end_handed_file();
    report_failure_of_unpack_threads();
}

// After the last entry: returns once every handed file is written and closed.
void finish_unpack_threads() {
    {
        std::lock_guard<std::mutex> guard(worker_lock());
        jobs_over = true;
        worker_changed().notify_all();
    }
    wait_for_unpack_threads([] { return job_failed.load() || (!job_pending && jobs_running == 0); });
    if (job_failed) report_failure_of_unpack_threads();
    wait_for_workers();
}

}  // namespace

const unsigned char* first_payload_entry() { return first_entry_of_run; }

std::uint64_t written_entry_count() { return entries_written.load(std::memory_order_acquire); }

void build_entry_path(wchar_t* entry_path, const wchar_t* target_directory, const wchar_t* entry_name) {
    copy_wide(entry_path, entry_path_capacity, target_directory);
    append_wide(entry_path, entry_path_capacity, L"\\");
    append_wide(entry_path, entry_path_capacity, entry_name);
}

void name_application_module(entry_paths& paths, const wchar_t* target_directory, const payload_reader& reader) {
    build_entry_path(paths.entry_path, target_directory, reader.entry_name);
    copy_wide(paths.application_module_path, application_module_path_capacity, paths.entry_path);
}

void unpack_payload(payload_reader& reader, const wchar_t* target_directory, entry_paths& paths,
                    const unpack_stop_points& stops) {
    const unsigned char*& payload_cursor = reader.payload_cursor;
    wchar_t* entry_path = paths.entry_path;
    wchar_t* application_module_path = paths.application_module_path;
    first_entry_of_run = payload_cursor;
    directory_of_previous_entry[0] = 0;
    previous_directory_is_own = false;
    active_stops = &stops;
    bool compressed = accepted_payload_form() == payload_form::compressed;
    platform::DWORD threads = compressed ? start_unpack_threads() : 0;
    for (const unsigned char* entry = payload_cursor; !read_entry_name(reader); entry = payload_cursor) {
        build_entry_path(entry_path, target_directory, reader.entry_name);
        if (application_module_path[0] == 0)
            copy_wide(application_module_path, application_module_path_capacity, entry_path);
        entry_fields fields = read_entry_fields(reader);
        // Data that runs past the resource belongs to a damaged payload.
        if (fields.stored_size > static_cast<std::uint64_t>(payload_end() - payload_cursor)) fatal_stop();
        stops.reach(nullptr);
        // In a folder the run did not make, a file that is there is another's.
        platform::DWORD disposition =
            make_sure_directory_exists(entry_path) ? platform::CREATE_ALWAYS : platform::CREATE_NEW;
        stops.reach(nullptr);
        std::uint64_t index = entries_written.load(std::memory_order_relaxed);
        reserve_written_file_record(index);
        platform::HANDLE file = create_file_at(entry_path, platform::GENERIC_WRITE, platform::FILE_SHARE_WRITE,
                                               disposition, 0);
        if (file == platform::INVALID_HANDLE_VALUE) {
            bool exists = platform::GetLastError() == platform::ERROR_FILE_EXISTS;
            if (threads > 0) settle_unpack_threads();
            stops.before_report(nullptr);
            fatal_line_error(exists ? "Error, file '%ls' exists already and is not the run's to replace.\n"
                                    : open_for_writing_line,
                             entry_path);
        }
        entries_written.fetch_add(1, std::memory_order_release);
        const unsigned char* data = read_entry_data(reader, fields.stored_size);
        if (threads > 0) {
            hand_to_unpack_threads(file, entry, data, fields, index);
            continue;
        }
        platform::DWORD write_error = 0;
        entry_outcome outcome = decode_into_file(file, accepted_payload_form(), entry, data, fields, decoder,
                                                 unpack_buffer, reach_main_stop_point, nullptr, write_error);
        if (outcome != entry_outcome::written) report_failed_entry(file, outcome, write_error);
        record_written_file(index, file, fields.size);
        platform::CloseHandle(file);
    }
    if (threads > 0) finish_unpack_threads();
}

void set_written_entry_count_for_testing(std::uint64_t count) { entries_written = count; }

void reset_payload_unpacking() {
    std::memset(unpack_buffer, 0, sizeof unpack_buffer);
    first_entry_of_run = nullptr;
    entries_written = 0;
}
