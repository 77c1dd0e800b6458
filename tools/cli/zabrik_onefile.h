// The whole of zabrik-onefile behind its entry (tool_entry_posix.cpp,
// tool_entry_windows.cpp): where its launcher kit is, then the command line's run.
#pragma once

#include <string>
#include <vector>

// Runs the tool with arguments (UTF-8, without the program name) and returns its exit status.
int zabrik_onefile_main(const std::vector<std::string>& arguments);
