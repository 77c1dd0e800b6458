// A stand-in for a runtime that an application starts from its folder (such
// as node.exe): it survives console events and sleeps for a minute, so that
// only its job's termination ends it early.
#include <windows.h>

namespace {

BOOL WINAPI ignore_console_event(DWORD) { return TRUE; }

}  // namespace

int main() {
    SetConsoleCtrlHandler(ignore_console_event, TRUE);
    Sleep(60000);
    return 0;
}
