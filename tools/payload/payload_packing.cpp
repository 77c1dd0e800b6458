// Packing files into a payload, one chunk at a time.
#include "tools/payload/payload_packing.h"

#include "tools/payload/entry_compression.h"
#include "tools/payload/payload_writer.h"
#include "tools/system/interrupt_cleanup.h"
#include "tools/system/text_encoding.h"
#include "tools/system/tool_error.h"
#include "tools/system/tool_platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Large enough that the per-call cost vanishes, small enough to stay in the
// processor's cache between reading it and writing it.
constexpr std::size_t packing_chunk_size = 256 << 10;

// Compression threads beyond this bring nothing: the files' reading and the
// writing of the output take over.
constexpr unsigned max_compression_workers = 32;

// Called after writes to the output, so that packing stops at the chunk that failed instead of
// running through the remaining files.
void check_stream(const std::ostream& out) {
    if (!out) throw tool_error(std::string("cannot write the output: ") + std::strerror(errno));
}

// A source file, read front to back in chunks, checked against the size it
// was collected with.
class source_reader {
public:
    // shown_ is declared before in_ and left_ and so is ready for the error text. The size
    // collected earlier, not the file's present one, decides how much is read.
    explicit source_reader(const payload_file& file)
        : shown_(printable_text(path_utf8(file.source))), in_(file.source, std::ios::binary), left_(file.size) {
        if (!in_) throw tool_error("cannot open '" + shown_ + "': " + std::strerror(errno));
    }

    std::uint64_t left() const { return left_; }

    // The next chunk's size, read into chunk.
    std::size_t read(std::vector<char>& chunk) {
        // The last chunk may be shorter: with chunks of 256 KiB, a file of 600 KiB gives 256, 256
        // and 88. The caller must use the returned count, as the rest of chunk keeps older bytes.
        std::size_t count = left_ < chunk.size() ? static_cast<std::size_t>(left_) : chunk.size();
        in_.read(chunk.data(), static_cast<std::streamsize>(count));
        // A short read without bad() means that the file ended before its collected size.
        if (static_cast<std::size_t>(in_.gcount()) != count) {
            if (in_.bad()) throw tool_error("cannot read '" + shown_ + "': " + std::strerror(errno));
            throw tool_error("'" + shown_ + "' became shorter while it was packed");
        }
        left_ -= count;
        return count;
    }

    // After the last chunk.
    void check_end() {
        // Meaningful only once left() is 0: any byte still to be had lies beyond the collected
        // size.
        if (in_.peek() != std::char_traits<char>::eof()) throw tool_error("'" + shown_ + "' grew while it was packed");
    }

    const std::string& shown() const { return shown_; }

private:
    std::string shown_;
    std::ifstream in_;
    std::uint64_t left_;
};

// What the compression threads share: the next file to take, the progress,
// and the first failure, which stops the others at their next chunk.
struct compression_work {
    // Keeps references only, so the files, the result and the callback must outlive every thread
    // that uses this.
    compression_work(const std::vector<payload_file>& all_files, compressed_payload& into, const packing_progress& told)
        : files(all_files), result(into), progress(told) {}
    const std::vector<payload_file>& files;
    compressed_payload& result;
    const packing_progress& progress;
    std::atomic<std::size_t> next_file{0};
    // Atomic because the workers read it without taking the lock.
    std::atomic<bool> failed{false};
    std::mutex lock;  // guards the members below
    std::exception_ptr failure;
    std::uint64_t read_bytes = 0;
    std::uint64_t total_bytes = 0;
};

// The callback runs under the lock, so its calls do not overlap and the count it is told never
// falls. Should it throw, the guard is released before compress_files takes the same lock to
// record the failure.
void count_read_bytes(compression_work& work, std::uint64_t count) {
    if (!work.progress) return;
    std::lock_guard<std::mutex> guard(work.lock);
    work.read_bytes += count;
    work.progress(work.read_bytes, work.total_bytes);
}

