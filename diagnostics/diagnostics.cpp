// Message forms and exit statuses of the launcher's failures.
#include "diagnostics/diagnostics.h"

#include "platform/platform.h"

namespace {

// System texts are asked for in English (United States), whatever the
// user's language settings.
constexpr platform::DWORD english_united_states = 1033;

}  // namespace

void fatal_error(const char* message) {
    platform::puts(message);
    platform::exit(failure_exit_status);
}

void report_system_error(const char* message, std::uint32_t error_code) {
    char* system_text = nullptr;
    platform::DWORD length = platform::FormatMessageA(
        platform::FORMAT_MESSAGE_FROM_SYSTEM | platform::FORMAT_MESSAGE_IGNORE_INSERTS |
            platform::FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, error_code, english_united_states, reinterpret_cast<char*>(&system_text), 0, nullptr);
    // A code without an English text still gets a well-formed line.
    if (length == 0 || system_text == nullptr) system_text = const_cast<char*>("unknown error");
    // The system's buffer is not released: the process ends right after.
    platform::fprintf_stderr("%s ([Error %ld] %s)\n", message, static_cast<long>(static_cast<std::int32_t>(error_code)),
                             system_text);
}

void fatal_expansion_error(const wchar_t* template_text) {
    platform::fprintf_stderr("Error, couldn't runtime expand spec '%ls'.\n", template_text);
    platform::abort();
}

void fatal_stop() { platform::abort(); }
