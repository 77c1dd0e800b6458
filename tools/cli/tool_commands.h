// The command line of zabrik-onefile: the subcommands build, pack and list,
// their options and what each writes, with the standard streams passed in
// so that tests can run the tool in-process.
#pragma once

#include "tools/image/executable_resources.h"
#include "tools/cli/onefile_build.h"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// Exit statuses: bad input or a failed step, and a command line that cannot be parsed.
constexpr int failure_status = 1;
constexpr int usage_status = 2;

// Payloads above this size get progress lines on standard error.
constexpr std::uint64_t progress_threshold = 16u << 20;

struct tool_paths {
    std::filesystem::path kit_directory;  // the prebuilt launchers and default.ico (tools/image/launcher_kit.h)
    bool error_stream_is_terminal = false;  // progress lines go only to a terminal
};

// The options of build and pack that say how they report and whether they
// write: --quiet (warnings and errors only), --strict (a warning is an
// error), --dry-run (check and list, write nothing).
struct run_options {
    bool quiet = false;
    bool strict = false;
    bool dry_run = false;
};

// Runs zabrik-onefile with arguments (without the program name) and returns
// its exit status. Results go to out; errors go to err as one line that
// begins "zabrik-onefile: ", and then nothing is left at the output path.
int run_tool_command_line(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                          const tool_paths& paths);

// The build that a build command line (starting with "build") asks for, with
// the defaults filled in and every value checked: the output's file name
// without a final .exe for the product, the product for the company, version 6.1.0.0, the default template and icon, the
// windows subsystem, no copyright, and a manifest name made of the product's
// letters, digits, '.', '-' and '_' (others become '_'). None for --help.
// Throws usage_error or tool_error. Notes and warnings for the user (one
// line each, without the tool's prefix; warnings begin "warning: ") go to
// notes, and the options to options, when they are given.
std::optional<onefile_build> read_build_command(const std::vector<std::string>& arguments, const tool_paths& paths,
                                                std::vector<std::string>* notes = nullptr,
                                                run_options* options = nullptr);

// "A.B.C.D", one to four decimal numbers of 0 to 65535, those not given 0
// ("1.2" is 1.2.0.0, as CMake's project versions are written). Throws
// tool_error otherwise.
version_number parse_version(std::string_view text);

// A Windows language identifier: "0x" and one to four hexadecimal digits
// (0x0409), or a decimal number (1033), at most 0xFFFF. Throws tool_error
// otherwise.
std::uint16_t parse_language_id(std::string_view text);
