// Unpacking the payload's entries into files below the target directory.
#pragma once

#include "payload/payload_format.h"
#include "payload/payload_reader.h"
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

// The paths that a walk of the entries forms, made by the run that walks
// and handed down: the full path of the entry being handled (target
// directory, "\", name), and the first entry's, empty while the first entry
// has not been handled.
struct entry_paths {
    wchar_t entry_path[entry_path_capacity];
    wchar_t application_module_path[application_module_path_capacity];
};

// What the cleanup needs to find the files this run wrote, process-wide for
// the console handler: where the payload's first entry begins (null before
// unpacking starts), and how many entries from there on have had their file
// created. The count grows once the file exists, so a file of another's that
// bears a later entry's name is never counted.
const unsigned char* first_payload_entry();
std::uint64_t written_entry_count();

// Forms entry_path (of entry_path_capacity units) from the target directory
// and the entry's name; a path that does not fit is a fatal stop.
void build_entry_path(wchar_t* entry_path, const wchar_t* target_directory, const wchar_t* entry_name);

// The child role's: forms the application module's path from the target
// directory and the first entry's name, just read into the reader's
// entry_name.
void name_application_module(entry_paths& paths, const wchar_t* target_directory, const payload_reader& reader);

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

// Writes every entry from the reader's payload_cursor (just past the header)
// to the end marker, below the target directory, forming their paths in
// paths, passing the given stop points; every
// failure ends the process with its message and status 2. In a folder the
// run did not make, a file that exists is never replaced: the run stops
// there, naming it. Entries of the compressed form are decoded on the way,
// on up to 4 threads when there is more than one processor, and checked
// against their size and checksum ("Error, attached data is damaged." when
// they do not match, after the run's files are deleted).
void unpack_payload(payload_reader& reader, const wchar_t* target_directory, entry_paths& paths,
                    const unpack_stop_points& stops);
