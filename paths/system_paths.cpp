// The \\?\ form of plain paths, and the file calls that take it.
#include "paths/system_paths.h"

#include "diagnostics/bounded_text.h"

namespace {

// True when the text from start on holds only components that the \\?\ form
// keeps as the plain form reads them: no forward slash, no empty component,
// no "." or "..", none ending in a dot or a blank.
bool has_plain_components(const wchar_t* start) {
    const wchar_t* component = start;
    for (const wchar_t* p = start;; ++p) {
        if (*p == L'/') return false;
        if (*p == L'\\' || *p == 0) {
            std::size_t length = static_cast<std::size_t>(p - component);
            if (length == 0) return false;
            wchar_t last = component[length - 1];
            if (last == L'.' || last == L' ') return false;
            if (*p == 0) return true;
            component = p + 1;
        }
    }
}

bool put_fitting(wchar_t* output, const wchar_t* prefix, const wchar_t* path) {
    std::size_t prefix_length = wide_length(prefix);
    std::size_t length = wide_length(path);
    if (prefix_length + length + 1 > system_path_capacity) return false;
    for (std::size_t i = 0; i < prefix_length; ++i) output[i] = prefix[i];
    for (std::size_t i = 0; i <= length; ++i) output[prefix_length + i] = path[i];
    return true;
}

}  // namespace

bool form_system_path(wchar_t* output, const wchar_t* path) {
    output[0] = 0;
    bool drive = ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) && path[1] == L':' &&
                 path[2] == L'\\' && path[3] != 0 && has_plain_components(path + 3);
    bool share = path[0] == L'\\' && path[1] == L'\\' && path[2] != L'?' && path[2] != L'.' && path[2] != 0 &&
                 has_plain_components(path + 2);
    if (drive) return put_fitting(output, L"\\\\?\\", path);
    if (share) return put_fitting(output, L"\\\\?\\UNC\\", path + 2);
    return put_fitting(output, L"", path);
}

namespace {

// The system form of one path, on the caller's stack; a path whose form
// does not fit goes to the system as it is, which refuses it as it refuses
// any plain path that long.
struct system_form {
    wchar_t text[system_path_capacity];
    const wchar_t* path;
    explicit system_form(const wchar_t* plain) : path(form_system_path(text, plain) ? text : plain) {}
};

}  // namespace

platform::HANDLE create_file_at(const wchar_t* path, platform::DWORD access, platform::DWORD share_mode,
                                platform::DWORD creation_disposition, platform::DWORD flags_and_attributes) {
    return platform::CreateFileW(system_form(path).path, access, share_mode, nullptr, creation_disposition,
                                 flags_and_attributes, nullptr);
}

bool create_directory_at(const wchar_t* path) {
    return platform::CreateDirectoryW(system_form(path).path, nullptr) != 0;
}

platform::DWORD file_attributes_at(const wchar_t* path) { return platform::GetFileAttributesW(system_form(path).path); }

bool file_attribute_data_at(const wchar_t* path, platform::WIN32_FILE_ATTRIBUTE_DATA* data) {
    return platform::GetFileAttributesExW(system_form(path).path, data) != 0;
}

bool move_file_at(const wchar_t* existing_path, const wchar_t* new_path, platform::DWORD flags) {
    system_form from(existing_path);
    system_form to(new_path);
    return platform::MoveFileExW(from.path, to.path, flags) != 0;
}

bool delete_file_at(const wchar_t* path) { return platform::DeleteFileW(system_form(path).path) != 0; }

platform::HANDLE find_first_file_at(const wchar_t* pattern, platform::WIN32_FIND_DATAW* found) {
    return platform::FindFirstFileW(system_form(pattern).path, found);
}
