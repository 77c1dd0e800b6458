// Message forms and exit statuses of the launcher's failures.
#include "diagnostics/diagnostics.h"

#include "diagnostics/diagnostics_testing.h"
#include "diagnostics/error_dialog.h"
#include "platform/platform.h"

#include <cstddef>

namespace {

// System texts are asked for in English (United States), whatever the
// user's language settings.
constexpr platform::DWORD english_united_states = 1033;

// Room for the dialog's text: a line that names a long path or template,
// and a note below it. What does not fit is left out of the dialog only.
constexpr std::size_t dialog_text_capacity = 16384;

// The dialog's text as it is put together; one failure ends the process.
wchar_t dialog_text[dialog_text_capacity];
std::size_t dialog_length = 0;

void start_dialog_text() {
    dialog_length = 0;
    dialog_text[0] = 0;
}

void append_dialog_unit(wchar_t unit) {
    if (dialog_length + 1 >= dialog_text_capacity) return;
    dialog_text[dialog_length++] = unit;
    dialog_text[dialog_length] = 0;
}

// The messages and the system's English texts are ASCII; any other byte
// shows as '?'.
void append_dialog_narrow(const char* text) {
    for (const char* p = text; *p != 0; ++p)
        append_dialog_unit(static_cast<unsigned char>(*p) < 0x80 ? static_cast<wchar_t>(*p) : L'?');
}

void append_dialog_wide(const wchar_t* text) {
    for (const wchar_t* p = text; p != nullptr && *p != 0; ++p) append_dialog_unit(*p);
}

// Drops the line break (and blanks) at the end of what the text holds.
void trim_dialog_text() {
    while (dialog_length > 0 && (dialog_text[dialog_length - 1] == L'\n' || dialog_text[dialog_length - 1] == L'\r' ||
                                 dialog_text[dialog_length - 1] == L' '))
        dialog_text[--dialog_length] = 0;
}

// The line of line_format with "%ls" filled by argument, without its line break.
void compose_dialog_line(const char* line_format, const wchar_t* argument) {
    start_dialog_text();
    for (const char* p = line_format; *p != 0; ++p) {
        if (p[0] == '%' && p[1] == 'l' && p[2] == 's') {
            append_dialog_wide(argument);
            p += 2;
            continue;
        }
        char unit[2] = {*p, 0};
        append_dialog_narrow(unit);
    }
    trim_dialog_text();
}

void show_line_if_due(platform::DWORD stream, const char* line_format, const wchar_t* argument) {
    if (!failure_dialog_is_due(stream)) return;
    compose_dialog_line(line_format, argument);
    show_failure_dialog(dialog_text);
}

}  // namespace

void fatal_error(const char* message) {
    platform::puts(message);
    show_line_if_due(platform::STD_OUTPUT_HANDLE, message, nullptr);
    platform::exit(failure_exit_status);
}

void report_system_error(const char* message, std::uint32_t error_code, const wchar_t* dialog_note) {
    char* system_text = nullptr;
    platform::DWORD length = platform::FormatMessageA(
        platform::FORMAT_MESSAGE_FROM_SYSTEM | platform::FORMAT_MESSAGE_IGNORE_INSERTS |
            platform::FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, error_code, english_united_states, reinterpret_cast<char*>(&system_text), 0, nullptr);
    // A code without an English text still gets a well-formed line.
    if (length == 0 || system_text == nullptr) system_text = const_cast<char*>("unknown error");
    // The system's buffer is not released: the process ends right after.
    long signed_code = static_cast<long>(static_cast<std::int32_t>(error_code));
    platform::fprintf_stderr("%s ([Error %ld] %s)\n", message, signed_code, system_text);
    if (!failure_dialog_is_due(platform::STD_ERROR_HANDLE)) return;
    // The same line, with the system text's own line break left out, so
    // that the parenthesis closes on its line.
    start_dialog_text();
    append_dialog_narrow(message);
    append_dialog_narrow(" ([Error ");
    // Written by hand: bounded_text reports its overflows through this unit.
    char digits[16];
    std::size_t count = 0;
    std::uint32_t magnitude = signed_code < 0 ? 0u - static_cast<std::uint32_t>(signed_code)
                                              : static_cast<std::uint32_t>(signed_code);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (signed_code < 0) append_dialog_unit(L'-');
    while (count > 0) append_dialog_unit(static_cast<wchar_t>(digits[--count]));
    append_dialog_narrow("] ");
    append_dialog_narrow(system_text);
    trim_dialog_text();
    append_dialog_unit(L')');
    if (dialog_note != nullptr && dialog_note[0] != 0) {
        append_dialog_narrow("\n\n");
        append_dialog_wide(dialog_note);
    }
    show_failure_dialog(dialog_text);
}

void fatal_line_error(const char* line_format, const wchar_t* path) {
    platform::fprintf_stderr(line_format, path);
    show_line_if_due(platform::STD_ERROR_HANDLE, line_format, path);
    platform::exit(failure_exit_status);
}

void fatal_expansion_error(const wchar_t* template_text) {
    constexpr char line_format[] = "Error, couldn't runtime expand spec '%ls'.\n";
    platform::fprintf_stderr(line_format, template_text);
    show_line_if_due(platform::STD_ERROR_HANDLE, line_format, template_text);
    platform::abort();
}

void fatal_stop() { platform::abort(); }

void reset_diagnostics() {
    dialog_length = 0;
    dialog_text[0] = 0;
}
