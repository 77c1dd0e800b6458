// The fresh run's folder and the folders of dead runs beside it: the run's
// mark made in the folder it makes, and the sweep that every start makes,
// while it waits for its child, of the folders that runs killed outright
// left behind.
#pragma once

#include "platform/platform.h"

// Makes folder (the run's target directory) with its missing parents, and
// when this run made it, its mark, held for the life of the process; each
// after a stop point. Reports nothing: a failure here shows in the
// unpacking, and a folder without its mark is only never swept.
void mark_fresh_run_folder(const wchar_t* folder);

// Removes the folders of dead fresh runs beside the target directory: the
// names in the folder that the template's last component lives in that
// match that component with its {PID} and {TIME} as wildcards, each a
// plain folder (no link) holding a run mark of a fresh run that no process
// holds, whose owner no longer runs and from which no process runs. Each
// goes by the cleanup's checked walk, once the child has run for a second
// (the first folder waits for that). A template with no per-run key, or
// one outside its last component, sweeps nothing. The sweep ends at once
// when child ends or a stop is asked for, leaving the rest for a later
// start; a failure leaves that folder and goes on. Changes no status and
// reports nothing.
void sweep_dead_runs(const wchar_t* folder_template, platform::HANDLE child);
