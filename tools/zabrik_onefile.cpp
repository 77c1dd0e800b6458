// The entry of zabrik-onefile: the launcher kit comes from
// ZABRIK_ONEFILE_KIT or the tool's own location (tools/launcher_kit.h).
#include "tools/launcher_kit.h"
#include "tools/tool_main.h"

#include <iostream>

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return run_zabrik_onefile(arguments, std::cout, std::cerr, {find_launcher_kit()});
}
