// The GUI-subsystem entry of the launcher. The C runtime's start-up has split
// the command line (with wildcard expansion) before this runs; the instance
// handle, command-line tail and show state are not used.
#include "launcher/launcher_main.h"
#include "launcher/session_end.h"

#include <windows.h>
#include <stdlib.h>

// Asks the start-up to expand wildcard arguments while it splits the line.
extern "C" {
int _dowildcard = -1;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // No console events reach a GUI program; the end of the session does.
    enable_session_end_watch();
    return launcher_main(__argc, __wargv);
}
