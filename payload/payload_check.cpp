// Checking the payload's structure and names before unpacking.
#include "payload/payload_check.h"

#include "diagnostics/diagnostics.h"
#include "payload/payload_reader.h"
#include "platform/platform.h"
#include "settings/build_settings.h"

#include <algorithm>
#include <cstdint>

namespace {

[[noreturn]] void report_damaged_payload() { fatal_line_error(damaged_payload_line); }

[[noreturn]] void report_unsafe_name(const wchar_t* name) {
    // Control characters would break the line; they are shown as "?".
    wchar_t shown[entry_name_capacity];
    std::size_t length = 0;
    for (; name[length] != 0; ++length) shown[length] = name[length] < 0x20 ? L'?' : name[length];
    shown[length] = 0;
    fatal_line_error("Error, attached data holds an unsafe file name '%ls'.\n", shown);
}

bool is_safe_component(const wchar_t* component, std::size_t length) {
    if (length == 0 || length > max_name_component_units) return false;
    bool only_dots_and_blanks = true;
    for (std::size_t i = 0; i < length; ++i)
        if (component[i] != L'.' && component[i] != L' ') only_dots_and_blanks = false;
    return !only_dots_and_blanks && !is_device_name_form(component, length) && !is_short_name_form(component, length);
}

// Where an entry's name lies in the payload: its first code unit and how many.
struct entry_name_place {
    const unsigned char* units;
    std::size_t length;
};

// A name's code unit at index as the names are ordered for the search of
// clashes below: ASCII letters without case, as every Windows file system
// compares them, and the separator below every other unit that a safe name
// can hold, so that a name comes just before the same name again and the
// names of the entries inside a folder of that name.
std::uint32_t ordering_unit(const entry_name_place& name, std::size_t index) {
    char16_t unit = decode_name_unit(name.units + index * name_unit_size);
    if (unit == u'\\') return 1;
    return (unit >= u'a' && unit <= u'z') ? static_cast<std::uint32_t>(unit - u'a' + u'A') : unit;
}

bool comes_before(const entry_name_place& left, const entry_name_place& right) {
    std::size_t common = left.length < right.length ? left.length : right.length;
    for (std::size_t i = 0; i < common; ++i) {
        std::uint32_t a = ordering_unit(left, i), b = ordering_unit(right, i);
        if (a != b) return a < b;
    }
    return left.length < right.length;
}

// Whether later, the name after earlier in that order, takes earlier's place:
// the same name, or a name inside a folder of earlier's name.
bool takes_place_of(const entry_name_place& earlier, const entry_name_place& later) {
    if (later.length < earlier.length) return false;
    if (later.length > earlier.length && ordering_unit(later, earlier.length) != 1) return false;
    for (std::size_t i = 0; i < earlier.length; ++i)
        if (ordering_unit(earlier, i) != ordering_unit(later, i)) return false;
    return true;
}

// Two entries of one name would be one file, written by two unpacking
// threads at once; one entry's name that is also the folder of another puts
// a file and a folder in one place, and which of the two fails depends on
// the order of the writes. zabrik-onefile writes neither, so both count as
// damage, found before anything is written.
void refuse_clashing_names_from(const unsigned char* first_entry, std::size_t entry_count) {
    if (entry_count < 2) return;
    auto* names = static_cast<entry_name_place*>(platform::malloc(entry_count * sizeof(entry_name_place)));
    if (names == nullptr) fatal_stop();
    payload_bytes bytes{first_entry, payload_end()};
    for (std::size_t i = 0; i < entry_count; ++i) {
        names[i] = {bytes.at, 0};
        entry_fields fields;
        next_payload_entry(bytes, accepted_payload_form(), [&](char16_t) { ++names[i].length; }, fields);
        bytes.skip(fields.stored_size);
    }
    std::sort(names, names + entry_count, comes_before);
    bool clash = false;
    for (std::size_t i = 1; i < entry_count && !clash; ++i) clash = takes_place_of(names[i - 1], names[i]);
    platform::free(names);
    if (clash) report_damaged_payload();
}

// Whether the component is the run mark's name, which the launcher makes at
// the top of the run's folder, in any letter case.
bool is_run_mark_name(const wchar_t* component, std::size_t length) {
    constexpr wchar_t mark[] = L"" ZABRIK_RUN_MARK_NAME;
    if (length != sizeof mark / sizeof(wchar_t) - 1) return false;
    for (std::size_t i = 0; i < length; ++i) {
        wchar_t c = component[i] >= L'A' && component[i] <= L'Z' ? component[i] - L'A' + L'a' : component[i];
        if (c != mark[i]) return false;
    }
    return true;
}

}  // namespace

bool is_safe_entry_name(const wchar_t* name) {
    const wchar_t* component = name;
    for (const wchar_t* p = name;; ++p) {
        if (*p == L':' || *p == L'/' || (*p > 0 && *p < 0x20)) return false;
        if (*p == L'\\' || *p == 0) {
            if (!is_safe_component(component, static_cast<std::size_t>(p - component))) return false;
            if (component == name && is_run_mark_name(component, static_cast<std::size_t>(p - component)))
                return false;
            if (*p == 0) return true;
            component = p + 1;
        }
    }
}

std::size_t check_payload_entries(const payload_reader& reader) {
    payload_bytes bytes{reader.payload_cursor, payload_end()};
    wchar_t name[entry_name_capacity];
    for (std::size_t entry_count = 0;; ++entry_count) {
        std::size_t length = 0;
        entry_fields fields;
        // Longer names than the format allows are never written; only damage
        // makes them. In the compressed form a stored size above the size is
        // damage too (deflate is kept only where it shrinks an entry).
        payload_step step = next_payload_entry(
            bytes, accepted_payload_form(), [&](char16_t unit) { name[length++] = static_cast<wchar_t>(unit); }, fields);
        if (step == payload_step::end_marker) return entry_count;
        if (step == payload_step::name_past_end || step == payload_step::name_too_long) report_damaged_payload();
        name[length] = 0;
        if (!is_safe_entry_name(name)) report_unsafe_name(name);
        if (step != payload_step::entry) report_damaged_payload();
        bytes.skip(fields.stored_size);
    }
}

void check_entry_places(const payload_reader& reader, std::size_t entry_count) {
    refuse_clashing_names_from(reader.payload_cursor, entry_count);
}
