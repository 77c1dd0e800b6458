// The stop handshake between the main thread and a thread that stops the
// run (a console event, the end of the session), and nothing else: what the
// stopping thread then does with the child and the files is decided in
// launcher/child_supervision.
//
// The main thread passes a stop point before each directory or file it
// creates, before each write and before the child's start; an unpacking
// thread, before each write of a file the main thread handed it. Once a stop has
// been asked for it goes no further: at its next stop point it closes the
// file it holds and parks for good, and the process ends from the thread that
// stopped it. The stopping thread waits, briefly, until the main thread rests
// (parked, supervising the child, or past its last write).
#pragma once

#include "platform/platform.h"

// How long a stop waits for the main thread to reach a stop point. Between
// two of them it makes at most one write or one file with its directories.
constexpr platform::DWORD stop_point_wait_milliseconds = 2000;

// ---- The main thread ------------------------------------------------------------------

// Arms the cleanup just before the first file is written; parks instead if a
// stop came first, so nothing is written.
void begin_writing();

// True once begin_writing has armed the cleanup: from then on the run may
// have written something. It changes only once; any thread may ask.
bool cleanup_is_armed();

// A point before a directory, a file or a write. Returns at once unless a
// stop has been asked for; then closes open_file (if any) and parks.
void reach_stop_point(platform::HANDLE open_file = nullptr);

// The last stop point, right before the child is started; until
// end_child_start a stop waits for the start to be over.
void begin_child_start();
// The suspended child's handle is published: resumes its thread and
// returns true, unless a stop came meanwhile or the thread cannot be resumed
// (its error in resume_error); then the child never ran and is to be ended.
bool end_child_start(platform::HANDLE suspended_thread, platform::DWORD* resume_error);

// Once the main thread is past its last write (the child's handle closed,
// or a failure about to be cleaned up and reported): parks if the run was
// stopped, so that a stopped run never ends with the child's code or a
// second report; otherwise the main thread writes nothing more.
void finish_run();

// ---- Unpacking threads ------------------------------------------------------------------
// The main thread may hand a file it created to another thread, which writes
// it and closes it. A stop also waits until every handed file is closed.

// Counts a file that the main thread is about to hand over; false when a
// stop has been asked for (the file is then the main thread's to close).
bool hand_over_file();

// The thread that held a handed file has closed it.
void end_handed_file();

// An unpacking thread's point before each write of a handed file: true at
// once unless a stop has been asked for; then closes open_file, counts it
// closed and returns false, and the thread writes nothing more and ends.
bool reach_handed_file_stop_point(platform::HANDLE open_file);

// ---- Other threads --------------------------------------------------------------------

// Asks the main thread to stop and waits, at most
// stop_point_wait_milliseconds, until it rests. True when the run was
// stopped, false when the main thread had already finished it.
bool stop_main_thread();

// Whether a stop has been asked for.
bool stop_was_requested();
