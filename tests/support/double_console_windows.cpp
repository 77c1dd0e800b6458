// The test double's console and windows: console control events and their
// handler, the standard handles, the window classes, windows and the one
// message loop, and the end of the session.
#include "tests/support/double_system.h"

namespace fake {

// Hands out the pointer so that callers can run the handler without holding state_mutex.
platform::PHANDLER_ROUTINE registered_console_handler() {
    Guard g(state_mutex);
    return st().console_handler;
}

namespace {

// The handler's thread: after a FALSE, the default handling ends the process.
void deliver_console_event(platform::PHANDLER_ROUTINE handler, DWORD control_type, platform::BOOL* result) {
    // FALSE is also the answer of a handler that ends the process by throwing, since the
    // assignment below is then never reached.
    platform::BOOL answer = platform::FALSE;
    try {
        answer = handler(control_type);
    } catch (const ProcessEnded&) {
        // The handler ended the process itself, with ExitProcess.
    }
    // Null for start_console_event, which does not wait for an answer. For raise_console_event it
    // points into that function's stack, which stays in place until the join.
    if (result != nullptr) *result = answer;
    Guard g(state_mutex);
    // A process that has already ended keeps its first status; the default handling must not
    // overwrite it.
    if (answer == platform::FALSE && !st().process_ended) {
        st().process_ended = true;
        st().process_end_status = static_cast<int>(platform::STATUS_CONTROL_C_EXIT);
    }
    // Pairs with the increment made before this thread was created, so the count never misses a
    // handler that is about to start.
    st().stoppers_running--;
    system_changed.notify_all();
}

}  // namespace

// Runs the handler on a thread of its own, as Windows does, and waits for its answer. Without a
// registered handler it returns FALSE and leaves the process state alone.
platform::BOOL raise_console_event(DWORD control_type) {
    platform::PHANDLER_ROUTINE handler = registered_console_handler();
    if (handler == nullptr) return platform::FALSE;
    platform::BOOL result = platform::FALSE;
    {
        Guard g(state_mutex);
        st().stoppers_running++;
    }
    // The lock is released by now. Holding it through the join would deadlock, because the new
    // thread needs it to finish.
    std::thread t(deliver_console_event, handler, control_type, &result);
    t.join();
    return result;
}

// Like raise_console_event but without waiting, so the handler overlaps with whatever the test
// does next. Its thread must be joined through join_console_events, since destroying a joinable
// std::thread ends the program.
void start_console_event(DWORD control_type) {
    platform::PHANDLER_ROUTINE handler = registered_console_handler();
    if (handler == nullptr) return;
    Guard g(state_mutex);
    st().stoppers_running++;
    console_event_threads.emplace_back(deliver_console_event, handler, control_type, nullptr);
}

void join_console_events() { join_all(console_event_threads); }

bool process_ended_by_system() {
    Guard g(state_mutex);
    return st().process_ended;
}

int process_end_status() {
    Guard g(state_mutex);
    return st().process_end_status;
}

std::vector<MessageBoxRecord> message_boxes() {
    Guard g(state_mutex);
    return st().message_boxes;
}

// Returns copies of the records, which stay valid while the launcher's threads go on making
// windows.
std::vector<WindowRecord> windows() {
    Guard g(state_mutex);
    std::vector<WindowRecord> out;
    for (const auto& w : st().window_list) out.push_back(w.record);
    return out;
}

bool wait_for_window() {
    Guard g(state_mutex);
    // Waiting also ends once threads were started and none runs any more, as no window can come
    // then. Before the first thread starts, it keeps waiting.
    system_changed.wait(g, [] {
        return !st().window_list.empty() || (st().threads_started > 0 && st().threads_running == 0);
    });
    return !st().window_list.empty();
}

platform::HWND add_window(DWORD process_id, bool visible, bool owned) {
    Guard g(state_mutex);
    platform::HWND handle = reinterpret_cast<platform::HWND>(static_cast<std::uintptr_t>(0x9000 + 4 * st().window_list.size()));
    WindowRecord record;
    record.class_name = L"ApplicationWindow";
    record.visible = visible;
    platform::HWND owner = owned ? reinterpret_cast<platform::HWND>(static_cast<std::uintptr_t>(0x8FFC)) : nullptr;
    st().window_list.push_back(State::Window{handle, nullptr, record, process_id, owner});
    system_changed.notify_all();
    return handle;
}

void set_window_visible(platform::HWND window, bool visible) {
    Guard g(state_mutex);
    for (auto& w : st().window_list)
        if (w.handle == window) w.record.visible = visible;
}

bool set_named_event(const std::wstring& name) {
    Guard g(state_mutex);
    for (const auto& [value, handle] : st().handles)
        if (handle.kind == HandleKind::event && handle.path == name) {
            st().set_events.insert(name);
            system_changed.notify_all();
            return true;
        }
    return false;
}

bool is_event_set(const std::wstring& name) {
    Guard g(state_mutex);
    return st().set_events.count(name) != 0;
}

// Plays the system's side of a logoff: it asks with WM_QUERYENDSESSION, tells the outcome with
// WM_ENDSESSION, then ends the process if ending is true. The outcome is the caller's choice and
// does not follow from the query's answer. Without a window the result keeps its defaults.
SessionEndResult end_session(bool ending) {
    SessionEndResult result;
    if (!wait_for_window()) return result;
    {
        Guard g(state_mutex);
        st().stoppers_running++;
    }
    // Posted to the window's loop and waited for, as SendMessage does.
    auto send = [](platform::UINT message, platform::WPARAM w_param) -> std::optional<platform::LRESULT> {
        Guard g(state_mutex);
        st().message_queue.push_back(platform::MSG{st().window_list.front().handle, message, w_param, 0, 0, 0, 0});
        // The sequence number works as a ticket: with three messages posted before, this is the
        // fourth, and it is answered once four have been dispatched. That relies on the queue
        // being first in, first out.
        std::uint64_t sequence = ++st().messages_posted;
        system_changed.notify_all();
        // The other two conditions keep this from waiting for ever when the process has ended or
        // no thread is left to run the loop.
        system_changed.wait(g, [&] {
            return st().messages_dispatched >= sequence || st().process_ended || st().threads_running == 0;
        });
        if (st().messages_dispatched >= sequence) return st().last_answer;
        return std::nullopt;
    };
    // No answer counts as 0, which is how a window refuses the end of the session.
    result.query_answer = send(platform::WM_QUERYENDSESSION, 0).value_or(0);
    send(platform::WM_ENDSESSION, ending ? 1 : 0);
    Guard g(state_mutex);
    // If the window's code ended the process while it handled the message, that status stands;
    // otherwise the system ends it here with 0.
    if (ending && !st().process_ended) {
        st().process_ended = true;
        st().process_end_status = 0;
    }
    st().stoppers_running--;
    system_changed.notify_all();
    result.process_ended = st().process_ended;
    result.status = st().process_end_status;
    return result;
}

// The window behind a handle, destroyed or not; null when there is none.
State::Window* window_of(platform::HWND handle) {
    for (auto& w : st().window_list)
        if (w.handle == handle) return &w;
    return nullptr;
}

}  // namespace fake

