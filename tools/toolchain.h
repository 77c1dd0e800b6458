// Running the mingw-w64 tools that turn sources, resources and the launcher
// kit into an executable.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The cross compiler (with POSIX threads, like the kit) and resource compiler.
constexpr char mingw_compiler[] = "x86_64-w64-mingw32-g++-posix";
constexpr char mingw_resource_compiler[] = "x86_64-w64-mingw32-windres";

// Runs the commands (program and arguments, the program looked up in PATH)
// at the same time, each in directory with its output captured, and waits
// for all. Throws tool_error for the first that could not start or did not
// end with status 0; the message's first line names it, the lines after it
// hold its output.
void run_commands(const std::vector<std::vector<std::string>>& commands, const std::filesystem::path& directory);
