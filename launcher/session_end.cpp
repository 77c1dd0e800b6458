// The session-end window: a top-level window that is never shown and takes
// no input, so that the system counts it among those it tells of the end of
// the session, with its message loop on a thread of its own.
#include "launcher/session_end.h"

#include "launcher/launcher_testing.h"
#include "platform/never_destroyed.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Set once by the GUI entry, read by the parent's run and its stop.
bool session_end_watched = false;

const wchar_t window_class_name[] = L"ZabrikOnefileSessionEnd";

// How long the end of the run waits for the window's set-up. It normally is
// long done by then; only a loader or desktop that hangs makes it run out.
constexpr std::chrono::milliseconds setup_wait{5000};

never_destroyed<std::mutex> setup_lock_storage;
std::mutex& setup_lock = setup_lock_storage.value;
never_destroyed<std::condition_variable> setup_changed_storage;
std::condition_variable& setup_changed = setup_changed_storage.value;
bool setup_under_way = false;  // guarded by setup_lock

// What the window's thread calls at the end of the session; set before the
// thread starts.
void (*session_end_stop)() = nullptr;

void end_setup() {
    std::lock_guard<std::mutex> guard(setup_lock);
    setup_under_way = false;
    setup_changed.notify_all();
}

platform::DWORD run_session_end_window(void*) {
    platform::HMODULE instance = platform::GetModuleHandleA(nullptr);
    platform::WNDCLASSW window_class{};
    window_class.lpfnWndProc = session_end_window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = window_class_name;
    platform::HWND window = nullptr;
    if (platform::RegisterClassW(&window_class) != 0)
        window = platform::CreateWindowExW(0, window_class_name, L"", platform::WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                           nullptr, instance, nullptr);
    end_setup();
    if (window == nullptr) return 1;
    platform::MSG message{};
    while (platform::GetMessageW(&message, nullptr, 0, 0) > 0) platform::DispatchMessageW(&message);
    return 0;
}

}  // namespace

void watch_session_end(void (*stop_at_session_end)()) {
    session_end_stop = stop_at_session_end;
    {
        std::lock_guard<std::mutex> guard(setup_lock);
        setup_under_way = true;
    }
    platform::HANDLE thread = platform::CreateThread(nullptr, 0, run_session_end_window, nullptr, 0, nullptr);
    if (thread != nullptr)
        platform::CloseHandle(thread);
    else
        end_setup();
}

void wait_for_session_end_watch() {
    std::unique_lock<std::mutex> guard(setup_lock);
    setup_changed.wait_for(guard, setup_wait, [] { return !setup_under_way; });
}

platform::LRESULT session_end_window_procedure(platform::HWND window, platform::UINT message,
                                               platform::WPARAM w_param, platform::LPARAM l_param) {
    if (message == platform::WM_QUERYENDSESSION) return platform::TRUE;
    if (message == platform::WM_ENDSESSION) {
        // FALSE: the end of the session was cancelled.
        if (w_param != 0 && session_end_stop != nullptr) session_end_stop();
        return 0;
    }
    return platform::DefWindowProcW(window, message, w_param, l_param);
}

void enable_session_end_watch() { session_end_watched = true; }

bool parent_watches_session_end() { return session_end_watched; }

void reset_session_end() {
    session_end_watched = false;
    session_end_stop = nullptr;
}
