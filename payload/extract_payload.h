// Unpacking the payload's entries into files below the target directory.
#pragma once

#include "payload/payload_format.h"
#include "platform/platform.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

struct entry_decoder;

// Room for an entry's full path, terminator included.
constexpr std::size_t entry_path_capacity = 4096;

// Room for the application module's path, terminator included.
constexpr std::size_t application_module_path_capacity = 1024;

// Each chunk of an entry's data passes through one buffer of this size.
constexpr std::size_t unpack_chunk_size = 32768;

// The full path of the entry being handled: target directory, "\", name.
extern wchar_t entry_path[entry_path_capacity];

// The first entry's path; empty while the first entry has not been handled.
extern wchar_t application_module_path[application_module_path_capacity];

// What the cleanup needs to find the files this run wrote: where the
// payload's first entry begins (null before unpacking starts), and how many
// entries from there on have had their file created. The count grows once
// the file exists, so a file of another's that bears a later entry's name is
// never counted.
extern const unsigned char* first_payload_entry;
extern std::atomic<std::uint64_t> written_entry_count;

// Forms entry_path from the target directory and entry_name.
void build_entry_path(const wchar_t* target_directory);

// The child role's: forms application_module_path from the target directory
// and the first entry's name, just read into entry_name.
void name_application_module(const wchar_t* target_directory);

// The stop points of the unpacking, given by its caller (the parent role's
// stop handshake), which may hold the thread there for good.
struct unpack_stop_points {
    // Before each directory, file and write; when it does not return, it has
    // closed open_file (if not null).
    void (*reach)(platform::HANDLE open_file);
    // On a failure, before its report: closes open_file (if not null) and
    // deletes what the run wrote.
    void (*before_report)(platform::HANDLE open_file);
    // For unpacking threads, which write files the main thread created and
    // hands them: counts a file about to be handed over (false when a stop
    // has been asked for: the file is then not handed), counts a handed file
    // closed, and an unpacking thread's stop point before each write (false
    // on a stop, having closed open_file and counted it closed: the thread
    // then ends).
    bool (*hand_over_file)();
    void (*end_handed_file)();
    bool (*reach_handed)(platform::HANDLE open_file);
    // Whether a stop has been asked for.
    bool (*stop_requested)();
};

// What became of an entry that decode_into_file wrote.
enum class entry_outcome { written, write_failed, damaged, abandoned, stopped };

// An entry of a payload of form, which begins (with its name) at entry, its
// stored data at data: decoded (or copied, when stored as it is) chunk by
// chunk through buffer (of unpack_chunk_size bytes) into the file, its size
// compared with its fields, and in the compressed form its checksum too (of
// the decoded bytes, its name and its sizes), whether it was deflated or
// not: the one write loop of every entry, unpacked or repaired. stop_point comes before each write; when it returns
// false, the file is closed and the entry ends as stopped. A set abandon
// flag (when given) ends the entry early. On a failed write, write_error
// holds its code. Otherwise the file stays open.
entry_outcome decode_into_file(platform::HANDLE file, payload_form form, const unsigned char* entry,
                               const unsigned char* data, const entry_fields& fields, entry_decoder& decoder,
                               unsigned char* buffer,
                               bool (*stop_point)(platform::HANDLE), const std::atomic<bool>* abandon,
                               platform::DWORD& write_error);

// Writes every entry from payload_cursor (just past the header) to the end
// marker, below the target directory, passing the given stop points; every
// failure ends the process with its message and status 2. In a folder the
// run did not make, a file that exists is never replaced: the run stops
// there, naming it. Entries of the compressed form are decoded on the way,
// on up to 4 threads when there is more than one processor, and checked
// against their size and checksum ("Error, attached data is damaged." when
// they do not match, after the run's files are deleted).
void unpack_payload(const wchar_t* target_directory, const unpack_stop_points& stops);
