// The start shared by every role.
#include "launcher/run_start.h"

#include "diagnostics/bounded_text.h"
#include "diagnostics/diagnostics.h"
#include "launcher/child_supervision.h"
#include "paths/environment.h"
#include "paths/path_template.h"
#include "paths/target_directory.h"
#include "payload/payload_check.h"
#include "payload/payload_reader.h"
#include "payload/payload_unpacking.h"
#include "platform/platform.h"

void announce_parent_process(wchar_t* own_id, std::size_t capacity) {
    format_decimal(own_id, capacity, static_cast<std::int32_t>(platform::GetCurrentProcessId()));
    set_environment_variable(parent_variable, own_id);
}

void name_folder_and_accept_payload(payload_reader& reader, wchar_t* folder, std::size_t capacity,
                                    const wchar_t* folder_template, starting_role role) {
    bool expanded = expand_path_template(folder, folder_template, capacity);
    // The fresh run's folder and its child's is the target directory; the
    // cached run's first start takes a sibling of its folder for it.
    if (role != starting_role::cached) set_target_directory(folder);
    find_payload(reader);
    if (!expanded) fatal_expansion_error(folder_template);
    if (role == starting_role::fresh_parent &&
        !platform::SetConsoleCtrlHandler(console_control_handler, platform::TRUE))
        fatal_error(handler_failed_message);
    if (!accept_payload_header(reader)) fatal_error(header_missing_message);
    std::size_t entry_count = check_payload_entries(reader);
    if (role != starting_role::child) check_entry_places(reader, entry_count);
}

void name_module_entry(payload_reader& reader, entry_paths& paths, const wchar_t* folder) {
    if (read_entry_name(reader)) {
        report_system_error(load_dll_message, platform::ERROR_FILE_NOT_FOUND);
        platform::exit(failure_exit_status);
    }
    name_application_module(paths, folder, reader);
}
