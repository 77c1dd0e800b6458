// The GUI build's parent gets no console events; it learns of the end of the
// session (log-off, shut-down) through a hidden top-level window of its own
// and there calls the stop its caller gave, as the console handler stops.
#pragma once

#include "platform/platform.h"

// Called by the GUI entry before launcher_main: the parent then watches for
// the end of the session. The console build must not, since the window needs
// user32, whose loading ends the delivery of log-off and shut-down events.
void enable_session_end_watch();

// Whether the parent watches for the end of the session.
bool parent_watches_session_end();

// Starts a thread that makes the hidden window and runs its message loop;
// returns at once. At the end of the session the window's thread calls
// stop_at_session_end. Without the thread or the window the run goes on as
// before, only without this watch.
void watch_session_end(void (*stop_at_session_end)());

// Waits, briefly, until the watch's thread has loaded what it needs and made
// its window (or failed to). The process must not end while that thread is
// still inside the loader or the window system: under Wine, a process that
// exited while its first window was being made could hang in its exit.
void wait_for_session_end_watch();

// The window's procedure: answers WM_QUERYENDSESSION with TRUE, and on
// WM_ENDSESSION for an ending session calls the stop given to
// watch_session_end.
platform::LRESULT session_end_window_procedure(platform::HWND window, platform::UINT message,
                                               platform::WPARAM w_param, platform::LPARAM l_param);
