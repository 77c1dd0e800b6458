// The names of the cache's mark and of the cache folder's neighbours.
#include "launcher/cache_names.h"

#include "diagnostics/bounded_text.h"
#include "diagnostics/diagnostics.h"
#include "paths/system_paths.h"
#include "settings/build_settings.h"
#include "settings/template_keys.h"

#include <cstdint>
#include <cwchar>

namespace {

const wchar_t mark_name_start[] = L"" ZABRIK_CACHE_MARK_NAME_START;

static_assert(sizeof unpacking_part / sizeof(wchar_t) - 1 + longest_pid_text + 1 + longest_time_text +
                      sizeof lock_part / sizeof(wchar_t) - 1 ==
                  longest_cache_name_suffix,
              "the tool leaves room in the cache folder's name for the longest of its neighbours' names");
static_assert(sizeof removing_part <= sizeof unpacking_part, "a cache moved aside takes no more room");
static_assert(sizeof second_place_part / sizeof(wchar_t) - 1 + sizeof removing_part / sizeof(wchar_t) - 1 +
                      longest_pid_text + 1 + longest_time_text <=
                  longest_cache_name_suffix,
              "a second place moved aside fits in the room of the neighbours' names");

}  // namespace

void append_run_tag(wchar_t* path, std::size_t capacity, const cached_run& run) {
    append_wide(path, capacity, run.process_id_text);
    append_wide(path, capacity, L"-");
    append_wide(path, capacity, run.start_time_text);
}

std::size_t locate_identity_in_name(const wchar_t* cache_directory, std::size_t& name_at) {
    std::size_t length = wide_length(cache_directory);
    name_at = length;
    while (name_at > 0 && cache_directory[name_at - 1] != L'\\') --name_at;
    std::size_t identity_at = length + 1;
    std::size_t identity_length = wide_length(payload_identity_setting());
    if (identity_length == payload_identity_length)
        for (std::size_t at = name_at; at + identity_length <= length; ++at)
            if (std::wcsncmp(cache_directory + at, payload_identity_setting(), identity_length) == 0) identity_at = at;
    return identity_at;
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

bool write_application_identity(platform::HANDLE mark) {
    unsigned char bytes[2 * application_identity_capacity];
    std::size_t length = wide_length(application_identity_setting);
    for (std::size_t i = 0; i < length; ++i) {
        auto unit = static_cast<std::uint32_t>(application_identity_setting[i]);
        bytes[2 * i] = static_cast<unsigned char>(unit & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>((unit >> 8) & 0xFF);
    }
    auto size = static_cast<platform::DWORD>(2 * length);
    platform::DWORD written = 0;
    return platform::WriteFile(mark, bytes, size, &written, nullptr) != 0 && written == size;
}

bool mark_names_this_application(platform::HANDLE mark) {
    // One byte more than the identity can take: a longer mark is another's.
    unsigned char bytes[2 * application_identity_capacity + 1];
    platform::DWORD read = 0;
    if (platform::ReadFile(mark, bytes, sizeof bytes, &read, nullptr) == 0) return false;
    std::size_t length = wide_length(application_identity_setting);
    if (length == 0 || read != 2 * length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        auto unit = static_cast<std::uint32_t>(application_identity_setting[i]);
        if (bytes[2 * i] != (unit & 0xFF) || bytes[2 * i + 1] != ((unit >> 8) & 0xFF)) return false;
    }
    return true;
}

void fail_naming(const char* format, const wchar_t* path) { fatal_line_error(format, path); }
