// Expansion of path templates and the values of their keys.
#include "paths/path_template.h"

#include "diagnostics/bounded_text.h"
#include "diagnostics/diagnostics.h"
#include "settings/build_settings.h"
#include "settings/template_keys.h"
#include "paths/environment.h"
#include "paths/executable_path.h"
#include "platform/platform.h"

namespace {

// Room for the text of one key; the longest key name has 12 characters.
constexpr std::size_t key_capacity = 1024;

// Room for the decimal texts of a process identifier and of a time.
constexpr std::size_t number_capacity = 128;

const wchar_t program_template[] = L"{PROGRAM}";

void remove_trailing_backslashes(wchar_t* output) {
    std::size_t length = wide_length(output);
    while (length > 0 && output[length - 1] == L'\\') output[--length] = 0;
}

std::size_t room_left(const wchar_t* output, std::uint64_t capacity) {
    return static_cast<std::size_t>(capacity) - wide_length(output);
}

void append_temp_directory(wchar_t* output, std::uint64_t capacity) {
    std::size_t length = wide_length(output);
    std::size_t room = room_left(output, capacity);
    platform::DWORD bounded = room > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<platform::DWORD>(room);
    platform::DWORD stored = platform::GetTempPathW(bounded, output + length);
    // A failed call, or a path that does not fit, leaves the value empty.
    if (stored == 0 || stored >= bounded) output[length] = 0;
}

bool append_folder(wchar_t* output, std::uint64_t capacity, int folder) {
    wchar_t path[platform::MAX_PATH];
    if (platform::SHGetFolderPathW(nullptr, folder, nullptr, platform::SHGFP_TYPE_CURRENT, path) != platform::S_OK)
        return false;
    require_terminator(path, platform::MAX_PATH);
    append_wide(output, capacity, path);
    return true;
}

// Whether text begins as an absolute Windows path does: a drive and "\", or "\\".
bool is_absolute_path(const wchar_t* text) {
    bool drive = ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z')) && text[1] == L':' &&
                 text[2] == L'\\';
    return drive || (text[0] == L'\\' && text[1] == L'\\');
}

// CACHE_DIR. A cached run takes LOCALAPPDATA, which Windows sets at logon to
// the shell's own answer, when it holds an absolute path: the shell (shell32
// with user32 and gdi32) would cost a warm start more than the application's
// own start. Otherwise, and in a fresh run always, the shell answers.
bool append_local_application_data(wchar_t* output, std::uint64_t capacity) {
    if (run_mode_setting() == cached_run_mode) {
        wchar_t* value = read_environment_variable(L"LOCALAPPDATA");
        if (value != nullptr && is_absolute_path(value) && wide_length(value) < platform::MAX_PATH) {
            append_wide(output, capacity, value);
            return true;
        }
    }
    return append_folder(output, capacity, platform::CSIDL_LOCAL_APPDATA);
}

// The executable's full module path, the same in both roles; argv[0] is only
// what the starting program typed (in the parent, a bare name found on the PATH).
void append_program(wchar_t* output, std::uint64_t capacity) {
    append_wide(output, capacity, get_executable_path(false));
}

// PROGRAM_BASE and PROGRAM_DIR: "{PROGRAM}" expanded at the end of the
// output, then trimmed there.
bool append_program_part(wchar_t* output, std::uint64_t capacity, bool directory_part) {
    std::size_t length = wide_length(output);
    wchar_t* appended = output + length;
    if (!expand_path_template(appended, program_template, capacity - length)) return false;
    std::size_t appended_length = wide_length(appended);
    if (directory_part) {
        for (std::size_t i = appended_length; i > 0; --i) {
            if (appended[i - 1] == L'\\') {
                appended[i - 1] = 0;
                break;
            }
        }
    } else if (appended_length > 3 && platform::_wcsicmp(appended + appended_length - 4, L".exe") == 0) {
        appended[appended_length - 4] = 0;
    }
    return true;
}

void append_process_id(wchar_t* output, std::uint64_t capacity) {
    wchar_t* inherited = read_environment_variable(parent_variable);
    if (inherited != nullptr) {
        for (const wchar_t* p = inherited; *p != 0; ++p)
            if (!platform::iswctype(*p, platform::CTYPE_DIGIT)) fatal_stop();
        append_wide(output, capacity, inherited);
        return;
    }
    wchar_t own_id[number_capacity];
    format_decimal(own_id, number_capacity, static_cast<std::int32_t>(platform::GetCurrentProcessId()));
    append_wide(output, capacity, own_id);
}

void append_start_time(wchar_t* output, std::uint64_t capacity) {
    wchar_t* inherited = read_environment_variable(start_variable);
    // Any other text would become part of a path: a fresh time replaces it.
    if (inherited != nullptr && is_start_time_text(inherited)) {
        append_wide(output, capacity, inherited);
        return;
    }
    append_fresh_start_time(output, capacity);
}

}  // namespace

