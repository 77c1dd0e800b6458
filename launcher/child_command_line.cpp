// Rebuilding the launcher's command line for the child.
#include "launcher/child_command_line.h"

#include "diagnostics/bounded_text.h"
#include "diagnostics/diagnostics.h"
#include "launcher/command_line_split.h"
#include "launcher/launcher_testing.h"
#include "platform/platform.h"

#include <cwchar>

wchar_t child_image_path[child_image_path_capacity];
wchar_t child_command_line[child_command_line_capacity];

namespace {

// Characters that make an element need double quotes.
const wchar_t quoting_characters[] = {L' ', L'\t', L'\n', L'\v', L'"'};

// One element of the launcher's own line at a time; no element of a line
// that fits the child's buffer is longer.
wchar_t line_element[child_command_line_capacity];

// The line's current length; kept beside the buffer so that appending stays
// linear in the line's length.
std::size_t line_length = 0;

void append_units(const wchar_t* units, std::size_t count) {
    if (count > child_command_line_capacity - 1 - line_length) fatal_stop();
    for (std::size_t i = 0; i < count; ++i) child_command_line[line_length + i] = units[i];
    line_length += count;
    child_command_line[line_length] = 0;
}

void append_unit(wchar_t unit) { append_units(&unit, 1); }

void append_backslashes(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) append_unit(L'\\');
}

bool needs_quotes(const wchar_t* element) {
    for (wchar_t c : quoting_characters)
        if (std::wcschr(element, c) != nullptr) return true;
    return false;
}

void append_element(const wchar_t* element) {
    if (element[0] == 0) {
        // Written as nothing, an empty element would vanish in the child.
        append_units(L"\"\"", 2);
        return;
    }
    if (!needs_quotes(element)) {
        append_units(element, wide_length(element));
        return;
    }
    append_unit(L'"');
    for (const wchar_t* p = element;;) {
        std::size_t backslashes = 0;
        while (*p == L'\\') {
            ++backslashes;
            ++p;
        }
        if (*p == 0) {
            // They come before the closing quote: each is doubled.
            append_backslashes(2 * backslashes);
            break;
        }
        if (*p == L'"') {
            append_backslashes(2 * backslashes + 1);
        } else {
            append_backslashes(backslashes);
        }
        append_unit(*p);
        ++p;
    }
    append_unit(L'"');
}

}  // namespace

void append_argument(const wchar_t* element) {
    line_length = wide_length(child_command_line);
    append_element(element);
}

void build_child_command_line() {
    if (child_image_path[0] == 0 &&
        platform::GetModuleFileNameW(nullptr, child_image_path, child_image_path_capacity) == 0)
        fatal_stop();
    require_terminator(child_image_path, child_image_path_capacity);

    const wchar_t* own_line = platform::GetCommandLineW();
    // A line that cannot be split would give the child the wrong arguments.
    if (own_line == nullptr) fatal_stop();

    child_command_line[0] = 0;
    line_length = 0;
    command_line_reader reader = start_command_line(own_line);
    // The first element, as the user gave it, is dropped for the module path.
    read_command_line_element(reader, line_element, child_command_line_capacity);
    append_element(child_image_path);
    while (read_command_line_element(reader, line_element, child_command_line_capacity)) {
        append_unit(L' ');
        append_element(line_element);
    }
}

void reset_child_command_line() {
    child_image_path[0] = 0;
    child_command_line[0] = 0;
}
