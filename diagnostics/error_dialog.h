// The failure dialog: when a failure's line would reach nobody (its
// standard stream has no file, pipe or console behind it, as for a program
// started from Explorer) and a person can see the desktop, the line is also
// shown in a message box, and the process ends once it is answered.
#pragma once

#include <cstdint>

// From now on failures may be shown, in a dialog titled title (the
// product's name, which must stay valid); until then none is.
void show_failures_in_dialog(const wchar_t* title);

// Whether a line written to standard_stream (STD_OUTPUT_HANDLE or
// STD_ERROR_HANDLE) is also to be shown: failures are shown, the stream
// reaches nobody, and the window station is interactive. It asks nothing
// once the stream has a file, a pipe or a console behind it.
bool failure_dialog_is_due(std::uint32_t standard_stream);

// Shows text in the dialog, with the error icon, and returns once it is
// answered, or at once when it cannot be shown. Only the first call of the
// process shows anything; a second failure on another thread meanwhile
// ends the process without one.
void show_failure_dialog(const wchar_t* text);
