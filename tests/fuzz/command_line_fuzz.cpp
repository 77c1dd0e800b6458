// Fuzzes the child's command line: for any command line of the launcher,
// the line it builds for the child, split by the system's rules, gives the
// same elements back with the module path in first place, and it never
// writes past its buffer (AddressSanitizer watches the globals).
#include "launcher/child_command_line.h"
#include "tests/support/launcher_fixture.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::wstring> split(const std::wstring& line) { return fake::split_command_line(line); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fake::reset();
    reset_launcher_state();
    // The input is the launcher's own command line, as UTF-16LE code units.
    std::wstring line;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        wchar_t unit = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
        if (unit != 0) line += unit;
    }
    fake::settings().own_image = L"C:\\Program Files\\Tool\\tool.exe";
    fake::settings().command_line = line;

    static child_launch launch;
    launch.child_image_path[0] = 0;
    fake::ProcessEnded ended = fake::run_to_end([] { build_child_command_line(launch); });
    if (ended.status != -1) {
        // Only a line beyond its 32767 characters may stop it; inputs are far shorter.
        std::fprintf(stderr, "stopped on a line of %zu units\n", line.size());
        std::abort();
    }
    std::vector<std::wstring> want = split(line);
    want[0] = L"C:\\Program Files\\Tool\\tool.exe";
    std::vector<std::wstring> got = split(launch.child_command_line);
    if (got != want) {
        std::fprintf(stderr, "round trip lost an element: %s\n-> %s\n", narrow(line).c_str(),
                     narrow(launch.child_command_line).c_str());
        std::abort();
    }
    return 0;
}
