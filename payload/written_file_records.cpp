// The records of the files this run wrote, for the cleanup under Wine: one
// mark per entry (its size and last write time mixed into 64 bits), kept in
// chunks that the thread creating the files allocates ahead of the threads
// that write them.
#include "payload/written_file_records.h"

#include "payload/payload_testing.h"
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace {

// Records come in chunks of this many; entries past the last chunk are not
// recorded (their files are only asked more at their deletion).
constexpr std::size_t records_per_chunk = 4096;
constexpr std::size_t record_chunk_limit = 1024;

// 0 while a record is not complete.
std::atomic<std::atomic<std::uint64_t>*> record_chunks[record_chunk_limit];

// 0: not asked yet; 1: no; 2: yes.
std::atomic<int> wine_answer{0};

// A file's size and last write time mixed into one mark, never 0.
std::uint64_t mark_of(std::uint64_t size, std::int64_t last_write_time) {
    std::uint64_t x = static_cast<std::uint64_t>(last_write_time) ^ (size * 0x9E3779B97F4A7C15ull);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x == 0 ? 1 : x;
}

std::atomic<std::uint64_t>* record_at(std::uint64_t index) {
    if (index / records_per_chunk >= record_chunk_limit) return nullptr;
    std::atomic<std::uint64_t>* chunk = record_chunks[index / records_per_chunk].load(std::memory_order_acquire);
    return chunk == nullptr ? nullptr : &chunk[index % records_per_chunk];
}

}  // namespace

bool file_links_look_like_files() {
    int answer = wine_answer.load(std::memory_order_relaxed);
    if (answer == 0) {
        platform::HMODULE ntdll = platform::GetModuleHandleA("ntdll.dll");
        answer = ntdll != nullptr && platform::GetProcAddress(ntdll, "wine_get_version") != nullptr ? 2 : 1;
        wine_answer.store(answer, std::memory_order_relaxed);
    }
    return answer == 2;
}

void reserve_written_file_record(std::uint64_t index) {
    if (!file_links_look_like_files() || index % records_per_chunk != 0) return;
    if (index / records_per_chunk >= record_chunk_limit) return;
    auto* chunk = static_cast<std::atomic<std::uint64_t>*>(
        platform::malloc(records_per_chunk * sizeof(std::atomic<std::uint64_t>)));
    if (chunk == nullptr) return;
    for (std::size_t i = 0; i < records_per_chunk; ++i) new (&chunk[i]) std::atomic<std::uint64_t>(0);
    record_chunks[index / records_per_chunk].store(chunk, std::memory_order_release);
}

void record_written_file(std::uint64_t index, platform::HANDLE file, std::uint64_t size) {
    std::atomic<std::uint64_t>* record = record_at(index);
    if (record == nullptr) return;
    platform::FILE_BASIC_INFO basic{};
    if (platform::GetFileInformationByHandleEx(file, platform::FileBasicInfo, &basic, sizeof basic) == 0) return;
    record->store(mark_of(size, basic.LastWriteTime), std::memory_order_release);
}

written_file_set collect_written_files() {
    written_file_set files{nullptr, 0};
    std::size_t chunks = 0;
    while (chunks < record_chunk_limit && record_chunks[chunks].load(std::memory_order_acquire) != nullptr) ++chunks;
    if (chunks == 0) return files;
    files.marks = static_cast<std::uint64_t*>(platform::malloc(chunks * records_per_chunk * sizeof(std::uint64_t)));
    if (files.marks == nullptr) return files;
    for (std::size_t c = 0; c < chunks; ++c) {
        std::atomic<std::uint64_t>* chunk = record_chunks[c].load(std::memory_order_acquire);
        for (std::size_t i = 0; i < records_per_chunk; ++i) {
            std::uint64_t mark = chunk[i].load(std::memory_order_acquire);
            if (mark != 0) files.marks[files.count++] = mark;
        }
    }
    std::sort(files.marks, files.marks + files.count);
    return files;
}

void release_written_files(written_file_set& files) {
    if (files.marks != nullptr) platform::free(files.marks);
    files = {nullptr, 0};
}

bool holds_written_file(const written_file_set& files, std::uint64_t size, std::int64_t last_write_time) {
    return std::binary_search(files.marks, files.marks + files.count, mark_of(size, last_write_time));
}

void reset_written_file_records() {
    for (auto& chunk : record_chunks) chunk.store(nullptr);
    wine_answer = 0;
}
