// The launcher kit: the directory with the prebuilt launchers and the
// default icon that zabrik-onefile build makes every executable from, and
// where the tool finds it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The files of a kit.
constexpr char gui_launcher_name[] = "launcher-windows.exe";
constexpr char console_launcher_name[] = "launcher-console.exe";
constexpr char default_icon_name[] = "default.ico";

// The kit of this tool: ZABRIK_ONEFILE_KIT when it is set and not empty;
// else share/zabrik-onefile beside the directory of the tool's executable
// (an installed tool: /usr/bin and /usr/share), when it is a directory;
// else the tool's own directory (an unpacked archive). Empty when the tool
// cannot find its own executable; a build then names the launcher it lacks.
std::filesystem::path find_launcher_kit();

// Throws tool_error, in one line that says the launcher kit is missing,
// where the tool looked and how to point it at the kit, unless the kit
// directory holds file_name (one of the kit's files above).
void check_launcher_kit_file(const std::filesystem::path& kit_directory, const char* file_name);

// The same choice from the variable's value (UTF-8; none when unset) and
// the tool's executable path (tools/system/tool_platform.h's own_executable_path).
std::filesystem::path choose_launcher_kit(const std::optional<std::string>& kit_variable,
                                          const std::filesystem::path& own_executable);