namespace platform {

HANDLE GetStdHandle(DWORD std_handle) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("GetStdHandle", L"", std_handle, &error)) FAIL_WITH(INVALID_HANDLE_VALUE);
    // "If an application does not have associated standard handles, such as
    // a service running on an interactive desktop, and has not redirected
    // them, the return value is NULL." (GetStdHandle)
    if (std_handle == STD_INPUT_HANDLE) return fake::standard_handle_value(0, fake::StandardHandle::console);
    if (std_handle == STD_OUTPUT_HANDLE) return fake::standard_handle_value(1, st().settings.standard_output);
    if (std_handle == STD_ERROR_HANDLE) return fake::standard_handle_value(2, st().settings.standard_error);
    fake::last_error = ERROR_INVALID_HANDLE;
    return INVALID_HANDLE_VALUE;
}

DWORD GetFileType(HANDLE file) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("GetFileType", L"", reinterpret_cast<std::uintptr_t>(file), &error)) FAIL_WITH(FILE_TYPE_UNKNOWN);
    for (int stream = 0; stream < 3; ++stream) {
        fake::StandardHandle kind = stream == 0   ? fake::StandardHandle::console
                                    : stream == 1 ? st().settings.standard_output
                                                  : st().settings.standard_error;
        if (file != fake::standard_handle_value(stream, kind)) continue;
        switch (kind) {
        case fake::StandardHandle::console: return FILE_TYPE_CHAR;
        case fake::StandardHandle::disk_file: return FILE_TYPE_DISK;
        case fake::StandardHandle::pipe: return FILE_TYPE_PIPE;
        case fake::StandardHandle::none:
        case fake::StandardHandle::invalid: break;
        }
    }
    auto it = st().handles.find(reinterpret_cast<std::uintptr_t>(file));
    if (it != st().handles.end() && !it->second.closed && it->second.kind == fake::HandleKind::file)
        return FILE_TYPE_DISK;
    // "FILE_TYPE_UNKNOWN: Either the type of the specified file is unknown,
    // or the function failed." GetLastError then tells which.
    fake::last_error = ERROR_INVALID_HANDLE;
    return FILE_TYPE_UNKNOWN;
}

