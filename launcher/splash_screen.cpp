// The splash: its rule of when to show and close, and the thread that keeps
// its window. The main thread only starts it, names the application's
// process and ends it; everything else happens on the splash's own thread,
// off the unpacking's path: the image's decoding, the window, the look for
// the application's first window and the progress bar.
#include "launcher/splash_screen.h"

#include "launcher/launcher_testing.h"
#include "paths/environment.h"
#include "payload/payload_unpacking.h"
#include "payload/payload_reader.h"
#include "settings/splash_resource.h"

#include <atomic>
#include <cstring>
#include <cwchar>

namespace {

const wchar_t window_class_name[] = L"ZabrikOnefileSplash";
const wchar_t event_name_start[] = L"Local\\zabrik-onefile-splash-";

// The event's name: its start and a process id of up to ten digits.
constexpr std::size_t event_name_capacity = 64;

// How often the thread looks at the application's windows and the progress:
// the splash closes at most this long after the application's first window.
constexpr platform::DWORD splash_poll_milliseconds = 30;

// How long end_splash waits for the thread to close its window.
constexpr platform::DWORD splash_end_wait_milliseconds = 2000;

// The progress bar: at most this many rows along the lower edge, the part
// done opaque blue, the rest a half-transparent dark track (both in
// premultiplied BGRA).
constexpr platform::UINT bar_rows = 4;
constexpr std::uint32_t bar_done_colour = 0xFF2F80EDu;
constexpr std::uint32_t bar_track_colour = 0x80101010u;

// Set by start_splash before the thread starts, then only read.
const unsigned char* splash_image = nullptr;
platform::DWORD splash_image_size = 0;
std::uint32_t splash_timeout_milliseconds = 0;
std::uint64_t splash_start_tick = 0;
const unsigned char* splash_entries = nullptr;
platform::HANDLE hide_event = nullptr;   // named: the application sets it
platform::HANDLE wake_event = nullptr;   // end_splash sets it
platform::HANDLE splash_thread = nullptr;

// Written by the main thread, read by the splash's.
std::atomic<platform::DWORD> application_process{0};
std::atomic<bool> application_started{false};
std::atomic<bool> run_ended{false};

// The splash thread's own.
bool entries_counted = false;
platform::image_pixels image{};
std::uint32_t* shown_pixels = nullptr;   // image with the bar drawn in
std::uint64_t entry_total = 0;
platform::HWND window = nullptr;
int window_x = 0;
int window_y = 0;
bool shown = false;
bool closed = false;
// The width of the bar's done part as last drawn; no_bar once it is gone.
constexpr std::uint64_t no_bar = ~std::uint64_t{0};
std::uint64_t drawn_bar = no_bar;

std::uint32_t read_le32(const unsigned char* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

// The build's splash resource, checked for its marker; false without one.
bool find_splash_resource() {
    platform::HRSRC resource = platform::FindResourceA(nullptr, platform::make_int_resource(splash_resource_id),
                                                       platform::make_int_resource(platform::RT_RCDATA_ID));
    if (resource == nullptr) return false;
    platform::HGLOBAL loaded = platform::LoadResource(nullptr, resource);
    if (loaded == nullptr) return false;
    auto* data = static_cast<const unsigned char*>(platform::LockResource(loaded));
    platform::DWORD size = platform::SizeofResource(nullptr, resource);
    if (data == nullptr || size <= splash_image_offset ||
        std::memcmp(data, splash_resource_marker, sizeof splash_resource_marker) != 0)
        return false;
    splash_timeout_milliseconds = read_le32(data + splash_timeout_offset);
    splash_image = data + splash_image_offset;
    splash_image_size = size - static_cast<platform::DWORD>(splash_image_offset);
    return true;
}

// Names and makes the event that hides the splash; false when it cannot be
// made (the splash then goes without it).
void make_hide_event() {
    wchar_t name[event_name_capacity];
    std::size_t length = std::wcslen(event_name_start);
    std::memcpy(name, event_name_start, length * sizeof(wchar_t));
    wchar_t digits[12];
    std::size_t count = 0;
    platform::DWORD id = platform::GetCurrentProcessId();
    do {
        digits[count++] = static_cast<wchar_t>(L'0' + id % 10);
        id /= 10;
    } while (id != 0);
    while (count > 0) name[length++] = digits[--count];
    name[length] = 0;
    hide_event = platform::CreateEventW(nullptr, platform::TRUE, platform::FALSE, name);
    set_environment_variable(ZABRIK_SPLASH_EVENT_VARIABLE, hide_event != nullptr ? name : nullptr);
}

struct window_search {
    platform::DWORD process_id;
    bool found;
};

platform::BOOL look_at_window(platform::HWND candidate, platform::LPARAM parameter) {
    auto* search = reinterpret_cast<window_search*>(parameter);
    platform::DWORD owner_process = 0;
    platform::GetWindowThreadProcessId(candidate, &owner_process);
    if (candidate == window || owner_process != search->process_id || !platform::IsWindowVisible(candidate) ||
        platform::GetWindow(candidate, platform::GW_OWNER) != nullptr)
        return platform::TRUE;
    search->found = true;
    return platform::FALSE;
}

bool application_window_shown() {
    if (!application_started.load(std::memory_order_acquire)) return false;
    window_search search{application_process.load(std::memory_order_acquire), false};
    platform::EnumWindows(look_at_window, reinterpret_cast<platform::LPARAM>(&search));
    return search.found;
}

platform::LRESULT splash_window_procedure(platform::HWND target, platform::UINT message, platform::WPARAM w_param,
                                          platform::LPARAM l_param) {
    // A click on the splash leaves the focus where it is.
    if (message == platform::WM_MOUSEACTIVATE) return platform::MA_NOACTIVATE;
    return platform::DefWindowProcW(target, message, w_param, l_param);
}

// Draws the bar for the progress into shown_pixels (or takes it away once the
// unpacking is over) and puts them into the window when they changed.
void draw_progress() {
    std::uint64_t done = no_bar;
    std::uint64_t written = written_entry_count();
    if (!application_started.load(std::memory_order_acquire) && entry_total > 0 && written < entry_total)
        done = image.width * written / entry_total;
    if (done == drawn_bar) return;
    platform::UINT rows = image.height < bar_rows ? image.height : bar_rows;
    for (platform::UINT row = image.height - rows; row < image.height; ++row) {
        std::uint32_t* line = shown_pixels + std::size_t{row} * image.width;
        const std::uint32_t* original = image.pixels + std::size_t{row} * image.width;
        for (platform::UINT column = 0; column < image.width; ++column)
            line[column] = done == no_bar ? original[column] : column < done ? bar_done_colour : bar_track_colour;
    }
    drawn_bar = done;
    platform::image_pixels with_bar{image.width, image.height, shown_pixels};
    platform::update_layered_window(window, window_x, window_y, with_bar);
}

// Decodes the image, then makes and shows the window; false when the image
// cannot be shown (not decoded, larger than the screen, no window). The
// decoding waits for this moment: COM and WIC take tens of milliseconds to
// load, which a start that ends before the delay never pays, neither on this
// thread nor in end_splash's wait for it.
bool show_splash() {
    if (!platform::decode_image(splash_image, splash_image_size, &image)) return false;
    int screen_width = platform::GetSystemMetrics(platform::SM_CXSCREEN);
    int screen_height = platform::GetSystemMetrics(platform::SM_CYSCREEN);
    if (screen_width > 0 && screen_height > 0 &&
        (image.width > static_cast<platform::UINT>(screen_width) ||
         image.height > static_cast<platform::UINT>(screen_height)))
        return false;
    window_x = screen_width > 0 ? (screen_width - static_cast<int>(image.width)) / 2 : 0;
    window_y = screen_height > 0 ? (screen_height - static_cast<int>(image.height)) / 2 : 0;
    shown_pixels = static_cast<std::uint32_t*>(platform::malloc(std::size_t{image.width} * image.height * 4));
    if (shown_pixels == nullptr) return false;
    std::memcpy(shown_pixels, image.pixels, std::size_t{image.width} * image.height * 4);

    platform::HMODULE instance = platform::GetModuleHandleA(nullptr);
    platform::WNDCLASSW window_class{};
    window_class.lpfnWndProc = splash_window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = window_class_name;
    if (platform::RegisterClassW(&window_class) == 0) return false;
    // A tool window has no taskbar button; a popup, no frame.
    window = platform::CreateWindowExW(platform::WS_EX_LAYERED | platform::WS_EX_TOOLWINDOW | platform::WS_EX_NOACTIVATE,
                                       window_class_name, L"", platform::WS_POPUP, window_x, window_y,
                                       static_cast<int>(image.width), static_cast<int>(image.height), nullptr,
                                       nullptr, instance, nullptr);
    if (window == nullptr) return false;
    drawn_bar = no_bar - 1;  // nothing drawn yet
    draw_progress();
    platform::ShowWindow(window, platform::SW_SHOWNOACTIVATE);
    return true;
}

void close_splash() {
    if (window != nullptr) platform::DestroyWindow(window);
    window = nullptr;
    closed = true;
}

// One look of the splash's thread: counts the entries on the first, then
// decides and acts. False once the splash is closed for good.
bool step_splash() {
    if (closed) return false;
    if (!entries_counted) {
        entries_counted = true;
        entry_total = splash_entries != nullptr ? count_payload_entries(splash_entries) : 0;
    }
    splash_observation seen{};
    seen.elapsed_milliseconds = platform::GetTickCount64() - splash_start_tick;
    seen.run_over = run_ended.load(std::memory_order_acquire);
    seen.hide_asked = hide_event != nullptr && platform::WaitForSingleObject(hide_event, 0) == platform::WAIT_OBJECT_0;
    seen.application_window_shown = !seen.run_over && !seen.hide_asked && application_window_shown();
    switch (decide_splash_step(seen, shown, splash_timeout_milliseconds)) {
    case splash_step::close:
        close_splash();
        return false;
    case splash_step::show:
        if (!show_splash()) {
            close_splash();
            return false;
        }
        shown = true;
        return true;
    case splash_step::keep_waiting:
        if (shown) draw_progress();
        return true;
    }
    return true;
}

platform::DWORD run_splash_thread(void*) {
    // Before the delay there is nothing to show and no window to serve: the
    // thread only waits for the run's end, so that a start that ends sooner
    // never makes this thread a message queue or asks for windows.
    std::uint64_t elapsed = platform::GetTickCount64() - splash_start_tick;
    if (elapsed < splash_delay_milliseconds &&
        platform::WaitForSingleObject(wake_event, static_cast<platform::DWORD>(splash_delay_milliseconds - elapsed)) ==
            platform::WAIT_OBJECT_0)
        return 0;
    while (step_splash()) {
        platform::HANDLE handles[2] = {wake_event, hide_event};
        platform::MsgWaitForMultipleObjects(hide_event != nullptr ? 2 : 1, handles, platform::FALSE,
                                            splash_poll_milliseconds, platform::QS_ALLINPUT);
        platform::MSG message{};
        while (platform::PeekMessageW(&message, nullptr, 0, 0, platform::PM_REMOVE) != 0)
            platform::DispatchMessageW(&message);
    }
    return 0;
}

}  // namespace

splash_step decide_splash_step(const splash_observation& seen, bool is_shown, std::uint32_t timeout_milliseconds) {
    if (seen.application_window_shown || seen.run_over || seen.hide_asked ||
        seen.elapsed_milliseconds >= timeout_milliseconds)
        return splash_step::close;
    if (!is_shown && seen.elapsed_milliseconds >= splash_delay_milliseconds) return splash_step::show;
    return splash_step::keep_waiting;
}

bool prepare_splash(const unsigned char* entries) {
    if (!find_splash_resource()) {
        // What a splash of another run named is not this run's.
        if (read_environment_variable(ZABRIK_SPLASH_EVENT_VARIABLE) != nullptr)
            set_environment_variable(ZABRIK_SPLASH_EVENT_VARIABLE, nullptr);
        return false;
    }
    splash_start_tick = platform::GetTickCount64();
    splash_entries = entries;
    make_hide_event();
    return true;
}

void start_splash(const unsigned char* entries) {
    if (!prepare_splash(entries)) return;
    wake_event = platform::CreateEventW(nullptr, platform::TRUE, platform::FALSE, nullptr);
    if (wake_event == nullptr) return;
    splash_thread = platform::CreateThread(nullptr, 0, run_splash_thread, nullptr, 0, nullptr);
}

void splash_application_started(platform::DWORD process_id) {
    application_process.store(process_id, std::memory_order_release);
    application_started.store(true, std::memory_order_release);
}

void end_splash() {
    run_ended.store(true, std::memory_order_release);
    if (splash_thread == nullptr) return;
    platform::SetEvent(wake_event);
    platform::WaitForSingleObject(splash_thread, splash_end_wait_milliseconds);
    platform::CloseHandle(splash_thread);
    splash_thread = nullptr;
}

bool step_splash_for_testing() { return step_splash(); }

void reset_splash() {
    splash_image = nullptr;
    splash_image_size = 0;
    splash_timeout_milliseconds = 0;
    splash_start_tick = 0;
    splash_entries = nullptr;
    hide_event = nullptr;
    wake_event = nullptr;
    splash_thread = nullptr;
    application_process = 0;
    application_started = false;
    run_ended = false;
    entries_counted = false;
    image = {};
    shown_pixels = nullptr;
    entry_total = 0;
    window = nullptr;
    window_x = 0;
    window_y = 0;
    shown = false;
    closed = false;
    drawn_bar = no_bar;
}
