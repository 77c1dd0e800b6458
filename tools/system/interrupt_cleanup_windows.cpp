// Interrupt cleanup on Windows: a console control handler, which runs on a
// thread of its own, and a handshake with the command's thread. The handler
// marks the interruption and waits; the command throws at its next stop
// point, its files close and its staging folders go as the stack unwinds,
// and end_interrupted_command tells the handler, which ends the process.
#include "tools/system/interrupt_cleanup.h"

#include "tools/system/tool_error.h"

#include <windows.h>

#include <atomic>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The status that Windows gives a process which Ctrl+C ends.
constexpr UINT interrupted_status = 0xC000013A;  // STATUS_CONTROL_C_EXIT
// How long the handler waits for the command to reach a stop point (one
// chunk of the payload away); the system ends a process 5 s after a close event.
constexpr DWORD stop_wait_ms = 4000;

// The recorded folders and the hold of interruptions_held; recursive, so holds nest.
CRITICAL_SECTION guard;
std::optional<fs::path> recorded[max_removals_on_interrupt];
struct empty_chain {
    fs::path deepest, top;
};
std::optional<empty_chain> recorded_chains[max_removals_on_interrupt];
std::atomic<bool> interrupted{false};
HANDLE unwound = nullptr;  // set when the command's stack is unwound
bool handler_installed = false;

struct guard_setup {
    guard_setup() { ::InitializeCriticalSection(&guard); }
} setup;

void remove_recorded() {
    for (std::optional<fs::path>& directory : recorded) {
        if (!directory) continue;
        std::error_code ignored;
        fs::remove_all(*directory, ignored);
    }
    for (const std::optional<empty_chain>& chain : recorded_chains) {
        if (!chain) continue;
        std::error_code error;
        // fs::remove takes a folder only when it is empty.
        for (fs::path folder = chain->deepest; fs::remove(folder, error); folder = folder.parent_path())
            if (folder == chain->top) break;
    }
}

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT &&
        event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT)
        return FALSE;
    // Taken and left, so that a folder being created is recorded first.
    ::EnterCriticalSection(&guard);
    bool any = false;
    for (const std::optional<fs::path>& directory : recorded) any = any || directory.has_value();
    for (const std::optional<empty_chain>& chain : recorded_chains) any = any || chain.has_value();
    interrupted.store(true);
    ::LeaveCriticalSection(&guard);
    if (any) ::WaitForSingleObject(unwound, stop_wait_ms);
    ::EnterCriticalSection(&guard);
    remove_recorded();  // what the command still holds when it did not stop in time
    ::ExitProcess(interrupted_status);
}

void install_handler() {
    if (handler_installed) return;
    unwound = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (unwound == nullptr || !::SetConsoleCtrlHandler(on_console_event, TRUE))
        throw tool_error("cannot watch for interruptions: " + std::system_category().message(static_cast<int>(::GetLastError())));
    handler_installed = true;
}

}  // namespace

removal_on_interrupt::removal_on_interrupt(const fs::path& directory) : slot_(-1) {
    interruptions_held held;
    install_handler();
    if (interrupted.load()) throw command_interrupted{};
    for (int i = 0; i < max_removals_on_interrupt; ++i) {
        if (recorded[i]) continue;
        recorded[i] = fs::absolute(directory);
        slot_ = i;
        return;
    }
    throw tool_error("too many folders to remove on an interruption");
}

removal_on_interrupt::~removal_on_interrupt() {
    interruptions_held held;
    recorded[slot_].reset();
}

empty_folders_removal_on_interrupt::empty_folders_removal_on_interrupt(const fs::path& deepest, const fs::path& top)
    : slot_(-1) {
    interruptions_held held;
    install_handler();
    if (interrupted.load()) throw command_interrupted{};
    for (int i = 0; i < max_removals_on_interrupt; ++i) {
        if (recorded_chains[i]) continue;
        recorded_chains[i] = empty_chain{fs::absolute(deepest), fs::absolute(top)};
        slot_ = i;
        return;
    }
    throw tool_error("too many folders to remove on an interruption");
}

empty_folders_removal_on_interrupt::~empty_folders_removal_on_interrupt() {
    interruptions_held held;
    recorded_chains[slot_].reset();
}

interruptions_held::interruptions_held() : saved_{} { ::EnterCriticalSection(&guard); }

interruptions_held::~interruptions_held() { ::LeaveCriticalSection(&guard); }

void stop_point() {
    if (interrupted.load()) throw command_interrupted{};
}

void end_interrupted_command() {
    ::SetEvent(unwound);
    // The handler ends the process; this thread waits for it.
    for (;;) ::Sleep(INFINITE);
}
