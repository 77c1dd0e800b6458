// The gate of a product's caches, a file made new and deleted on close.
#include "launcher/cache_gate.h"

#include "diagnostics/bounded_text.h"
#include "paths/system_paths.h"
#include "platform/platform.h"
#include "settings/build_settings.h"

#include <cstdint>

namespace {

// What the gate's name puts in place of the cache folder's name's payload
// identity (or after a name without one): no payload's identity, so that no
// listing takes the gate for a neighbour.
const wchar_t gate_part[] = L".zabrik-gate";

std::uint64_t now_in_ms() {
    platform::FILETIME time{};
    platform::GetSystemTimeAsFileTime(&time);
    return ((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) / 10000;
}

}  // namespace

platform::HANDLE take_cache_gate(const cached_run& run) {
    wchar_t gate_path[cache_path_capacity];
    std::size_t name_at = 0;
    std::size_t identity_at = locate_identity_in_name(run.cache_directory, name_at);
    copy_wide(gate_path, cache_path_capacity, run.cache_directory);
    if (identity_at < wide_length(run.cache_directory)) {
        gate_path[identity_at] = 0;
        append_wide(gate_path, cache_path_capacity, run.cache_directory + identity_at + payload_identity_length);
    }
    append_wide(gate_path, cache_path_capacity, gate_part);
    std::uint64_t started = now_in_ms();
    for (;;) {
        platform::HANDLE gate = create_file_at(gate_path, platform::GENERIC_WRITE, 0, platform::CREATE_NEW,
                                               platform::FILE_FLAG_DELETE_ON_CLOSE);
        if (gate != platform::INVALID_HANDLE_VALUE) return gate;
        platform::DWORD error = platform::GetLastError();
        // Held (there, or being deleted as its holder closes it): wait.
        bool held = error == platform::ERROR_FILE_EXISTS || error == platform::ERROR_ACCESS_DENIED ||
                    error == platform::ERROR_SHARING_VIOLATION;
        if (!held || now_in_ms() - started >= gate_wait_limit_ms) return platform::INVALID_HANDLE_VALUE;
        platform::Sleep(1);
    }
}

void release_cache_gate(platform::HANDLE gate) {
    if (gate != platform::INVALID_HANDLE_VALUE) platform::CloseHandle(gate);
}
