// The launcher's three reporting operations and its fatal stop. Every
// failure the launcher treats as fatal ends here, after at most one line.
#pragma once

#include <cstdint>

// Exit status after every reported failure except the expansion failure.
constexpr int failure_exit_status = 2;

// The lines that more than one part of the launcher ends with, each typed
// here once; a "%ls" takes the path the line names.
constexpr char header_missing_message[] = "Error, couldn't find attached data header.";
constexpr char handler_failed_message[] = "Error, failed to register signal handler.";
constexpr char damaged_payload_line[] = "Error, attached data is damaged.\n";
constexpr char open_for_writing_line[] = "Error, failed to open '%ls' for writing.\n";
constexpr char load_dll_message[] = "Error, load DLL.";
constexpr char child_start_message[] = "Error, couldn't launch child";

// Each line also goes to the failure dialog (diagnostics/error_dialog.h)
// when its stream reaches nobody, and the process ends once it is answered.

// Writes message and a line break to standard output, then exits with 2.
[[noreturn]] void fatal_error(const char* message);

// Writes "message ([Error code] system text)" to standard error and returns;
// the caller ends the process with 2 right after. dialog_note, when given,
// is shown below the line in the dialog only.
void report_system_error(const char* message, std::uint32_t error_code, const wchar_t* dialog_note = nullptr);

// Writes line_format, a line with at most one "%ls" that path fills, to
// standard error, then exits with 2.
[[noreturn]] void fatal_line_error(const char* line_format, const wchar_t* path = nullptr);

// Writes the expansion failure for template_text to standard error, then
// terminates abnormally: no exit status 2, no cleanup.
[[noreturn]] void fatal_expansion_error(const wchar_t* template_text);

// Ends the process at once for an overrun of a fixed buffer or a result
// that cannot happen; prints nothing.
[[noreturn]] void fatal_stop();
