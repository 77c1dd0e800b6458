// Windows has no mingw-w64 cross tools to start: the Windows build of the
// tool refuses a build that would need them.
#include "tools/toolchain.h"

#include "tools/tool_error.h"

void run_commands(const std::vector<std::vector<std::string>>& commands, const std::filesystem::path&) {
    if (commands.empty()) return;
    throw tool_error("cannot run " + commands.front().front() +
                     ": zabrik-onefile.exe does not start compilers; it needs a kit of prebuilt launchers");
}