HANDLE GetProcessWindowStation() {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("GetProcessWindowStation", L"", 0, &error)) FAIL_WITH(nullptr);
    return fake::window_station_handle;
}

BOOL GetUserObjectInformationW(HANDLE object, int index, void* information, DWORD length, DWORD* length_needed) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("GetUserObjectInformationW", L"", static_cast<std::uint64_t>(index), &error)) FAIL_WITH(FALSE);
    if (object != fake::window_station_handle || index != UOI_FLAGS) {
        fake::last_error = object != fake::window_station_handle ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    if (length_needed != nullptr) *length_needed = sizeof(USEROBJECTFLAGS);
    if (information == nullptr || length < sizeof(USEROBJECTFLAGS)) {
        fake::last_error = ERROR_INSUFFICIENT_BUFFER;
        return FALSE;
    }
    USEROBJECTFLAGS flags{};
    flags.dwFlags = st().settings.interactive_window_station ? WSF_VISIBLE : 0;
    *static_cast<USEROBJECTFLAGS*>(information) = flags;
    return TRUE;
}

int MessageBoxW(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring shown = fake::copy_of(text);
    if (begin("MessageBoxW", shown, type, &error)) FAIL_WITH(0);
    (void)owner;
    st().message_boxes.push_back(fake::MessageBoxRecord{shown, fake::copy_of(caption), type});
    return IDOK;
}

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("SetConsoleCtrlHandler", L"", static_cast<std::uint64_t>(add), &error)) FAIL_WITH(FALSE);
    // There is one slot: a second handler replaces the first, and removing clears the slot
    // whichever handler is named.
    st().console_handler = add ? handler : nullptr;
    return TRUE;
}

HWND CreateWindowExW(DWORD ex_style, const wchar_t* class_name, const wchar_t* window_name, DWORD style, int x, int y,
                     int width, int height, HWND parent, void* menu, HMODULE instance, void* parameter) {
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring name = fake::copy_of(class_name);
    if (begin("CreateWindowExW", name, style, &error)) FAIL_WITH(nullptr);
    (void)window_name;
    (void)menu;
    (void)instance;
    (void)parameter;
    auto it = st().window_classes.find(fake::fold(name));
    if (it == st().window_classes.end()) {
        fake::last_error = 1407;  // ERROR_CANNOT_FIND_WND_CLASS
        return nullptr;
    }
    HWND handle = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x9000 + 4 * st().window_list.size()));
    fake::WindowRecord record;
    record.class_name = name;
    record.style = style;
    record.ex_style = ex_style;
    record.parent_given = parent != nullptr;
    record.on_main_thread = std::this_thread::get_id() == st().main_thread;
    record.x = x;
    record.y = y;
    record.width = width;
    record.height = height;
    st().window_list.push_back(fake::State::Window{handle, it->second, record, st().settings.own_process_id, parent});
    fake::system_changed.notify_all();
    return handle;
}

ATOM RegisterClassW(const WNDCLASSW* window_class) {
    Guard g(state_mutex);
    DWORD error = 0;
    std::wstring name = fake::copy_of(window_class->lpszClassName);
    if (begin("RegisterClassW", name, 0, &error)) FAIL_WITH(0);
    if (st().window_classes.count(fake::fold(name)) != 0) {
        fake::last_error = 1410;  // ERROR_CLASS_ALREADY_EXISTS
        return 0;
    }
    st().window_classes[fake::fold(name)] = window_class->lpfnWndProc;
    // Counted after the insertion, so the first class gets 0xC001; 0 is kept for failure.
    return static_cast<ATOM>(0xC000 + st().window_classes.size());
}

BOOL GetMessageW(MSG* message, HWND window, UINT filter_min, UINT filter_max) {
    Guard g(state_mutex);
    DWORD error = 0;
    // Failure is -1, which is true in a condition, so a loop has to test for more than 0.
    if (begin("GetMessageW", L"", 0, &error)) FAIL_WITH(-1);
    (void)window;
    (void)filter_min;
    (void)filter_max;
    fake::system_changed.wait(g, [] { return st().quitting || !st().message_queue.empty(); });
    // Messages still queued are handed out before the quit takes effect, so 0 comes only once the
    // queue is empty.
    if (st().message_queue.empty()) return 0;   // WM_QUIT
    *message = st().message_queue.front();
    st().message_queue.pop_front();
    return 1;
}