// One thread's share: takes files in turn until none is left and appends
// each deflate stream to its own spill file. A file whose stream would not
// be smaller is marked to be stored as it is, and its stream given up.
void compress_files(compression_work& work, std::size_t worker) {
    try {
        const fs::path& spill_path = work.result.spill_files[worker];
        std::ofstream spill(spill_path, std::ios::binary);
        if (!spill) throw tool_error("cannot write '" + printable_text(path_utf8(spill_path)) + "': " + std::strerror(errno));
        entry_compressor compressor;
        std::vector<char> chunk(packing_chunk_size);
        std::string stream;
        std::uint64_t spill_offset = 0;
        for (;;) {
            // Each index goes to exactly one thread, so that thread may write the entry without a
            // lock. The counter runs past the end as each worker finds nothing left.
            std::size_t index = work.next_file.fetch_add(1);
            if (index >= work.files.size() || work.failed.load()) return;
            const payload_file& file = work.files[index];
            compressed_payload::entry& entry = work.result.entries[index];
            entry.spill = worker;
            entry.spill_offset = spill_offset;
            // Holds for empty files and for those that do not shrink; only a kept stream replaces
            // it below.
            entry.stored_size = file.size;
            // Nothing to deflate: the entry keeps checksum 0 and, for an empty file, stored size
            // 0.
            if (file.source.empty() || file.size == 0) continue;
            source_reader in(file);
            compressor.reset();
            std::uint64_t stored = 0;
            bool shrinks = true;
            while (in.left() > 0) {
                stop_point();
                if (work.failed.load()) return;
                std::size_t count = in.read(chunk);
                // Covers every chunk, even after the stream is given up, because pack_payload
                // compares it when it reads such a file again.
                entry.checksum = entry_checksum(entry.checksum, chunk.data(), count);
                // Once the stream is as long as the file, it is not kept: the
                // rest is read for the checksum only.
                if (shrinks) {
                    stream.clear();
                    // read() has already lowered left(), so 0 here means that this chunk is the
                    // last and the stream must be ended with it.
                    compressor.compress(chunk.data(), count, in.left() == 0, stream);
                    stored += stream.size();
                    // Tested before the write, so the chunk that reaches the limit is not written,
                    // though earlier ones may be. For a file of 100 bytes a stream of 99 is kept
                    // and one of 100 is not.
                    shrinks = stored < file.size;
                    if (shrinks) spill.write(stream.data(), static_cast<std::streamsize>(stream.size()));
                }
                count_read_bytes(work, count);
            }
            in.check_end();
            if (!spill)
                throw tool_error("cannot write '" + printable_text(path_utf8(spill_path)) + "': " + std::strerror(errno));
            if (shrinks) {
                entry.stored_size = stored;
                // Moves on only for kept streams, so the next file's stream begins right after the
                // last one kept.
                spill_offset += stored;
            } else {
                // What this file's stream put there is overwritten by the next one's.
                spill.seekp(static_cast<std::streamoff>(spill_offset));
            }
        }
    } catch (...) {
        // An exception leaving a thread's function would end the process, so it is stored for
        // compress_payload_files to rethrow. Only the first is kept; those that follow are
        // dropped.
        std::lock_guard<std::mutex> guard(work.lock);
        if (!work.failure) work.failure = std::current_exception();
        work.failed = true;
    }
}

// Copies exactly count bytes from where in stands, so the caller must seek first. A source that
// ends early is an error, because the entry's header has already announced the count.
void copy_bytes(std::istream& in, std::uint64_t count, std::vector<char>& chunk, payload_writer& writer,
                std::ostream& out, const std::string& shown) {
    while (count > 0) {
        std::size_t step = count < chunk.size() ? static_cast<std::size_t>(count) : chunk.size();
        in.read(chunk.data(), static_cast<std::streamsize>(step));
        if (static_cast<std::size_t>(in.gcount()) != step) throw tool_error("cannot read '" + shown + "'");
        writer.write_data(chunk.data(), step);
        check_stream(out);
        count -= step;
        stop_point();
    }
}

}  // namespace

std::uint64_t packed_size(const std::vector<payload_file>& files) {
    std::uint64_t entries = 0;
    // Names count in UTF-16 code units, not in bytes or characters.
    for (const payload_file& file : files) entries += entry_extent(file.name.size(), file.size);
    return payload_extent(entries);
}

// Each entry's size goes out before its data, so it cannot be corrected later: a file that turns
// out shorter or longer than collected has to fail the whole payload.
void pack_payload(const std::vector<payload_file>& files, std::ostream& out, const packing_progress& progress) {
    std::uint64_t total = packed_size(files);
    std::vector<char> chunk(packing_chunk_size);
    payload_writer writer(out);
    for (const payload_file& file : files) {
        stop_point();
        writer.begin_entry(file.name, file.size);
        // An entry without a source consists of its name and size alone.
        if (file.source.empty()) continue;
        std::string shown = printable_text(path_utf8(file.source));
        std::ifstream in(file.source, std::ios::binary);
        if (!in) throw tool_error("cannot open '" + shown + "': " + std::strerror(errno));
        for (std::uint64_t left = file.size; left > 0;) {
            std::size_t count = left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size();
            in.read(chunk.data(), static_cast<std::streamsize>(count));
            if (static_cast<std::size_t>(in.gcount()) != count) {
                if (in.bad()) throw tool_error("cannot read '" + shown + "': " + std::strerror(errno));
                throw tool_error("'" + shown + "' became shorter while it was packed");
            }
            writer.write_data(chunk.data(), count);
            check_stream(out);
            left -= count;
            if (progress) progress(writer.offset(), total);
            stop_point();
        }
        if (in.peek() != std::char_traits<char>::eof())
            throw tool_error("'" + shown + "' grew while it was packed");
    }
    writer.finish();
    check_stream(out);
    // Reported once more after finish(), so that the last call includes the bytes written after
    // the last entry, and a payload without file data is reported too.
    if (progress) progress(writer.offset(), total);
}

