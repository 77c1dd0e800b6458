// The child's command line: the launcher's own arguments, unexpanded, with
// its module path in first place, each quoted so that the system's
// splitting rules give it back unchanged.
#pragma once

#include <cstddef>

// Room for the launcher's module path, terminator included.
constexpr std::size_t child_image_path_capacity = 4096;

// Room for a command line: 32767 characters and the terminator.
constexpr std::size_t child_command_line_capacity = 32768;

// What the parent starts its child with: the launcher's own module path and
// the child's command line. The parent's run makes one and hands it down.
struct child_launch {
    wchar_t child_image_path[child_image_path_capacity];  // empty until fetched
    wchar_t child_command_line[child_command_line_capacity];
};

// Fills the launch's child_image_path (when empty) and its child_command_line; a module
// path that cannot be fetched, a line that cannot be split or does not fit is
// a fatal stop.
void build_child_command_line(child_launch& launch);

// Appends one element to line (of child_command_line_capacity units),
// enclosed in double quotes and escaped where it holds a blank, tab, line
// feed, vertical tab or double quote; an empty element is written as two
// double quotes.
void append_argument(wchar_t* line, const wchar_t* element);
