// The dependency file of a build (--depfile): every file and folder the
// build read, in the Makefile syntax that Ninja, Make and CMake's DEPFILE
// read, so that a build system runs the tool again when any of them changes,
// a folder's files added or removed among them.
#pragma once

#include "tools/payload/app_directory.h"

#include <filesystem>
#include <string>
#include <vector>

// What a build reads: the launcher and the icon file (the kit's or the
// user's), the manifest file when one is given, app_directory and every
// folder below it that holds a payload entry (a folder's time changes when a
// file is added to it or removed from it), then the payload's files in
// payload order; each once, absolute.
std::vector<std::filesystem::path> build_inputs(const std::filesystem::path& launcher,
                                                const std::filesystem::path& icon,
                                                const std::filesystem::path* manifest,
                                                const std::filesystem::path& app_directory,
                                                const std::vector<payload_file>& files);

// "TARGET: INPUT..." with one input on each continued line; TARGET is the
// output as the command line names it, which Ninja matches to its own name. Spaces and '#'
// are escaped with a backslash (the backslashes before them doubled), '$'
// as "$$". Throws tool_error for a path that Ninja's reader of this syntax
// cannot take: one with a control character or one of ; & ' ` ^.
std::string dependency_file_text(const std::filesystem::path& target,
                                 const std::vector<std::filesystem::path>& inputs);
