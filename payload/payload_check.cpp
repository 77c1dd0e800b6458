// Checking the payload's structure and names before unpacking.
#include "payload/payload_check.h"

#include "diagnostics/diagnostics.h"
#include "payload/payload_reader.h"
#include "platform/platform.h"

#include <cstdint>

namespace {

[[noreturn]] void report_damaged_payload() {
    platform::fprintf_stderr("Error, attached data is damaged.\n");
    platform::exit(failure_exit_status);
}

[[noreturn]] void report_unsafe_name(const wchar_t* name) {
    // Control characters would break the line; they are shown as "?".
    wchar_t shown[entry_name_capacity];
    std::size_t length = 0;
    for (; name[length] != 0; ++length) shown[length] = name[length] < 0x20 ? L'?' : name[length];
    shown[length] = 0;
    platform::fprintf_stderr("Error, attached data holds an unsafe file name '%ls'.\n", shown);
    platform::exit(failure_exit_status);
}

wchar_t upper(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices in every directory,
// with any extension and trailing blanks.
bool is_device_name(const wchar_t* component, std::size_t length) {
    std::size_t stem = 0;
    while (stem < length && component[stem] != L'.') ++stem;
    while (stem > 0 && component[stem - 1] == L' ') --stem;
    auto is = [&](const wchar_t* name, std::size_t name_length) {
        if (stem != name_length) return false;
        for (std::size_t i = 0; i < name_length; ++i)
            if (upper(component[i]) != name[i]) return false;
        return true;
    };
    if (is(L"CON", 3) || is(L"PRN", 3) || is(L"AUX", 3) || is(L"NUL", 3)) return true;
    if (stem == 4 && component[3] >= L'1' && component[3] <= L'9') {
        wchar_t prefix[3] = {upper(component[0]), upper(component[1]), upper(component[2])};
        if ((prefix[0] == L'C' && prefix[1] == L'O' && prefix[2] == L'M') ||
            (prefix[0] == L'L' && prefix[1] == L'P' && prefix[2] == L'T'))
            return true;
    }
    return false;
}

bool is_safe_component(const wchar_t* component, std::size_t length) {
    if (length == 0) return false;
    bool only_dots_and_blanks = true;
    for (std::size_t i = 0; i < length; ++i)
        if (component[i] != L'.' && component[i] != L' ') only_dots_and_blanks = false;
    return !only_dots_and_blanks && !is_device_name(component, length);
}

}  // namespace

bool is_safe_entry_name(const wchar_t* name) {
    const wchar_t* component = name;
    for (const wchar_t* p = name;; ++p) {
        if (*p == L':' || *p == L'/' || (*p > 0 && *p < 0x20)) return false;
        if (*p == L'\\' || *p == 0) {
            if (!is_safe_component(component, static_cast<std::size_t>(p - component))) return false;
            if (*p == 0) return true;
            component = p + 1;
        }
    }
}

void check_payload_entries() {
    const unsigned char* at = payload_cursor;
    wchar_t name[entry_name_capacity];
    for (;;) {
        std::size_t length = 0;
        for (;;) {
            if (payload_end - at < 2) report_damaged_payload();
            wchar_t unit = decode_name_unit(at);
            at += 2;
            if (unit == 0) break;
            // Longer names are never written; only damage makes them.
            if (length == entry_name_capacity - 1) report_damaged_payload();
            name[length++] = unit;
        }
        if (length == 0) return;
        name[length] = 0;
        if (!is_safe_entry_name(name)) report_unsafe_name(name);
        std::size_t fields_size = entry_fields_size(accepted_payload_form);
        if (static_cast<std::size_t>(payload_end - at) < fields_size) report_damaged_payload();
        entry_fields fields = decode_entry_fields(at, accepted_payload_form);
        at += fields_size;
        // Deflate is kept only where it shrinks an entry.
        if (fields.stored_size > fields.size) report_damaged_payload();
        if (fields.stored_size > static_cast<std::uint64_t>(payload_end - at)) report_damaged_payload();
        at += fields.stored_size;
    }
}
