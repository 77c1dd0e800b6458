// Finding the launcher kit from the environment or the tool's own location.
#include "tools/image/launcher_kit.h"

#include "tools/system/text_encoding.h"
#include "tools/system/tool_error.h"
#include "tools/system/tool_platform.h"

#include <system_error>

namespace fs = std::filesystem;

// Picks the kit folder and checks that a needed file is in it. The choice takes the variable and
// the tool's path as arguments, and find_launcher_kit supplies the real ones. A folder named by
// the variable is accepted untested; check_launcher_kit_file reports it if the file is not there.
fs::path choose_launcher_kit(const std::optional<std::string>& kit_variable, const fs::path& own_executable) {
    if (kit_variable && !kit_variable->empty()) return utf8_path(*kit_variable);
    if (own_executable.empty()) return {};
    fs::path own_directory = own_executable.parent_path();
    // For /usr/bin/tool this is /usr/share/zabrik-onefile.
    fs::path installed = own_directory.parent_path() / "share" / "zabrik-onefile";
    std::error_code error;
    // With the error code a failed query counts as no directory instead of throwing.
    if (fs::is_directory(installed, error)) return installed;
    return own_directory;
}

fs::path find_launcher_kit() {
    return choose_launcher_kit(environment_value("ZABRIK_ONEFILE_KIT"), own_executable_path().value_or(fs::path()));
}

void check_launcher_kit_file(const fs::path& kit_directory, const char* file_name) {
    std::error_code error;
    if (!kit_directory.empty() && fs::is_regular_file(kit_directory / file_name, error)) return;
    std::string looked = "nowhere (the tool cannot tell its own location)";
    if (!kit_directory.empty()) {
        looked = "'";
        looked += printable_text(path_utf8(kit_directory));
        looked += '\'';
    }
    throw tool_error(std::string("the launcher kit is missing: no ") + file_name + " in " + looked +
                     " (the tool looks in ZABRIK_ONEFILE_KIT, else in ../share/zabrik-onefile beside its own folder, "
                     "else in its own folder); set ZABRIK_ONEFILE_KIT to the folder with " + gui_launcher_name + ", " +
                     console_launcher_name + " and " + default_icon_name);
}
