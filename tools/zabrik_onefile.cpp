// Where zabrik-onefile finds what it builds from. A tool built in a checkout
// (ZABRIK_SOURCE_DIR names it) uses the source tree and its build/kit. An
// installed tool has no source tree: its kit is share/zabrik-onefile beside
// its bin directory (the .deb's layout) or its own directory (the zip's),
// the default icon and whatever else it builds from in it. ZABRIK_ONEFILE_KIT
// names another kit.
#include "tools/zabrik_onefile.h"

#include "tools/tool_main.h"
#include "tools/tool_platform.h"

#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Empty for an installed tool.
constexpr char checkout_directory[] = ZABRIK_SOURCE_DIR;

fs::path installed_kit_directory() {
    std::optional<fs::path> executable = own_executable_path();
    if (!executable) return {};
    fs::path directory = executable->parent_path();
    fs::path shared = directory.parent_path() / "share" / "zabrik-onefile";
    std::error_code error;
    return fs::is_directory(shared, error) ? shared : directory;
}

}  // namespace

int zabrik_onefile_main(const std::vector<std::string>& arguments) {
    tool_paths paths;
    std::optional<std::string> kit = environment_value("ZABRIK_ONEFILE_KIT");
    if (checkout_directory[0] != 0) {
        paths.source_directory = utf8_path(checkout_directory);
        paths.kit_directory = kit ? utf8_path(*kit) : paths.source_directory / "build" / "kit";
    } else {
        paths.kit_directory = kit ? utf8_path(*kit) : installed_kit_directory();
        paths.source_directory = paths.kit_directory;
        paths.default_icon = paths.kit_directory / "default.ico";
    }
    return run_zabrik_onefile(arguments, std::cout, std::cerr, paths);
}
