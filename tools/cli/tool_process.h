// zabrik-onefile as a process of its own, behind its entry
// (tool_entry_posix.cpp, tool_entry_windows.cpp): its launcher kit found,
// its standard streams, then the command line's run (tool_commands.h).
#pragma once

#include <string>
#include <vector>

// Runs the tool with arguments (UTF-8, without the program name) on the
// standard streams and returns its exit status.
int run_tool_process(const std::vector<std::string>& arguments);
