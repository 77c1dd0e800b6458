// Starts a launcher and watches the desktop's top-level windows every few
// milliseconds until it ends, then prints what it saw, times in ms since
// the start:
//   splash_first=MS splash_last=MS splash_size=WxH  (or splash_seen=0)
//   app_first=MS                                    (or app_seen=0)
//   focus_taken=0|1   whether the splash was ever the foreground window
//   status=N
// and the launcher's own output after its end.
//   splash_watch LAUNCHER.exe [ARGUMENTS...]
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "../process_start.h"

namespace {

struct sightings {
    ULONGLONG start;
    long splash_first = -1, splash_last = -1, app_first = -1;
    long splash_width = 0, splash_height = 0;
    bool focus_taken = false;
};

BOOL CALLBACK look(HWND window, LPARAM parameter) {
    auto* seen = reinterpret_cast<sightings*>(parameter);
    if (!IsWindowVisible(window)) return TRUE;
    wchar_t name[64];
    if (GetClassNameW(window, name, 64) == 0) return TRUE;
    long now = static_cast<long>(GetTickCount64() - seen->start);
    if (std::wcscmp(name, L"ZabrikOnefileSplash") == 0) {
        if (seen->splash_first < 0) {
            seen->splash_first = now;
            RECT box;
            GetWindowRect(window, &box);
            seen->splash_width = box.right - box.left;
            seen->splash_height = box.bottom - box.top;
        }
        seen->splash_last = now;
        if (GetForegroundWindow() == window) seen->focus_taken = true;
    } else if (std::wcscmp(name, L"ZtSplashApp") == 0 && seen->app_first < 0) {
        seen->app_first = now;
    }
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    std::wstring line = L"\"" + std::wstring(argv[1]) + L"\"";
    for (int i = 2; i < argc; ++i) line += L" " + std::wstring(argv[i]);
    output_pipe pipe = make_output_pipe();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = pipe.write_end;
    startup.hStdError = pipe.write_end;
    PROCESS_INFORMATION started{};
    sightings seen;
    seen.start = GetTickCount64();
    if (!start_process(argv[1], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) {
        std::printf("cannot start: %lu\n", GetLastError());
        return 2;
    }
    CloseHandle(pipe.write_end);
    CloseHandle(started.hThread);
    std::string output;
    auto keep = [&output](const char* text, DWORD size) { output.append(text, size); };
    // The pipe is drained as the windows are watched, so that the launcher never waits on a full pipe.
    while (!read_until_ended(pipe.read_end, started.hProcess, 5, keep)) EnumWindows(look, reinterpret_cast<LPARAM>(&seen));
    DWORD status = 0;
    GetExitCodeProcess(started.hProcess, &status);
    if (seen.splash_first >= 0)
        std::printf("splash_first=%ld\nsplash_last=%ld\nsplash_size=%ldx%ld\n", seen.splash_first, seen.splash_last,
                    seen.splash_width, seen.splash_height);
    else
        std::printf("splash_seen=0\n");
    if (seen.app_first >= 0)
        std::printf("app_first=%ld\n", seen.app_first);
    else
        std::printf("app_seen=0\n");
    std::printf("focus_taken=%d\nstatus=%lu\n", seen.focus_taken ? 1 : 0, status);
    std::fwrite(output.data(), 1, output.size(), stdout);
    CloseHandle(started.hProcess);
    return 0;
}
