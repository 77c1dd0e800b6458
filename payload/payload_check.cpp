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
    payload_bytes bytes{payload_cursor, payload_end};
    wchar_t name[entry_name_capacity];
    for (;;) {
        std::size_t length = 0;
        entry_fields fields;
        // Longer names than the format allows are never written; only damage
        // makes them. In the compressed form a stored size above the size is
        // damage too (deflate is kept only where it shrinks an entry).
        payload_step step = next_payload_entry(
            bytes, accepted_payload_form, [&](char16_t unit) { name[length++] = static_cast<wchar_t>(unit); }, fields);
        if (step == payload_step::end_marker) return;
        if (step == payload_step::name_past_end || step == payload_step::name_too_long) report_damaged_payload();
        name[length] = 0;
        if (!is_safe_entry_name(name)) report_unsafe_name(name);
        if (step != payload_step::entry) report_damaged_payload();
        bytes.skip(fields.stored_size);
    }
}
