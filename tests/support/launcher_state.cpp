// Resetting the launcher's process-wide state between tests.
#include "tests/support/launcher_fixture.h"

#include "diagnostics/diagnostics_testing.h"
#include "launcher/launcher_testing.h"
#include "paths/made_directories.h"
#include "paths/paths_testing.h"
#include "payload/payload_testing.h"

// Each unit resets its own state; this only names the units.
void reset_launcher_state() {
    reset_error_dialog();
    reset_diagnostics();
    reset_target_directory();
    reset_directory_creation();
    reset_made_directories();
    reset_executable_path();
    reset_payload_reader();
    reset_application_module();
    reset_module_imports();
    reset_payload_unpacking();
    reset_worker_threads();
    reset_written_file_records();
    reset_child_command_line();
    reset_run_stop();
    reset_child_supervision();
    reset_session_end();
    reset_splash();
    reset_cache_entry_check();
    reset_cache_neighbour_tidying();
    reset_run_mark();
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
        } else if (c.name == "fprintf_stderr" || c.name == "MessageBoxW" || c.name == "exit") {
            order.push_back(c.name);
        }
    }
    return order;
}

std::string narrow(const std::wstring& text) {
    std::string out;
    // The lower bound turns a null into '?' too, so an embedded terminator stays visible in the
    // printed text.
    for (wchar_t c : text) out += (c > 0 && c < 0x80) ? static_cast<char>(c) : '?';
    return out;
}

// Each char becomes one wchar_t with no decoding, so the result has as many units as s has bytes.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::size_t held_made_directories() {
    std::size_t held = 0;
    const made_directory* record = first_made_directory_record();
    for (std::size_t i = 0; i < made_directory_count() && record != nullptr; ++i, record = record->next)
        held += record->hold.load() != nullptr ? 1 : 0;
    return held;
}
