// The start that the fresh run, its child and the cached run share, in one
// place: this process named as the parent, the run's folder named, the
// payload found and vouched for, the module's entry named.
#pragma once

#include "payload/payload_reader.h"
#include "payload/payload_unpacking.h"

#include <cstddef>

// Sets ZABRIK_ONEFILE_PARENT to this process's id, written in decimal into
// own_id (a buffer of capacity units) too.
void announce_parent_process(wchar_t* own_id, std::size_t capacity);

// Who starts: the fresh run's parent, which registers the console handler
// here; its child, which only reads the payload; the cached run, which
// registers the handler itself once it unpacks.
enum class starting_role { fresh_parent, child, cached };

// Expands folder_template into folder (capacity units), which becomes the
// target directory but in the cached run, and locates the payload; the expansion's failure is reported only after the lookup. The
// fresh parent's console control handler is registered next. A missing or
// foreign header, a damaged payload, an unsafe name or (for a role that
// writes the entries) two entries in one place end the process before
// anything is written; the reader's payload_cursor then stands at the first
// entry.
void name_folder_and_accept_payload(payload_reader& reader, wchar_t* folder, std::size_t capacity,
                                    const wchar_t* folder_template, starting_role role);

// Reads the first entry's name at the reader's payload_cursor and names the
// application module by it, below folder, in paths; a payload without
// entries has no module to load, and ends the process with the failure of
// its load.
void name_module_entry(payload_reader& reader, entry_paths& paths, const wchar_t* folder);
