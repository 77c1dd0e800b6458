// zabrik-onefile as a process: the launcher kit comes from
// ZABRIK_ONEFILE_KIT or the tool's own location (tools/image/launcher_kit.h).
#include "tools/cli/tool_process.h"

#include "tools/cli/tool_commands.h"
#include "tools/image/launcher_kit.h"
#include "tools/system/tool_platform.h"

#include <iostream>

int run_tool_process(const std::vector<std::string>& arguments) {
    return run_tool_command_line(arguments, std::cout, std::cerr,
                                 {find_launcher_kit(), standard_error_is_terminal()});
}
