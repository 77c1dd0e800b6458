// The options of zabrik-onefile's commands, in one table: the parser takes
// each command's options from it, and a test holds each command's --help,
// and the option list of docs/tool.md, to it.
#pragma once

#include <cstddef>

enum class option_kind {
    value,     // --name VALUE or --name=VALUE, at most once
    repeated,  // the same, any number of times
    flag,      // --name, no value
};

// The commands an option belongs to, as bits.
constexpr unsigned build_command = 1;
constexpr unsigned pack_command = 2;
constexpr unsigned list_command = 4;

struct command_option {
    const char* name;
    option_kind kind;
    unsigned commands;
};

// -o stands for --output; --help and -h are every command's.
inline constexpr command_option command_options[] = {
    {"--app-dir", option_kind::value, build_command | pack_command},
    {"--module", option_kind::value, build_command | pack_command},
    {"--output", option_kind::value, build_command | pack_command},
    {"--company", option_kind::value, build_command},
    {"--product", option_kind::value, build_command},
    {"--version", option_kind::value, build_command},
    {"--copyright", option_kind::value, build_command},
    {"--language", option_kind::value, build_command},
    {"--icon", option_kind::value, build_command},
    {"--manifest-name", option_kind::value, build_command},
    {"--template", option_kind::value, build_command},
    {"--subsystem", option_kind::value, build_command},
    {"--manifest", option_kind::value, build_command},
    {"--splash", option_kind::value, build_command},
    {"--splash-timeout", option_kind::value, build_command},
    {"--depfile", option_kind::value, build_command},
    {"--exclude", option_kind::repeated, build_command | pack_command},
    {"--compress", option_kind::flag, build_command | pack_command},
    {"--cache", option_kind::flag, build_command},
    {"--app-id", option_kind::value, build_command},
    {"--no-error-dialog", option_kind::flag, build_command},
    {"--quiet", option_kind::flag, build_command | pack_command},
    {"--strict", option_kind::flag, build_command | pack_command},
    {"--dry-run", option_kind::flag, build_command | pack_command},
    {"--imports", option_kind::flag, list_command},
    {"--json", option_kind::flag, list_command},
};

constexpr std::size_t command_option_count = sizeof command_options / sizeof command_options[0];
