// The Windows-side driver of the failure dialog's tests, under Wine's null
// display driver. Modes, each printing its findings and ending with 0 when
// they hold:
//   answer LAUNCHER TITLE [MS] starts LAUNCHER without standard handles, as
//                              Explorer starts a program; waits for the one
//                              dialog titled TITLE (dialogs=N, text=...),
//                              checks that the launcher waits for it, answers
//                              it (MS milliseconds later, for a screenshot)
//                              and prints the launcher's status=N
//   redirected LAUNCHER TITLE  starts LAUNCHER with its output on a pipe; it
//                              ends without an answer (status=N), with its
//                              line in the pipe and no dialog (dialogs=0)
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "../process_start.h"

namespace {

// How long a step may take before the driver gives up; far beyond what it
// takes, so that only a hang reaches it.
constexpr DWORD step_limit_ms = 60000;
constexpr DWORD poll_ms = 50;

std::string utf8(const std::wstring& text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

struct Search {
    std::wstring title;
    std::vector<HWND> found;
};

// Every top-level dialog (class #32770, as a message box is) with the title.
BOOL CALLBACK collect_dialog(HWND window, LPARAM parameter) {
    Search& search = *reinterpret_cast<Search*>(parameter);
    wchar_t class_name[64] = {};
    wchar_t title[512] = {};
    GetClassNameW(window, class_name, 64);
    GetWindowTextW(window, title, 512);
    if (std::wstring(class_name) == L"#32770" && search.title == title) search.found.push_back(window);
    return TRUE;
}

std::vector<HWND> dialogs_titled(const std::wstring& title) {
    Search search{title, {}};
    EnumWindows(collect_dialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The message box's text: its static control, id 0xFFFF.
std::wstring dialog_text(HWND dialog) {
    wchar_t text[8192] = {};
    GetDlgItemTextW(dialog, 0xFFFF, text, 8192);
    return text;
}

bool start_launcher(const std::wstring& launcher, HANDLE output, PROCESS_INFORMATION& started) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = output;
    startup.hStdError = output;
    std::wstring line = L"\"" + launcher + L"\"";
    return start_process(launcher.c_str(), line.data(), nullptr, nullptr, output != nullptr, 0, nullptr, nullptr,
                         &startup, &started) != 0;
}

// Prints the launcher's status=N once it has ended; otherwise why it failed,
// and ends it.
bool print_status(HANDLE process, bool ended, const char* failure) {
    if (!ended) {
        std::printf("%s\n", failure);
        TerminateProcess(process, 1);
        return false;
    }
    DWORD status = 0;
    GetExitCodeProcess(process, &status);
    std::printf("status=%lu\n", status);
    return true;
}

int answer(const std::wstring& launcher, const std::wstring& title, DWORD hold_ms) {
    PROCESS_INFORMATION started{};
    if (!start_launcher(launcher, nullptr, started)) {
        std::printf("start failed: %lu\n", GetLastError());
        return 1;
    }
    CloseHandle(started.hThread);
    std::vector<HWND> found;
    DWORD waited = 0;
    for (; waited < step_limit_ms; waited += poll_ms) {
        found = dialogs_titled(title);
        if (!found.empty() || WaitForSingleObject(started.hProcess, 0) == WAIT_OBJECT_0) break;
        Sleep(poll_ms);
    }
    // A second box would come only after the first; look once more a moment later.
    Sleep(500);
    found = dialogs_titled(title);
    std::printf("dialogs=%zu\n", found.size());
    if (found.empty()) {
        DWORD status = 0;
        GetExitCodeProcess(started.hProcess, &status);
        std::printf("status=%lu (ended without a dialog)\n", status);
        return 1;
    }
    std::printf("text=%s\n", utf8(dialog_text(found[0])).c_str());
    // The launcher waits for the answer however long it takes.
    std::printf("waits=%d\n", WaitForSingleObject(started.hProcess, 1000 + hold_ms) == WAIT_TIMEOUT ? 1 : 0);
    PostMessageW(found[0], WM_COMMAND, IDOK, 0);
    bool ended = WaitForSingleObject(started.hProcess, step_limit_ms) == WAIT_OBJECT_0;
    if (!print_status(started.hProcess, ended, "the launcher did not end once answered")) return 1;
    std::printf("dialogs_after=%zu\n", dialogs_titled(title).size());
    return found.size() == 1 ? 0 : 1;
}

int redirected(const std::wstring& launcher, const std::wstring& title) {
    output_pipe pipe = make_output_pipe();
    PROCESS_INFORMATION started{};
    if (!start_launcher(launcher, pipe.write_end, started)) {
        std::printf("start failed: %lu\n", GetLastError());
        return 1;
    }
    CloseHandle(pipe.write_end);
    CloseHandle(started.hThread);
    std::string output;
    bool ended = read_until_ended(pipe.read_end, started.hProcess, step_limit_ms,
                                  [&](const char* text, DWORD size) { output.append(text, size); });
    std::printf("dialogs=%zu\n", dialogs_titled(title).size());
    if (!print_status(started.hProcess, ended, "the launcher did not end on its own")) return 1;
    std::printf("output=%s", output.c_str());
    return 0;
}

}  // namespace

int wmain(int argument_count, wchar_t** arguments) {
    if ((argument_count == 4 || argument_count == 5) && std::wstring(arguments[1]) == L"answer")
        return answer(arguments[2], arguments[3],
                      argument_count == 5 ? static_cast<DWORD>(wcstoul(arguments[4], nullptr, 10)) : 0);
    if (argument_count == 4 && std::wstring(arguments[1]) == L"redirected")
        return redirected(arguments[2], arguments[3]);
    std::printf("usage: dialog_driver answer LAUNCHER TITLE [MS] | redirected LAUNCHER TITLE\n");
    return 2;
}
