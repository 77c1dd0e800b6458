// A test application module: prints its argument count and vector, one
// element a line in brackets, and returns its last argument as its result.
#include <cstdio>
#include <cwchar>

extern "C" __declspec(dllexport) int run_code(int argument_count, wchar_t** argument_vector) {
    std::printf("argc=%d\n", argument_count);
    for (int i = 0; i < argument_count; ++i) std::printf("[%ls]\n", argument_vector[i]);
    std::fflush(stdout);
    return static_cast<int>(std::wcstol(argument_vector[argument_count - 1], nullptr, 10));
}
