// The splash of a build that carries one (settings/splash_resource.h): a
// frameless window with the build's image, centred on the screen, that the
// parent shows when a start is slow, with a thin bar of the unpacking's
// progress along its lower edge. It lives on a thread of its own, which
// decodes the image with WIC when it is to be shown, while the main thread
// unpacks, and it never
// takes the focus: a layered tool window that is shown without activation.
#pragma once

#include "platform/platform.h"

#include <cstdint>

// What the splash's thread sees at one look.
struct splash_observation {
    std::uint64_t elapsed_milliseconds;  // since the run's start
    bool application_window_shown;       // a visible top-level window of the application's process
    bool run_over;                       // the child has ended, or the in-process application has returned
    bool hide_asked;                     // the application has set the event ZABRIK_SPLASH_EVENT names
};

enum class splash_step { keep_waiting, show, close };

// The splash's rule: it closes for good once the application shows a window,
// the run is over, the application asks, or timeout_milliseconds have passed
// since the start; before that, it shows once splash_delay_milliseconds have
// passed, so that a start that is quick to its first window shows nothing.
splash_step decide_splash_step(const splash_observation& seen, bool shown, std::uint32_t timeout_milliseconds);

// For a build with a splash: names the event that hides it in
// ZABRIK_SPLASH_EVENT and starts its thread, which counts the entries from
// entries (payload_cursor at the first entry) for the progress. Without a
// splash it removes an inherited ZABRIK_SPLASH_EVENT and does nothing else.
void start_splash(const unsigned char* entries);

// The unpacking is over and the application runs in process_id: its first
// visible top-level window ends the splash.
void splash_application_started(platform::DWORD process_id);

// The run is over: the splash closes, and its thread is waited for (briefly)
// so that the process never ends while it makes or removes its window.
void end_splash();
