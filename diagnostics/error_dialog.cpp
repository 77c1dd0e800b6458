// Whether a failure is shown in a message box, and the box itself.
#include "diagnostics/error_dialog.h"

#include "diagnostics/diagnostics_testing.h"
#include "platform/platform.h"

#include <atomic>

namespace {

const wchar_t* dialog_title = nullptr;
std::atomic<bool> dialog_shown{false};

// A line reaches someone through a disk file, a pipe or a character device
// (a console, or NUL that a person chose). No handle, a handle that is no
// longer open, or one of another kind reaches nobody.
bool stream_reaches_someone(platform::DWORD standard_stream) {
    platform::HANDLE stream = platform::GetStdHandle(standard_stream);
    if (stream == nullptr || stream == platform::INVALID_HANDLE_VALUE) return false;
    platform::DWORD type = platform::GetFileType(stream);
    return type == platform::FILE_TYPE_DISK || type == platform::FILE_TYPE_CHAR || type == platform::FILE_TYPE_PIPE;
}

// A service's or a scheduled task's window station is not visible: a box
// there would wait for an answer that nobody can give.
bool window_station_is_interactive() {
    platform::HANDLE station = platform::GetProcessWindowStation();
    if (station == nullptr) return false;
    platform::USEROBJECTFLAGS flags{};
    platform::DWORD needed = 0;
    if (platform::GetUserObjectInformationW(station, platform::UOI_FLAGS, &flags, sizeof flags, &needed) == 0)
        return false;
    return (flags.dwFlags & platform::WSF_VISIBLE) != 0;
}

}  // namespace

void show_failures_in_dialog(const wchar_t* title) { dialog_title = title; }

bool failure_dialog_is_due(std::uint32_t standard_stream) {
    return dialog_title != nullptr && !stream_reaches_someone(standard_stream) && window_station_is_interactive();
}

void show_failure_dialog(const wchar_t* text) {
    if (dialog_title == nullptr || dialog_shown.exchange(true)) return;
    platform::MessageBoxW(nullptr, text, dialog_title,
                          platform::MB_OK | platform::MB_ICONERROR | platform::MB_SETFOREGROUND);
}

void reset_error_dialog() {
    dialog_title = nullptr;
    dialog_shown = false;
}