void append_fresh_start_time(wchar_t* output, std::uint64_t capacity) {
    platform::FILETIME now;
    platform::GetSystemTimeAsFileTime(&now);
    std::uint64_t intervals = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    wchar_t text[number_capacity];
    format_decimal(text, number_capacity, static_cast<std::int64_t>(intervals));
    set_environment_variable(start_variable, text);
    append_wide(output, capacity, text);
}

void store_start_time_if_missing() {
    wchar_t* inherited = read_environment_variable(start_variable);
    if (inherited != nullptr && is_start_time_text(inherited)) return;
    wchar_t unused[number_capacity];
    unused[0] = 0;
    append_fresh_start_time(unused, number_capacity);
}

namespace {

// Appends the value of the key that key_text names (settings/template_keys.h);
// false for a text that names no key, or a value the system cannot give.
bool append_key_value(wchar_t* output, std::uint64_t capacity, const wchar_t* key_text) {
    const template_key* key =
        find_template_key([key_text](const wchar_t* name) { return platform::_wcsicmp(key_text, name) == 0; });
    if (key == nullptr) return false;
    switch (key->id) {
    case template_key_id::temp:
        append_temp_directory(output, capacity);
        break;
    case template_key_id::program:
        append_program(output, capacity);
        break;
    case template_key_id::program_base:
        if (!append_program_part(output, capacity, false)) return false;
        break;
    case template_key_id::program_dir:
        if (!append_program_part(output, capacity, true)) return false;
        break;
    case template_key_id::pid:
        append_process_id(output, capacity);
        break;
    case template_key_id::home:
        if (!append_folder(output, capacity, platform::CSIDL_PROFILE)) return false;
        break;
    case template_key_id::cache_dir:
        if (!append_local_application_data(output, capacity)) return false;
        break;
    case template_key_id::company:
        append_wide(output, capacity, company_setting);
        break;
    case template_key_id::product:
        append_wide(output, capacity, product_setting);
        break;
    case template_key_id::version:
        append_wide(output, capacity, version_setting);
        break;
    case template_key_id::time:
        append_start_time(output, capacity);
        break;
    case template_key_id::payload_id:
        append_wide(output, capacity, payload_identity_setting());
        break;
    }
    if (key->trims_trailing_backslashes) remove_trailing_backslashes(output);
    return true;
}

}  // namespace

bool is_start_time_text(const wchar_t* text) {
    // The texts that "%lld" makes of a signed 64-bit number.
    const wchar_t* p = text;
    bool negative = *p == L'-';
    if (negative) ++p;
    if (*p == 0) return false;
    std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    std::uint64_t value = 0;
    for (; *p != 0; ++p) {
        if (*p < L'0' || *p > L'9') return false;
        std::uint64_t digit = static_cast<std::uint64_t>(*p - L'0');
        if (value > (limit - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

bool inherited_start_time_is_usable() {
    wchar_t* inherited = read_environment_variable(start_variable);
    return inherited == nullptr || is_start_time_text(inherited);
}

bool expand_path_template(wchar_t* output, const wchar_t* path_template, std::uint64_t capacity) {
    if (capacity == 0) return false;
    output[0] = 0;
    return scan_template(
        path_template, wide_length(path_template),
        [&](wchar_t c) {
            std::size_t length = wide_length(output);
            if (length + 2 > capacity) return false;
            output[length] = c;
            output[length + 1] = 0;
            return true;
        },
        [&](const wchar_t* text, std::size_t length) {
            // Text too long for the key buffer names no key.
            if (length + 1 > key_capacity) return false;
            wchar_t key[key_capacity];
            for (std::size_t i = 0; i < length; ++i) key[i] = text[i];
            key[length] = 0;
            return append_key_value(output, capacity, key);
        });
}
