// The run mark: a small file of the launcher's at the top of a folder that a
// run made, which says whose the folder is (the process that made it, by its
// id and creation time, the payload's identity, the kind of folder) and, by
// whether it can be taken, whether any process still holds it. The process
// that makes it and its child hold it open for their whole life, sharing
// only reading: no other process opens it for writing or deletion. Neither
// handle is inherited, so a process that the application starts does not
// hold it (the sweep asks the process list for those). No payload entry can
// take its name: the launcher's check of the entries and zabrik-onefile
// refuse that name at the top.
#pragma once

#include "platform/platform.h"
#include "settings/build_settings.h"

#include <cstdint>

// The mark's name at the top of its folder.
inline constexpr wchar_t run_mark_name[] = L"" ZABRIK_RUN_MARK_NAME;

// What made the folder that holds the mark; a sweep removes only the kinds
// it knows to be dead once their owner is.
enum class run_folder_kind : std::uint32_t { fresh_run = 1 };

// What a mark records.
struct run_mark_record {
    run_folder_kind kind;
    platform::DWORD owner_process_id;     // the process that made the folder
    std::uint64_t owner_creation_time;    // its creation time (GetProcessTimes), 100 ns units since 1601
    wchar_t payload_identity[payload_identity_capacity];  // may be empty
};

// Bytes of a mark on disk: the eight bytes "ZBKMARK1", the kind, the owner's
// process id (32 bits each), its creation time (64 bits) and the payload's
// identity in payload_identity_length UTF-16 units, zeros after it; all
// little-endian.
constexpr std::size_t run_mark_size = 8 + 4 + 4 + 8 + 2 * payload_identity_length;

// The run_mark_size bytes of record.
void encode_run_mark(const run_mark_record& record, unsigned char* bytes);

// This process's record for a folder of kind: its id, its creation time and
// payload_identity_setting. False when its creation time cannot be had.
bool own_run_mark_record(run_folder_kind kind, run_mark_record* record);

// Makes the mark in folder (new: anything at its name makes this fail) with
// record, and returns a handle of it open for reading, sharing reading only
// and never inherited; INVALID_HANDLE_VALUE when it cannot be made whole
// (nothing of it is left then).
platform::HANDLE create_run_mark(const wchar_t* folder, const run_mark_record& record);

// Opens the mark in folder as create_run_mark's handle holds it, following
// no link; INVALID_HANDLE_VALUE when it cannot be opened.
platform::HANDLE open_run_mark(const wchar_t* folder);

// Makes this process's mark of kind in folder, a folder that this run has
// just made, and holds it until release_run_mark. Reports nothing: a folder
// without its mark is only never swept.
void hold_run_mark(const wchar_t* folder, run_folder_kind kind);

// The child's hold of the mark that its parent made in folder, until the
// process ends (or release_run_mark): while the application runs, a parent
// killed alone leaves its folder held. Reports nothing.
void hold_parents_run_mark(const wchar_t* folder);

// Closes the held mark, once, whichever thread asks: before the run deletes
// its folder.
void release_run_mark();

// What a look at a folder's mark found.
enum class run_mark_look {
    missing,  // no mark there (a link or a folder in its place counts as none)
    held,     // a process holds it open
    foreign,  // a file of its name that is no mark of this launcher's
    taken,    // read, and opened for deletion sharing nothing
};

// Opens the mark in folder for reading and deletion, sharing nothing and
// following no link, and reads its record. When taken, *mark is its handle,
// which the caller closes: while it is open no process can open the mark.
run_mark_look take_run_mark(const wchar_t* folder, run_mark_record* record, platform::HANDLE* mark);

// Whether the record's owner still runs: its id names a process with the
// recorded creation time that has not ended. A process that cannot be asked
// (another user's, an elevated one) counts as running.
bool run_mark_owner_lives(const run_mark_record& record);

// Whether path lies below folder, letter case aside.
bool lies_in_folder(const wchar_t* path, const wchar_t* folder);

// Calls visit(path, context) with the image and each module of every
// process but this one that can be asked (another user's, an elevated one
// cannot), and with null for a process whose modules fill their room. False
// when the list of processes cannot be had or fills its room, or when
// keep_going (if given), asked before each process, says no.
bool visit_module_paths(void (*visit)(const wchar_t* path, void* context), void* context, bool (*keep_going)());

// Whether a process other than this one runs from folder: its image or a
// module it loaded lies below it (a helper the application left running,
// say). A process that cannot be asked runs from elsewhere; a list of
// processes that cannot be had, or that fills its room, counts as one that
// runs from it.
bool process_runs_from(const wchar_t* folder);
