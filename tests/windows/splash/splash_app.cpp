// The application module of the splash tests: it shows a top-level window
// of its own (class ZtSplashApp) at once, keeps it for ZT_APP_MS
// milliseconds (default 1500) and ends with 0. With ZT_HIDE_SPLASH=1 it first
// sets the event that ZABRIK_SPLASH_EVENT names, as an application that
// hides the splash itself does, and waits ZT_HIDE_WAIT_MS (default 1000)
// before its window. ZT_WINDOW_DELAY_MS delays the window (a slow start).
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

DWORD number_from(const wchar_t* name, DWORD fallback) {
    wchar_t text[32];
    if (GetEnvironmentVariableW(name, text, 32) == 0) return fallback;
    return static_cast<DWORD>(std::wcstoul(text, nullptr, 10));
}

void hide_splash() {
    wchar_t name[256];
    if (GetEnvironmentVariableW(L"ZABRIK_SPLASH_EVENT", name, 256) == 0) {
        std::printf("no_splash_event\n");
        return;
    }
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
    std::printf("hide_event=%s\n", event != nullptr && SetEvent(event) ? "set" : "failed");
    if (event != nullptr) CloseHandle(event);
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int, wchar_t**) {
    if (number_from(L"ZT_HIDE_SPLASH", 0) == 1) {
        hide_splash();
        std::fflush(stdout);
        Sleep(number_from(L"ZT_HIDE_WAIT_MS", 1000));
    }
    Sleep(number_from(L"ZT_WINDOW_DELAY_MS", 0));
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"ZtSplashApp";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, L"ZtSplashApp", L"app", WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, nullptr, nullptr,
                                  window_class.hInstance, nullptr);
    if (window == nullptr) {
        std::printf("no_window\n");
        return 1;
    }
    ShowWindow(window, SW_SHOW);
    ULONGLONG end = GetTickCount64() + number_from(L"ZT_APP_MS", 1500);
    while (GetTickCount64() < end) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    DestroyWindow(window);
    std::printf("app_done\n");
    return 0;
}
