// Splitting a command line into its elements by the rules of the system's
// CommandLineToArgvW, one element at a time into a caller's buffer, so that
// the launcher needs neither the shell library nor a list of its own.
#pragma once

#include <cstddef>

// Where the walk through one command line stands.
struct command_line_reader {
    const wchar_t* position;   // the first character not yet read
    bool first;                // the next element is the first one
};

// Starts a walk at the beginning of line.
command_line_reader start_command_line(const wchar_t* line);

// Decodes the next element into element (capacity wide characters, the
// terminator included) and returns true; returns false when the line holds
// no further element. The first element ends at the first blank or tab, or,
// when it opens with a double quote, at the next double quote, with no
// backslash rules; an empty line gives one empty element (where the system
// names the executable instead). An element longer than the buffer is a
// fatal stop.
bool read_command_line_element(command_line_reader& reader, wchar_t* element, std::size_t capacity);
