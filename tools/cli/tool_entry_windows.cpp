// The entry of zabrik-onefile.exe: the arguments arrive as UTF-16 (wmain,
// linked with -municode) and go on as UTF-8; a console shows the tool's
// UTF-8 output as such while it runs.
#include "tools/system/tool_platform.h"
#include "tools/cli/tool_process.h"

#include <windows.h>

#include <iostream>

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(path_utf8(std::filesystem::path(argv[i])));
    UINT console_code_page = ::GetConsoleOutputCP();
    if (console_code_page != 0) ::SetConsoleOutputCP(CP_UTF8);
    int status = run_tool_process(arguments);
    std::cout.flush();
    std::cerr.flush();
    if (console_code_page != 0) ::SetConsoleOutputCP(console_code_page);
    return status;
}
