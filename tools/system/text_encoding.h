// Conversions between the UTF-8 of Linux file names and arguments and the
// UTF-16 code units that the payload and the executable's resources hold.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The UTF-16 form of text; none when text is not well-formed UTF-8 (stray or
// missing continuation bytes, overlong forms, surrogates, code points above
// U+10FFFF).
std::optional<std::u16string> utf8_to_utf16(std::string_view text);

// Appends the UTF-8 bytes of code_point, a surrogate's three bytes included.
void append_utf8(std::string& out, char32_t code_point);

// The UTF-8 form of UTF-16 text; a lone surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// text as it can stand inside a one-line message: control characters and
// bytes that are not part of well-formed UTF-8 are written as \xNN.
std::string printable_text(std::string_view text);
