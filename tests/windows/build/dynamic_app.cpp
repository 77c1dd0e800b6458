// An application module linked against mingw's runtime DLLs (libstdc++,
// libgcc), which Windows does not ship: the build has to warn until they
// are in the payload. run_code prints its arguments joined by one blank.
#include <cstdio>
#include <string>

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv) {
    std::wstring joined;
    for (int i = 1; i < argc; ++i) joined += (i > 1 ? L" " : L"") + std::wstring(argv[i]);
    std::printf("dynamic app: %ls\n", joined.c_str());
    std::fflush(stdout);
    return static_cast<int>(joined.size());
}
