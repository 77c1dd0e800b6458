// The cached run's sequence: the cache folder named and the payload vouched
// for, its neighbours tidied, the cache opened (or made by a first start) and
// its entries made whole, and the application started from it.
#include "launcher/cached_run.h"

#include "diagnostics/bounded_text.h"
#include "diagnostics/diagnostics.h"
#include "launcher/cache_entry_check.h"
#include "launcher/cache_first_start.h"
#include "launcher/cache_gate.h"
#include "launcher/cache_names.h"
#include "launcher/cache_neighbour_tidying.h"
#include "launcher/run_start.h"
#include "launcher/splash_screen.h"
#include "paths/environment.h"
#include "paths/executable_path.h"
#include "paths/path_template.h"
#include "paths/system_paths.h"
#include "payload/application_module.h"
#include "payload/payload_reader.h"
#include "payload/payload_unpacking.h"
#include "platform/platform.h"
#include "settings/build_settings.h"

namespace {

const char not_a_cache_message[] = "Error, '%ls' is in the cache folder's place but is no cache of this payload.\n";
const char second_place_message[] = "Note, '%ls' is in the cache folder's place but is no cache of this payload: it "
                                    "stays as it is, and the application runs from '%ls'.\n";

// Opens the cache at the run's place, its mark held open until the process
// ends, or makes it there by a first start when the place is free. The mark is opened
// and the place looked at under the gate, so that no start of another
// payload moves the cache aside between the two. INVALID_HANDLE_VALUE when
// a folder without the mark stands in the cache's place.
platform::HANDLE open_or_make_cache(const cached_run& run) {
    platform::HANDLE gate = take_cache_gate(run);
    platform::HANDLE mark = open_mark(run.place, payload_identity_setting(), platform::FILE_SHARE_READ);
    bool free = mark == platform::INVALID_HANDLE_VALUE &&
                file_attributes_at(run.place) == platform::INVALID_FILE_ATTRIBUTES;
    release_cache_gate(gate);
    return free ? unpack_into_place(run) : mark;
}

}  // namespace

int run_cached_role(const wchar_t* cache_template, int argument_count, wchar_t** argument_vector) {
    cached_run run{};
    announce_parent_process(run.process_id_text, run_number_capacity);
    payload_reader reader{};
    name_folder_and_accept_payload(reader, run.cache_directory, cache_path_capacity, cache_template,
                                   starting_role::cached);
    start_splash(reader.payload_cursor);
    run.entries_start = reader.payload_cursor;
    // The TIME key stores the start time when there is none yet, as in the
    // fresh run; it also names this run's sibling.
    if (!expand_path_template(run.start_time_text, L"{TIME}", run_number_capacity)) fatal_stop();

    tidy_cache_neighbours(run);
    copy_wide(run.place, cache_path_capacity, run.cache_directory);
    if (open_or_make_cache(run) == platform::INVALID_HANDLE_VALUE) {
        // A folder there that is no cache of this payload (its mark deleted
        // by a cleaning tool, a folder of the user's) is not provably the
        // cache's: it stays, and the cache has its second place.
        append_wide(run.place, cache_path_capacity, second_place_part);
        if (open_or_make_cache(run) == platform::INVALID_HANDLE_VALUE) fail_naming(not_a_cache_message, run.place);
        platform::fprintf_stderr(second_place_message, run.cache_directory, run.place);
    }
    make_cache_entries_whole(run);

    reader.payload_cursor = run.entries_start;
    entry_paths paths{};
    name_module_entry(reader, paths, run.place);
    set_application_variables(argument_vector[0]);
    // The application gets the executable's full path as argv[0], as the
    // second instance of a fresh run does from its command line.
    argument_vector[0] = const_cast<wchar_t*>(get_executable_path(false));
    splash_application_started(platform::GetCurrentProcessId());
    int result = start_application_module(run.place, paths.application_module_path, argument_count, argument_vector);
    end_splash();
    return result;
}
