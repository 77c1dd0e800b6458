// The console-subsystem entry of the launcher: the same launcher_main, for
// applications that need a console.
#include "launcher/launcher_main.h"

// Asks the start-up to expand wildcard arguments while it splits the line.
extern "C" {
int _dowildcard = -1;
}

int wmain(int argument_count, wchar_t** argument_vector) { return launcher_main(argument_count, argument_vector); }
