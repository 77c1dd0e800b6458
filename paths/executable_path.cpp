// Executable path resolution for the role check.
#include "paths/executable_path.h"

#include "diagnostics/bounded_text.h"
#include "diagnostics/diagnostics.h"
#include "paths/environment.h"
#include "paths/paths_testing.h"
#include "platform/platform.h"

#include <cwchar>

namespace {

// The two forms of the own executable's path, each computed on its first
// request; empty before.
wchar_t plain_executable_path[executable_path_capacity];
wchar_t resolved_executable_path[executable_path_capacity];

// Removes count code units from the start of path, keeping the rest.
void drop_prefix(wchar_t* path, std::size_t count) {
    std::size_t length = wide_length(path);
    for (std::size_t i = count; i <= length; ++i) path[i - count] = path[i];
}

// A copy of text in memory from platform::malloc; null without memory.
wchar_t* copy_to_heap(const wchar_t* text) {
    std::size_t length = wide_length(text);
    auto* copy = static_cast<wchar_t*>(platform::malloc((length + 1) * sizeof(wchar_t)));
    if (copy == nullptr) return nullptr;
    for (std::size_t i = 0; i <= length; ++i) copy[i] = text[i];
    return copy;
}

}  // namespace

const wchar_t* get_executable_path(bool resolved) {
    if (resolved) {
        if (resolved_executable_path[0] == 0) {
            platform::GetModuleFileNameW(nullptr, resolved_executable_path, executable_path_capacity);
            // The own executable is running, so its path has a comparable form.
            if (!normalize_executable_path(resolved_executable_path, executable_path_capacity)) fatal_stop();
        }
        return resolved_executable_path;
    }
    if (plain_executable_path[0] == 0) {
        platform::GetModuleFileNameW(nullptr, plain_executable_path, executable_path_capacity);
        require_terminator(plain_executable_path, executable_path_capacity);
    }
    return plain_executable_path;
}

bool normalize_executable_path(wchar_t* path, std::size_t capacity) {
    // Tested before the open, which would otherwise read past the buffer.
    require_terminator(path, capacity);
    // Access 0 reads no data; the handle only serves to ask for the final path.
    platform::HANDLE file = platform::CreateFileW(
        path, 0, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE | platform::FILE_SHARE_DELETE, nullptr,
        platform::OPEN_EXISTING, platform::FILE_ATTRIBUTE_NORMAL, nullptr);
    // A file deleted since its process started, for one, can no longer be opened.
    if (file == platform::INVALID_HANDLE_VALUE) return false;

    // Looked up at each resolution: older systems lack it.
    platform::HMODULE kernel = platform::GetModuleHandleA("Kernel32.dll");
    auto final_path = kernel == nullptr ? nullptr
                                        : reinterpret_cast<platform::GetFinalPathNameByHandleW_function>(
                                              platform::GetProcAddress(kernel, "GetFinalPathNameByHandleW"));
    if (final_path == nullptr) {
        platform::CloseHandle(file);
    } else {
        platform::DWORD bounded = capacity > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<platform::DWORD>(capacity);
        platform::DWORD length = final_path(file, path, bounded, 0);
        platform::CloseHandle(file);
        if (length > capacity - 1) return false;
        // A failed call leaves the buffer as it was.
        require_terminator(path, capacity);
    }

    if (std::wcsncmp(path, L"\\\\?\\", 4) == 0 && wide_length(path) > 5 && path[5] == L':') {
        drop_prefix(path, 4);
    }
    if (std::wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0) {
        drop_prefix(path, 6);
        path[0] = L'\\';
        path[1] = L'\\';
    }
    return shorten_directory_part(path, capacity);
}

bool shorten_directory_part(wchar_t* path, std::size_t capacity) {
    wchar_t* file_name = nullptr;
    wchar_t* last_backslash = std::wcsrchr(path, L'\\');
    if (last_backslash != nullptr) {
        file_name = copy_to_heap(last_backslash + 1);
        // Without memory for the file name the path cannot be put back together.
        if (file_name == nullptr) fatal_stop();
        *last_backslash = 0;
    }

    platform::DWORD needed = platform::GetShortPathNameW(path, nullptr, 0);
    if (needed != 0) {
        auto* short_form = static_cast<wchar_t*>(platform::malloc((static_cast<std::size_t>(needed) + 1) * sizeof(wchar_t)));
        if (short_form == nullptr) fatal_stop();
        platform::DWORD written = platform::GetShortPathNameW(path, short_form, needed);
        if (written > needed) fatal_stop();
        // A failed second query keeps the long form rather than an empty one.
        bool fits = written == 0 || wide_length(short_form) < capacity;
        if (written != 0 && fits) copy_wide(path, capacity, short_form);
        platform::free(short_form);
        if (!fits) {
            platform::free(file_name);
            return false;
        }
    }

    if (file_name != nullptr) {
        bool fits = wide_length(path) + 1 + wide_length(file_name) < capacity;
        if (fits) {
            append_wide(path, capacity, L"\\");
            append_wide(path, capacity, file_name);
        }
        platform::free(file_name);
        return fits;
    }
    return true;
}

void reset_executable_path() {
    plain_executable_path[0] = 0;
    resolved_executable_path[0] = 0;
}

void set_application_variables(const wchar_t* argv0) {
    // The plain executable path has at most 4096 characters.
    constexpr std::size_t directory_text_capacity = 4097;
    wchar_t directory[directory_text_capacity];
    copy_wide(directory, directory_text_capacity, get_executable_path(false));
    wchar_t* last_backslash = std::wcsrchr(directory, L'\\');
    if (last_backslash != nullptr) *last_backslash = 0;
    set_environment_variable(directory_variable, directory);
    set_environment_variable(original_argv0_variable, argv0);
}
