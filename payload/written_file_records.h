// What tells the files this run wrote from links put among them, where the
// system cannot: under Wine, a Unix symbolic link to a file is listed and
// opened as the file it points at, and a delete by its name or through a
// handle deletes that file. Only the name Wine gives an open handle (the
// target's) shows such a link, and that query costs half again as much as
// the delete; so each file the run writes is recorded as a listing will show
// it (its size and last write time), and only entries that match no record
// need the query.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>

// True when the process runs under Wine (its ntdll exports
// wine_get_version), where links to files look like files; asked once.
bool file_links_look_like_files();

// Makes room for the record of the file of entry index, about to be
// written: on the thread that creates the files, in the order of their
// indexes, before the file is handed to the thread that writes it.
void reserve_written_file_record(std::uint64_t index);

// Records the file of entry index (open, size bytes written to it, none to
// come) as the run's. Nothing is recorded where links to files show as links.
void record_written_file(std::uint64_t index, platform::HANDLE file, std::uint64_t size);

// The records complete at the time of the call, sorted for look-ups; a
// record that is still being written is not among them, so its file counts
// as not known to be the run's.
struct written_file_set {
    std::uint64_t* marks;
    std::size_t count;
};
written_file_set collect_written_files();
void release_written_files(written_file_set& files);

// Whether a listed file of this size and last write time matches a record:
// a file the run wrote that nobody has written since.
bool holds_written_file(const written_file_set& files, std::uint64_t size, std::int64_t last_write_time);