LRESULT DispatchMessageW(const MSG* message) {
    WNDPROC procedure = nullptr;
    {
        Guard g(state_mutex);
        DWORD error = 0;
        begin("DispatchMessageW", L"", message->message, &error);
        for (const auto& w : st().window_list)
            if (w.handle == message->hwnd) procedure = w.procedure;
    }
    // Runs without the lock, because the window procedure is launcher code that may call back into
    // the double or wait for another thread.
    LRESULT answer = procedure != nullptr ? procedure(message->hwnd, message->message, message->wParam, message->lParam) : 0;
    Guard g(state_mutex);
    st().last_answer = answer;
    // Counted even when no window matched, or a sender waiting for its turn would not wake. Answer
    // and count change under one lock, so the sender reads the answer that belongs to its message.
    st().messages_dispatched++;
    fake::system_changed.notify_all();
    return answer;
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
    Guard g(state_mutex);
    DWORD error = 0;
    begin("DefWindowProcW", L"", message, &error);
    (void)window;
    (void)w_param;
    (void)l_param;
    return 0;
}

}  // namespace platform

namespace platform {

BOOL PeekMessageW(MSG* message, HWND window, UINT filter_min, UINT filter_max, UINT remove) {
    Guard g(state_mutex);
    DWORD error = 0;
    begin("PeekMessageW", L"", remove, &error);
    // The one message loop of the double is GetMessageW's: nothing waits here.
    (void)message;
    (void)window;
    (void)filter_min;
    (void)filter_max;
    return FALSE;
}

// Returns the first set event among the handles; otherwise it blocks until
// one is set or the test ends (reset), whatever the time limit says: the
// clock moves only with the main thread, so a thread's timed wait in a loop
// cannot race it on. A test drives such a loop's steps itself.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds,
                                DWORD wake_mask) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("MsgWaitForMultipleObjects", L"", milliseconds, &error)) FAIL_WITH(WAIT_FAILED);
    (void)wait_all;
    (void)wake_mask;
    DWORD found = WAIT_TIMEOUT;
    fake::system_changed.wait(g, [&] {
        for (DWORD i = 0; i < count; ++i) {
            fake::HandleObject* h = fake::live_handle(handles[i], fake::HandleKind::event);
            if (h != nullptr && st().set_events.count(h->path) != 0) {
                found = WAIT_OBJECT_0 + i;
                return true;
            }
        }
        return st().quitting;
    });
    return found;
}

BOOL ShowWindow(HWND window, int command) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("ShowWindow", L"", static_cast<std::uint64_t>(command), &error)) FAIL_WITH(FALSE);
    fake::State::Window* w = fake::window_of(window);
    if (w == nullptr || w->record.destroyed) return FALSE;
    BOOL was_visible = w->record.visible ? TRUE : FALSE;
    w->record.visible = command != SW_HIDE;
    w->record.shown_with = static_cast<DWORD>(command);
    fake::system_changed.notify_all();
    return was_visible;
}

BOOL DestroyWindow(HWND window) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("DestroyWindow", L"", 0, &error)) FAIL_WITH(FALSE);
    fake::State::Window* w = fake::window_of(window);
    // Only the thread that made a window may destroy it (ERROR_ACCESS_DENIED).
    if (w == nullptr || w->record.destroyed || w->process_id != st().settings.own_process_id) {
        fake::last_error = w == nullptr ? 1400 : ERROR_ACCESS_DENIED;  // ERROR_INVALID_WINDOW_HANDLE
        return FALSE;
    }
    w->record.destroyed = true;
    w->record.visible = false;
    fake::system_changed.notify_all();
    return TRUE;
}

int GetSystemMetrics(int index) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("GetSystemMetrics", L"", static_cast<std::uint64_t>(index), &error)) FAIL_WITH(0);
    if (index == SM_CXSCREEN) return st().settings.screen_width;
    if (index == SM_CYSCREEN) return st().settings.screen_height;
    return 0;
}