compressed_payload compress_payload_files(const std::vector<payload_file>& files, const fs::path& spill_directory,
                                          const packing_progress& progress, unsigned worker_count) {
    // hardware_concurrency() may return 0 when the number is unknown, which becomes 1 here; 64
    // processors give 32. A count given by the caller is not held to that limit.
    if (worker_count == 0) worker_count = std::max(1u, std::min(std::thread::hardware_concurrency(), max_compression_workers));
    // No more workers than files, yet at least one: with no files, worker 0 still runs and finds
    // nothing to take.
    std::size_t workers = std::max<std::size_t>(1, std::min<std::size_t>(worker_count, files.size()));
    compressed_payload result;
    result.files = files;
    // Sized before any thread starts, because the workers hold references into the vector and
    // growing it would invalidate them.
    result.entries.resize(files.size());
    for (std::size_t i = 0; i < workers; ++i)
        result.spill_files.push_back(spill_directory / ("deflated-" + std::to_string(i) + ".bin"));
    compression_work work(files, result, progress);
    // Summed before the threads start, as they read the total for their progress reports.
    for (const payload_file& file : files) work.total_bytes += file.size;
    std::vector<std::thread> threads;
    try {
        for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(compress_files, std::ref(work), i);
    } catch (const std::system_error&) {
        // The threads started so far do the same work.
    }
    // The calling thread is worker 0, which is why the started threads are numbered from 1.
    compress_files(work, 0);
    // Joined even after a failure, since the threads use work and result, which are locals here.
    // After that, failure can be read without the lock.
    for (std::thread& thread : threads) thread.join();
    if (work.failure) std::rethrow_exception(work.failure);
    return result;
}

// Counts stored sizes, so it is right only once compress_payload_files has filled in the entries.
std::uint64_t packed_size(const compressed_payload& payload) {
    std::uint64_t entries = 0;
    for (std::size_t i = 0; i < payload.files.size(); ++i)
        entries += compressed_entry_extent(payload.files[i].name.size(), payload.entries[i].stored_size);
    return payload_extent(entries);
}

void pack_payload(const compressed_payload& payload, std::ostream& out) {
    std::vector<char> chunk(packing_chunk_size);
    std::vector<std::ifstream> spills;
    for (const fs::path& path : payload.spill_files) {
        spills.emplace_back(path, std::ios::binary);
        if (!spills.back()) throw tool_error("cannot read '" + printable_text(path_utf8(path)) + "': " + std::strerror(errno));
    }
    payload_writer writer(out, true);
    for (std::size_t i = 0; i < payload.files.size(); ++i) {
        const payload_file& file = payload.files[i];
        const compressed_payload::entry& entry = payload.entries[i];
        // Stored size and checksum precede the data in the output, which is why all files are
        // deflated before the first entry is written.
        writer.begin_compressed_entry(file.name, file.size, entry.stored_size, entry.checksum);
        if (entry.stored_size == 0) continue;
        // The same rule as in compress_files and read_entry_data: strictly smaller means a deflate
        // stream in a spill file, equal means the file's own bytes.
        if (entry.stored_size < file.size) {
            std::ifstream& spill = spills[entry.spill];
            // A spill file holds the streams of whichever files its worker took, so each is found
            // by its recorded offset.
            spill.seekg(static_cast<std::streamoff>(entry.spill_offset));
            copy_bytes(spill, entry.stored_size, chunk, writer, out, printable_text(path_utf8(payload.spill_files[entry.spill])));
            continue;
        }
        // Stored as it is: read again, and it must be what was read before.
        source_reader in(file);
        std::uint32_t checksum = 0;
        while (in.left() > 0) {
            std::size_t count = in.read(chunk);
            checksum = entry_checksum(checksum, chunk.data(), count);
            writer.write_data(chunk.data(), count);
            check_stream(out);
            stop_point();
        }
        in.check_end();
        // Finds a change that left the size alone. The old checksum is already in the output by
        // now, so the payload cannot be completed.
        if (checksum != entry.checksum) throw tool_error("'" + in.shown() + "' changed while it was packed");
    }
    writer.finish();
    check_stream(out);
}
