// A GUI-subsystem program that ends through the launcher's fatal paths:
//   fatal_probe expansion | stop
#include "diagnostics/diagnostics.h"

#include <windows.h>
#include <stdlib.h>

#include <cwchar>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    if (__argc > 1 && std::wcscmp(__wargv[1], L"expansion") == 0) fatal_expansion_error(L"{TEMP}\\onefile_{PID}_{TIME}");
    fatal_stop();
}
