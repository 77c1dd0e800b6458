// Resetting the launcher's process-wide state between tests.
#include "tests/support/launcher_fixture.h"

#include "launcher/child_command_line.h"
#include "launcher/launcher_main.h"
#include "launcher/run_stop.h"
#include "launcher/session_end.h"
#include "paths/directory_creation.h"
#include "paths/executable_path.h"
#include "paths/made_directories.h"
#include "payload/extract_payload.h"
#include "payload/payload_reader.h"

#include <cstring>

void reset_launcher_state() {
    target_directory[0] = 0;
    cleanup_armed = false;
    payload_cursor = nullptr;
    payload_end = nullptr;
    entry_name[0] = 0;
    entry_path[0] = 0;
    application_module_path[0] = 0;
    std::memset(unpack_buffer, 0, sizeof unpack_buffer);
    // The entries belong to the double's heap, which reset() has released.
    for (auto& entry : created_directories) entry = nullptr;
    created_directory_count = 0;
    reset_made_directories();
    written_entry_count = 0;
    first_payload_entry = nullptr;
    plain_executable_path[0] = 0;
    resolved_executable_path[0] = 0;
    child_image_path[0] = 0;
    child_command_line[0] = 0;
    reset_run_stop();
    parent_watches_session_end = false;
}

bool is_deletion_call(const fake::Call& c) {
    for (const char* name :
         {"FindFirstFileW", "FindNextFileW", "FindClose", "DeleteFileW", "RemoveDirectoryW", "SetFileAttributesW",
          "SetFileInformationByHandle"})
        if (c.name == name) return true;
    return false;
}

std::vector<std::string> deletion_report_order() {
    std::vector<std::string> order;
    for (const fake::Call& c : fake::calls()) {
        if (is_deletion_call(c)) {
            if (order.empty() || order.back() != "deletion") order.push_back("deletion");
        } else if (c.name == "fprintf_stderr" || c.name == "exit") {
            order.push_back(c.name);
        }
    }
    return order;
}

std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += (c > 0 && c < 0x80) ? static_cast<char>(c) : '?';
    return out;
}

std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }
