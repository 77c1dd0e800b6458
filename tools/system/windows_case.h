// Letter case as Windows sees it in file names: each UTF-16 code unit
// upper-cased on its own by the simple uppercase mapping, not only A to Z,
// from a table built into the tool so that every machine folds alike.
#pragma once

#include <string>
#include <string_view>

// The simple uppercase form of one code unit; the unit itself when it has
// none (surrogates, ß, and every unit without a one-unit capital).
char16_t windows_upper(char16_t unit);

// text with windows_upper applied to every code unit.
std::u16string windows_upper(std::u16string_view text);

// Whether two names are one name to Windows.
bool same_windows_name(std::u16string_view a, std::u16string_view b);
