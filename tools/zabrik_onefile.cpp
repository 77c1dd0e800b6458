// The entry of zabrik-onefile: the source tree comes from the build, the
// launcher kit from ZABRIK_ONEFILE_KIT or the source tree's build/kit.
#include "tools/tool_main.h"

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
    tool_paths paths;
    paths.source_directory = ZABRIK_SOURCE_DIR;
    const char* kit = std::getenv("ZABRIK_ONEFILE_KIT");
    paths.kit_directory = kit != nullptr && *kit != 0 ? std::filesystem::path(kit) : paths.source_directory / "build" / "kit";
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return run_zabrik_onefile(arguments, std::cout, std::cerr, paths);
}
