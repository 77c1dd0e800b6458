// The session-end window: a top-level window that is never shown and takes
// no input, so that the system counts it among those it tells of the end of
// the session, with its message loop on a thread of its own.
#include "launcher/session_end.h"

#include "launcher/run_stop.h"

bool parent_watches_session_end = false;

namespace {

const wchar_t window_class_name[] = L"ZabrikOnefileSessionEnd";

// The system gives each window about five seconds for WM_ENDSESSION; the
// child's grace leaves the rest for the deletion.
constexpr platform::DWORD session_end_child_grace_milliseconds = 1000;

platform::DWORD run_session_end_window(void*) {
    platform::HMODULE instance = platform::GetModuleHandleA(nullptr);
    platform::WNDCLASSW window_class{};
    window_class.lpfnWndProc = session_end_window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = window_class_name;
    if (platform::RegisterClassW(&window_class) == 0) return 1;
    platform::HWND window = platform::CreateWindowExW(0, window_class_name, L"", platform::WS_OVERLAPPED, 0, 0, 0, 0,
                                                      nullptr, nullptr, instance, nullptr);
    if (window == nullptr) return 1;
    platform::MSG message{};
    while (platform::GetMessageW(&message, nullptr, 0, 0) > 0) platform::DispatchMessageW(&message);
    return 0;
}

}  // namespace

void watch_session_end() {
    platform::HANDLE thread = platform::CreateThread(nullptr, 0, run_session_end_window, nullptr, 0, nullptr);
    if (thread != nullptr) platform::CloseHandle(thread);
}

platform::LRESULT session_end_window_procedure(platform::HWND window, platform::UINT message,
                                               platform::WPARAM w_param, platform::LPARAM l_param) {
    if (message == platform::WM_QUERYENDSESSION) return platform::TRUE;
    if (message == platform::WM_ENDSESSION) {
        // FALSE: the end of the session was cancelled.
        if (w_param != 0 && stop_run(session_end_child_grace_milliseconds))
            end_stopped_process();
        return 0;
    }
    return platform::DefWindowProcW(window, message, w_param, l_param);
}
