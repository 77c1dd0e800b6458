// The first start of a cached run: the sibling, its lock, the unpacking
// under the parent's stop handshake, the mark, the rename.
#include "launcher/cache_first_start.h"

#include "diagnostics/bounded_text.h"
#include "diagnostics/diagnostics.h"
#include "launcher/cache_gate.h"
#include "launcher/child_supervision.h"
#include "launcher/created_file_deletion.h"
#include "launcher/run_start.h"
#include "launcher/run_stop.h"
#include "launcher/session_end.h"
#include "paths/directory_creation.h"
#include "paths/made_directories.h"
#include "paths/system_paths.h"
#include "paths/target_directory.h"
#include "payload/payload_unpacking.h"
#include "platform/platform.h"
#include "settings/build_settings.h"

platform::HANDLE unpack_into_place(const cached_run& run) {
    wchar_t parent[cache_path_capacity];
    copy_wide(parent, cache_path_capacity, run.cache_directory);
    if (cut_at_last_backslash(parent) && !make_shared_directory(parent))
        fail_naming(open_for_writing_line, run.cache_directory);

    wchar_t sibling_directory[cache_path_capacity];
    copy_wide(sibling_directory, cache_path_capacity, run.cache_directory);
    append_wide(sibling_directory, cache_path_capacity, unpacking_part);
    append_run_tag(sibling_directory, cache_path_capacity, run);
    wchar_t lock_path[cache_path_capacity];
    copy_wide(lock_path, cache_path_capacity, sibling_directory);
    append_wide(lock_path, cache_path_capacity, lock_part);
    // Made before the sibling and gone with this process, however it ends:
    // while it is open, the sibling is in use.
    platform::HANDLE lock = create_file_at(lock_path, platform::GENERIC_WRITE, 0, platform::CREATE_NEW,
                                           platform::FILE_FLAG_DELETE_ON_CLOSE);
    if (lock == platform::INVALID_HANDLE_VALUE) fail_naming(open_for_writing_line, lock_path);

    set_target_directory(sibling_directory);
    if (!platform::SetConsoleCtrlHandler(console_control_handler, platform::TRUE))
        fatal_error(handler_failed_message);
    if (parent_watches_session_end()) watch_session_end(stop_run_at_session_end);
    begin_writing();
    // The sibling is made first, as the unpacking would make it, and gets
    // the mark at once: a sibling that a killed start leaves is the
    // launcher's by its mark, which a folder of the user's of that name
    // lacks. Made new: whatever stands at the mark's name in the fresh
    // sibling (a link put there) is not the run's to write through. The mark
    // tells a complete cache only in the cache's place, where the rename
    // puts it once every entry is written.
    reach_stop_point();
    if (!ensure_directory(sibling_directory) || !is_made_directory(sibling_directory))
        fail_naming(open_for_writing_line, sibling_directory);
    wchar_t mark_path[cache_path_capacity];
    form_mark_path(mark_path, sibling_directory, payload_identity_setting());
    platform::HANDLE new_mark = create_file_at(mark_path, platform::GENERIC_WRITE, 0, platform::CREATE_NEW, 0);
    bool marked = new_mark != platform::INVALID_HANDLE_VALUE && write_application_identity(new_mark);
    if (new_mark != platform::INVALID_HANDLE_VALUE) platform::CloseHandle(new_mark);
    if (!marked) {
        clean_up_before_report(nullptr);
        fail_naming(open_for_writing_line, mark_path);
    }
    payload_reader reader{run.entries_start, {}};
    entry_paths paths{};
    unpack_payload(reader, target_directory(), paths, parent_unpack_stop_points);
    reach_stop_point();
    keep_written_files();

    // The sibling's hold would refuse its own rename; a failed rename's
    // deletion checks the sibling's identity instead.
    release_made_directory_holds();
    // Under the gate, the cache moved into place (or the winner's, there
    // already) is opened before any start of another payload can take it
    // for unused.
    platform::HANDLE gate = take_cache_gate(run);
    bool moved = move_file_at(sibling_directory, run.place, 0);
    platform::DWORD error = platform::GetLastError();
    platform::HANDLE mark = open_mark(run.place, payload_identity_setting(), platform::FILE_SHARE_READ);
    bool there = mark != platform::INVALID_HANDLE_VALUE ||
                 file_attributes_at(run.place) != platform::INVALID_FILE_ATTRIBUTES;
    release_cache_gate(gate);
    if (!moved) {
        // The sibling is this run's alone; the winner's cache is there, or
        // the move was refused.
        // Tried again while something of it is held for a moment (another
        // start looking at the siblings beside the cache), as a fresh run's
        // deletion is.
        delete_everything_recorded_with_repeats();
        if (!there) {
            report_system_error("Error, couldn't move the unpacked files into the cache folder.", error);
            platform::exit(failure_exit_status);
        }
    }
    if (parent_watches_session_end()) wait_for_session_end_watch();
    platform::CloseHandle(lock);
    return mark;
}
