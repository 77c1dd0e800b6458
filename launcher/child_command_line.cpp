// Rebuilding the launcher's command line for the child.
#include "launcher/child_command_line.h"

#include "diagnostics/bounded_text.h"
#include "diagnostics/diagnostics.h"
#include "launcher/command_line_split.h"
#include "launcher/launcher_testing.h"
#include "platform/platform.h"

#include <cwchar>

namespace {

// Characters that make an element need double quotes.
const wchar_t quoting_characters[] = {L' ', L'\t', L'\n', L'\v', L'"'};

// One element of the launcher's own line at a time; no element of a line
// that fits the child's buffer is longer.
wchar_t line_element[child_command_line_capacity];

// A line being written and its current length, kept beside it so that
// appending stays linear in the line's length.
struct line_writer {
    wchar_t* line;
    std::size_t length;
};

void append_units(line_writer& out, const wchar_t* units, std::size_t count) {
    if (count > child_command_line_capacity - 1 - out.length) fatal_stop();
    for (std::size_t i = 0; i < count; ++i) out.line[out.length + i] = units[i];
    out.length += count;
    out.line[out.length] = 0;
}

void append_unit(line_writer& out, wchar_t unit) { append_units(out, &unit, 1); }

void append_backslashes(line_writer& out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) append_unit(out, L'\\');
}

bool needs_quotes(const wchar_t* element) {
    for (wchar_t c : quoting_characters)
        if (std::wcschr(element, c) != nullptr) return true;
    return false;
}

void append_element(line_writer& out, const wchar_t* element) {
    if (element[0] == 0) {
        // Written as nothing, an empty element would vanish in the child.
        append_units(out, L"\"\"", 2);
        return;
    }
    if (!needs_quotes(element)) {
        append_units(out, element, wide_length(element));
        return;
    }
    append_unit(out, L'"');
    for (const wchar_t* p = element;;) {
        std::size_t backslashes = 0;
        while (*p == L'\\') {
            ++backslashes;
            ++p;
        }
        if (*p == 0) {
            // They come before the closing quote: each is doubled.
            append_backslashes(out, 2 * backslashes);
            break;
        }
        if (*p == L'"') {
            append_backslashes(out, 2 * backslashes + 1);
        } else {
            append_backslashes(out, backslashes);
        }
        append_unit(out, *p);
        ++p;
    }
    append_unit(out, L'"');
}

}  // namespace

void append_argument(wchar_t* line, const wchar_t* element) {
    line_writer out{line, wide_length(line)};
    append_element(out, element);
}

void build_child_command_line(child_launch& launch) {
    if (launch.child_image_path[0] == 0 &&
        platform::GetModuleFileNameW(nullptr, launch.child_image_path, child_image_path_capacity) == 0)
        fatal_stop();
    require_terminator(launch.child_image_path, child_image_path_capacity);

    const wchar_t* own_line = platform::GetCommandLineW();
    // A line that cannot be split would give the child the wrong arguments.
    if (own_line == nullptr) fatal_stop();

    launch.child_command_line[0] = 0;
    line_writer out{launch.child_command_line, 0};
    command_line_reader reader = start_command_line(own_line);
    // The first element, as the user gave it, is dropped for the module path.
    read_command_line_element(reader, line_element, child_command_line_capacity);
    append_element(out, launch.child_image_path);
    while (read_command_line_element(reader, line_element, child_command_line_capacity)) {
        append_unit(out, L' ');
        append_element(out, line_element);
    }
}

void reset_child_command_line() { line_element[0] = 0; }
