// zabrik-onefile behind its entry: the launcher kit comes from
// ZABRIK_ONEFILE_KIT or the tool's own location (tools/launcher_kit.h).
#include "tools/cli/zabrik_onefile.h"

#include "tools/image/launcher_kit.h"
#include "tools/cli/tool_main.h"
#include "tools/system/tool_platform.h"

#include <iostream>

int zabrik_onefile_main(const std::vector<std::string>& arguments) {
    return run_zabrik_onefile(arguments, std::cout, std::cerr, {find_launcher_kit(), standard_error_is_terminal()});
}
