// The table of system DLLs, in lower case and ascending order, and the API set prefixes.
#include "tools/checks/windows_dlls.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace {

// The DLLs of Windows that applications import, in lower case: generated
// by make_windows_dlls.sh from the mingw-w64 import libraries (one per
// system DLL), less the compiler, Visual C++ and DirectX SDK runtimes that
// an application has to carry, with a few system DLLs added by hand.
constexpr std::string_view system_dlls[] = {
#include "tools/checks/windows_dlls.inc"
};

static_assert(std::is_sorted(std::begin(system_dlls), std::end(system_dlls)));

// Virtual DLL names that the loader maps through the system's API set schema.
constexpr std::string_view api_set_prefixes[] = {"api-ms-", "ext-ms-"};

std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

}  // namespace

bool is_windows_dll(std::string_view name) {
    std::string lower = lower_ascii(name);
    if (lower.find('.') == std::string::npos) lower += ".dll";
    for (std::string_view prefix : api_set_prefixes)
        if (lower.starts_with(prefix)) return true;
    return std::binary_search(std::begin(system_dlls), std::end(system_dlls), lower);
}
