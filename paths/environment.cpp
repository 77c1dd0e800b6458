// Environment access through the platform's wide operations; names are kept
// as narrow ASCII constants and widened before each use.
#include "paths/environment.h"

#include "diagnostics/diagnostics.h"
#include "platform/platform.h"

namespace {

// A name may have at most 39 characters.
constexpr std::size_t name_capacity = 40;

// The largest value the system keeps, 32767 characters, and its terminator.
constexpr platform::DWORD value_capacity = 32768;

// Widens an ASCII name one character at a time; anything that does not
// convert to exactly one wide character, or does not fit, is a fatal stop.
void widen_name(const char* name, wchar_t (&wide)[name_capacity]) {
    wide[0] = 0;
    std::size_t length = 0;
    for (const char* p = name; *p != 0; ++p) {
        const char one[2] = {*p, 0};
        wchar_t converted[2] = {0, 0};
        if (platform::mbstowcs(converted, one, 2) != 1) fatal_stop();
        if (length + 2 > name_capacity) fatal_stop();
        wide[length++] = converted[0];
        wide[length] = 0;
    }
}

}  // namespace

wchar_t* read_environment_variable(const wchar_t* name) {
    wchar_t value[value_capacity];
    platform::DWORD stored = platform::GetEnvironmentVariableW(name, value, value_capacity);
    // Above the capacity, the result is the size a longer value would need.
    if (stored == 0 || stored > value_capacity) return nullptr;
    return platform::_wcsdup(value);
}

wchar_t* read_environment_variable(const char* name) {
    wchar_t wide[name_capacity];
    widen_name(name, wide);
    return read_environment_variable(wide);
}

void set_environment_variable(const char* name, const wchar_t* value) {
    wchar_t wide[name_capacity];
    widen_name(name, wide);
    platform::SetEnvironmentVariableW(wide, value);
}
