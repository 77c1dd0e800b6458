// Finding the launcher kit from the environment or the tool's own location.
#include "tools/launcher_kit.h"

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

// Picks the kit directory in order of precedence: a non-empty environment value unchecked, then
// the share folder next to the executable's directory, then that directory itself.
fs::path choose_launcher_kit(const char* kit_variable, const fs::path& own_executable) {
    if (kit_variable != nullptr && *kit_variable != 0) return fs::path(kit_variable);
    if (own_executable.empty()) return {};
    fs::path own_directory = own_executable.parent_path();
    // For /usr/bin/tool this gives /usr/share/zabrik-onefile.
    fs::path installed = own_directory.parent_path() / "share" / "zabrik-onefile";
    std::error_code error;
    if (fs::is_directory(installed, error)) return installed;
    return own_directory;
}

fs::path own_executable_path() {
    std::error_code error;
    // A failed read ends as an empty path, for which choose_launcher_kit returns an empty path
    // unless the variable is set.
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : path;
}

fs::path find_launcher_kit() { return choose_launcher_kit(std::getenv("ZABRIK_ONEFILE_KIT"), own_executable_path()); }
