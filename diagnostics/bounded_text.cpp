// Bounded copies and appends for the launcher's fixed wide buffers.
#include "diagnostics/bounded_text.h"

#include "diagnostics/diagnostics.h"

#include <cstdio>

std::size_t wide_length(const wchar_t* text) {
    std::size_t length = 0;
    while (text[length] != 0) ++length;
    return length;
}

void copy_wide(wchar_t* destination, std::size_t capacity, const wchar_t* text) {
    // Even an empty text needs one unit for its terminator, which the next line writes.
    if (capacity == 0) fatal_stop();
    destination[0] = 0;
    append_wide(destination, capacity, text);
}

void append_wide(wchar_t* destination, std::size_t capacity, const wchar_t* text) {
    append_wide_units(destination, capacity, text, wide_length(text));
}

void append_wide_units(wchar_t* destination, std::size_t capacity, const wchar_t* text, std::size_t count) {
    std::size_t length = wide_length(destination);
    // The length is tested first so that the subtraction cannot wrap below zero. With capacity 8
    // and 5 units held, at most 2 more fit beside the terminator.
    if (length >= capacity || count > capacity - length - 1) fatal_stop();
    for (std::size_t i = 0; i < count; ++i) destination[length + i] = text[i];
    destination[length + count] = 0;
}

void require_terminator(const wchar_t* buffer, std::size_t capacity) {
    // Unlike wide_length, this stops at the capacity, so it can be used on a buffer that may have
    // no terminator.
    for (std::size_t i = 0; i < capacity; ++i)
        if (buffer[i] == 0) return;
    fatal_stop();
}

void format_decimal(wchar_t* destination, std::size_t capacity, std::int64_t value) {
    char narrow[32];
    int length = std::snprintf(narrow, sizeof narrow, "%lld", static_cast<long long>(value));
    if (length < 0 || static_cast<std::size_t>(length) + 1 > capacity) fatal_stop();
    // The loop includes index length, which copies the terminator too: -12 takes 4 units.
    for (int i = 0; i <= length; ++i) destination[i] = static_cast<wchar_t>(narrow[i]);
}
