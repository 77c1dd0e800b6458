// The child's command line: the launcher's own arguments, unexpanded, with
// its module path in first place, each quoted so that the system's
// splitting rules give it back unchanged.
#pragma once

#include <cstddef>

// Room for the launcher's module path, terminator included.
constexpr std::size_t child_image_path_capacity = 4096;

// Room for a command line: 32767 characters and the terminator.
constexpr std::size_t child_command_line_capacity = 32768;

extern wchar_t child_image_path[child_image_path_capacity];
extern wchar_t child_command_line[child_command_line_capacity];

// Fills child_image_path (once) and child_command_line; a module path that
// cannot be fetched, a line that cannot be split or does not fit is a fatal stop.
void build_child_command_line();

// Appends one element to child_command_line, enclosed in double quotes and
// escaped where it holds a blank, tab, line feed, vertical tab or double
// quote; an empty element is written as two double quotes.
void append_argument(const wchar_t* element);
