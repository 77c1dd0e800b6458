// Wide string buffers that travel with their capacity, counted in wide
// characters with the terminator included. Nothing is ever written past a
// buffer: text that does not fit is a fatal overflow, or a false result
// where the caller handles it.
#pragma once

#include <cstddef>
#include <cstdint>

// Number of code units before the terminator.
std::size_t wide_length(const wchar_t* text);

// Copies text into destination; a fatal overflow when it does not fit.
void copy_wide(wchar_t* destination, std::size_t capacity, const wchar_t* text);

// Appends text at the end of destination; a fatal overflow when it does not fit.
void append_wide(wchar_t* destination, std::size_t capacity, const wchar_t* text);

// Appends count code units of text; a fatal overflow when they do not fit.
void append_wide_units(wchar_t* destination, std::size_t capacity, const wchar_t* text, std::size_t count);

// A fatal stop unless the buffer holds a terminator within its capacity.
void require_terminator(const wchar_t* buffer, std::size_t capacity);

// Formats a signed number in decimal, each character widened on its own, into
// destination (at most capacity with the terminator; a fatal overflow otherwise).
void format_decimal(wchar_t* destination, std::size_t capacity, std::int64_t value);