BOOL EnumWindows(WNDENUMPROC enumerate, LPARAM parameter) {
    std::vector<HWND> top_level;
    {
        Guard g(state_mutex);
        DWORD error = 0;
        if (begin("EnumWindows", L"", 0, &error)) FAIL_WITH(FALSE);
        for (const auto& w : st().window_list)
            if (!w.record.destroyed && !w.record.parent_given) top_level.push_back(w.handle);
    }
    for (HWND window : top_level)
        if (enumerate(window, parameter) == FALSE) break;
    return TRUE;
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* process_id) {
    Guard g(state_mutex);
    DWORD error = 0;
    begin("GetWindowThreadProcessId", L"", 0, &error);
    fake::State::Window* w = fake::window_of(window);
    if (w == nullptr || w->record.destroyed) {
        if (process_id != nullptr) *process_id = 0;
        return 0;
    }
    if (process_id != nullptr) *process_id = w->process_id;
    return 7000;
}

BOOL IsWindowVisible(HWND window) {
    Guard g(state_mutex);
    DWORD error = 0;
    begin("IsWindowVisible", L"", 0, &error);
    fake::State::Window* w = fake::window_of(window);
    return w != nullptr && !w->record.destroyed && w->record.visible ? TRUE : FALSE;
}

HWND GetWindow(HWND window, UINT relation) {
    Guard g(state_mutex);
    DWORD error = 0;
    begin("GetWindow", L"", relation, &error);
    fake::State::Window* w = fake::window_of(window);
    if (w == nullptr || relation != GW_OWNER) return nullptr;
    return w->owner;
}

// WIC reads many formats; the double reads only the one its tests give, a
// BMP of 32 bits a pixel with a 40-byte header, uncompressed or with bit
// fields, so it never decodes what WIC would refuse. Its alpha byte is kept
// and the colour premultiplied, as the 32bppPBGRA conversion gives it.
BOOL decode_image(const void* data, DWORD size, image_pixels* image) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("decode_image", L"", size, &error)) FAIL_WITH(FALSE);
    auto* bytes = static_cast<const unsigned char*>(data);
    auto le = [&](std::size_t at, int count) {
        std::uint32_t value = 0;
        for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
        return value;
    };
    if (size < 54 || bytes[0] != 'B' || bytes[1] != 'M' || le(14, 4) != 40 || le(28, 2) != 32 ||
        (le(30, 4) != 0 && le(30, 4) != 3))
        return FALSE;
    std::uint32_t offset = le(10, 4);
    auto width = static_cast<std::int32_t>(le(18, 4));
    auto height = static_cast<std::int32_t>(le(22, 4));
    std::uint32_t rows = static_cast<std::uint32_t>(height < 0 ? -height : height);
    if (width <= 0 || rows == 0 || offset > size ||
        (size - offset) / 4 / static_cast<std::uint32_t>(width) < rows)
        return FALSE;
    auto* pixels = static_cast<std::uint32_t*>(platform::malloc(std::size_t(width) * rows * 4));
    if (pixels == nullptr) return FALSE;
    for (std::uint32_t row = 0; row < rows; ++row) {
        std::uint32_t from = height < 0 ? row : rows - 1 - row;
        for (std::uint32_t column = 0; column < static_cast<std::uint32_t>(width); ++column) {
            std::uint32_t pixel = le(offset + (std::size_t(from) * static_cast<std::uint32_t>(width) + column) * 4, 4);
            std::uint32_t alpha = pixel >> 24;
            std::uint32_t premultiplied = alpha << 24;
            for (int shift = 0; shift < 24; shift += 8)
                premultiplied |= ((pixel >> shift & 0xFF) * alpha / 255) << shift;
            pixels[std::size_t(row) * static_cast<std::uint32_t>(width) + column] = premultiplied;
        }
    }
    image->width = static_cast<UINT>(width);
    image->height = rows;
    image->pixels = pixels;
    return TRUE;
}

BOOL update_layered_window(HWND window, int x, int y, const image_pixels& image) {
    Guard g(state_mutex);
    DWORD error = 0;
    if (begin("update_layered_window", L"", 0, &error)) FAIL_WITH(FALSE);
    fake::State::Window* w = fake::window_of(window);
    if (w == nullptr || w->record.destroyed || (w->record.ex_style & WS_EX_LAYERED) == 0) {
        fake::last_error = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    w->record.x = x;
    w->record.y = y;
    w->record.layered_width = image.width;
    w->record.layered_height = image.height;
    w->record.layered_pixels.assign(image.pixels, image.pixels + std::size_t(image.width) * image.height);
    w->record.layered_updates++;
    return TRUE;
}

}  // namespace platform
