// The names of the cache's mark and of the cache folder's neighbours.
#include "launcher/cache_names.h"

#include "diagnostics/bounded_text.h"
#include "diagnostics/diagnostics.h"
#include "paths/system_paths.h"
#include "settings/build_settings.h"
#include "settings/template_keys.h"

namespace {

const wchar_t mark_name_start[] = L"" ZABRIK_CACHE_MARK_NAME_START;

static_assert(sizeof unpacking_part / sizeof(wchar_t) - 1 + longest_pid_text + 1 + longest_time_text +
                      sizeof lock_part / sizeof(wchar_t) - 1 ==
                  longest_cache_name_suffix,
              "the tool leaves room in the cache folder's name for the longest of its neighbours' names");
static_assert(sizeof removing_part <= sizeof unpacking_part, "a cache moved aside takes no more room");

}  // namespace

void append_run_tag(wchar_t* path, std::size_t capacity, const cached_run& run) {
    append_wide(path, capacity, run.process_id_text);
    append_wide(path, capacity, L"-");
    append_wide(path, capacity, run.start_time_text);
}

void form_mark_path(wchar_t* path, const wchar_t* directory, const wchar_t* identity) {
    copy_wide(path, cache_path_capacity, directory);
    append_wide(path, cache_path_capacity, L"\\");
    append_wide(path, cache_path_capacity, mark_name_start);
    append_wide(path, cache_path_capacity, identity);
}

platform::HANDLE open_mark(const wchar_t* directory, const wchar_t* identity, platform::DWORD share_mode) {
    wchar_t mark_path[cache_path_capacity];
    form_mark_path(mark_path, directory, identity);
    return create_file_at(mark_path, platform::GENERIC_READ, share_mode, platform::OPEN_EXISTING,
                          platform::FILE_ATTRIBUTE_NORMAL);
}

void fail_naming(const char* format, const wchar_t* path) {
    platform::fprintf_stderr(format, path);
    platform::exit(failure_exit_status);
}
