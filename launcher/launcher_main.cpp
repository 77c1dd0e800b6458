// The main flow: the role decision over the environment protocol, and the
// steps of the parent and the child role in their order.
#include "launcher/launcher_main.h"

#include "diagnostics/bounded_text.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/error_dialog.h"
#include "launcher/cached_run.h"
#include "launcher/child_command_line.h"
#include "launcher/child_supervision.h"
#include "launcher/dead_run_sweep.h"
#include "launcher/run_mark.h"
#include "launcher/run_start.h"
#include "launcher/run_stop.h"
#include "launcher/session_end.h"
#include "launcher/splash_screen.h"
#include "paths/environment.h"
#include "paths/executable_path.h"
#include "paths/path_template.h"
#include "paths/target_directory.h"
#include "payload/application_module.h"
#include "payload/payload_reader.h"
#include "payload/payload_unpacking.h"
#include "platform/platform.h"
#include "settings/build_settings.h"

#include <cwchar>

namespace {

// Room for the executable path of the process named by ZABRIK_ONEFILE_PARENT.
constexpr platform::DWORD other_executable_capacity = 2048;

// Room for the decimal text of a process identifier.
constexpr std::size_t process_id_capacity = 128;

// Whether value is a process identifier as the parent writes it: decimal
// digits only, without sign, blank or leading zero, within 32 bits. Any
// other spelling ("032", " 32", "+32") would make the PID key name another
// directory than the parent's.
bool is_plain_process_id(const wchar_t* value) {
    if (value[0] < L'1' || value[0] > L'9') return false;
    std::uint64_t number = 0;
    for (const wchar_t* p = value; *p != 0; ++p) {
        if (*p < L'0' || *p > L'9') return false;
        number = number * 10 + static_cast<std::uint64_t>(*p - L'0');
        if (number > 0xFFFFFFFFu) return false;
    }
    return true;
}

// Whether value is the plain decimal identifier of a running process whose
// executable, in comparable form, is the launcher's own.
bool names_instance_of_own_executable(const wchar_t* value) {
    if (!is_plain_process_id(value)) return false;
    platform::set_errno(0);
    wchar_t* end = nullptr;
    platform::DWORD process_id = platform::wcstoul(value, &end, 10);
    if (platform::get_errno() != 0 || end == nullptr || *end != 0) return false;

    platform::HANDLE process = platform::OpenProcess(
        platform::PROCESS_QUERY_INFORMATION | platform::PROCESS_VM_READ, platform::FALSE, process_id);
    if (process == nullptr) return false;

    wchar_t other_executable[other_executable_capacity];
    if (platform::K32GetModuleFileNameExW(process, nullptr, other_executable, other_executable_capacity) == 0) {
        platform::CloseHandle(process);
        return false;
    }
    // A path without a comparable form (its file deleted, say) names another executable.
    bool same = normalize_executable_path(other_executable, other_executable_capacity) &&
                std::wcscmp(other_executable, get_executable_path(true)) == 0;
    platform::CloseHandle(process);
    return same;
}

int run_parent_role(wchar_t** argument_vector) {
    wchar_t own_id[process_id_capacity];
    announce_parent_process(own_id, process_id_capacity);
    wchar_t folder[target_directory_capacity];
    payload_reader reader{};
    name_folder_and_accept_payload(reader, folder, target_directory_capacity, directory_template,
                                   starting_role::fresh_parent);
    start_splash(reader.payload_cursor);
    store_start_time_if_missing();
    if (parent_watches_session_end()) watch_session_end(stop_run_at_session_end);
    // The line depends on nothing that unpacking does; one that cannot fit
    // is found before anything is written.
    child_launch launch{};
    build_child_command_line(launch);
    begin_writing();
    mark_fresh_run_folder(target_directory());
    entry_paths paths{};
    unpack_payload(reader, target_directory(), paths, parent_unpack_stop_points);

    set_application_variables(argument_vector[0]);

    platform::DWORD exit_code = run_child_and_wait(launch);
    end_splash();
    finish_run();
    cleanup_target_directory();
    if (parent_watches_session_end()) wait_for_session_end_watch();
    return static_cast<int>(exit_code);
}

int run_child_role(int argument_count, wchar_t** argument_vector) {
    wchar_t folder[target_directory_capacity];
    payload_reader reader{};
    name_folder_and_accept_payload(reader, folder, target_directory_capacity, directory_template, starting_role::child);
    hold_parents_run_mark(target_directory());
    entry_paths paths{};
    name_module_entry(reader, paths, target_directory());
    return start_application_module(target_directory(), paths.application_module_path, argument_count,
                                    argument_vector);
}

}  // namespace

launcher_role decide_role() {
    wchar_t* value = read_environment_variable(parent_variable);
    // A start time that is no number is stale like a parent that is none:
    // it would name a directory that no run of this launcher made. A child
    // needs the parent's start time: without it, its TIME key would name a
    // fresh directory.
    if (value == nullptr) {
        if (inherited_start_time_is_usable()) return launcher_role::parent;
    } else if (names_instance_of_own_executable(value)) {
        wchar_t* start = read_environment_variable(start_variable);
        if (start != nullptr && is_start_time_text(start)) return launcher_role::child;
    }
    set_environment_variable(parent_variable, nullptr);
    set_environment_variable(start_variable, nullptr);
    return launcher_role::parent;
}

int launcher_main(int argument_count, wchar_t** argument_vector) {
    if (argument_count < 1 || argument_vector == nullptr || argument_vector[0] == nullptr) fatal_stop();
    if (error_dialog_setting() != error_dialog_off) show_failures_in_dialog(product_setting);
    if (decide_role() == launcher_role::child) return run_child_role(argument_count, argument_vector);
    if (run_mode_setting() == cached_run_mode) return run_cached_role(directory_template, argument_count, argument_vector);
    return run_parent_role(argument_vector);
}
