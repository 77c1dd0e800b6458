// Finding the launcher kit from the environment or the tool's own location.
#include "tools/image/launcher_kit.h"

#include "tools/system/tool_platform.h"

#include <system_error>

namespace fs = std::filesystem;

fs::path choose_launcher_kit(const std::optional<std::string>& kit_variable, const fs::path& own_executable) {
    if (kit_variable && !kit_variable->empty()) return utf8_path(*kit_variable);
    if (own_executable.empty()) return {};
    fs::path own_directory = own_executable.parent_path();
    fs::path installed = own_directory.parent_path() / "share" / "zabrik-onefile";
    std::error_code error;
    if (fs::is_directory(installed, error)) return installed;
    return own_directory;
}

fs::path find_launcher_kit() {
    return choose_launcher_kit(environment_value("ZABRIK_ONEFILE_KIT"), own_executable_path().value_or(fs::path()));
}
