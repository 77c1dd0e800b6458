// The generated C++ source that defines one executable's build settings
// (the symbols of launcher/build_settings.h), and the check of the
// directory template it carries.
#pragma once

#include <string>

// Default directory template of every build.
constexpr char16_t default_directory_template[] = u"{TEMP}\\onefile_{PID}_{TIME}";

// A translation unit defining directory_template, company_setting,
// product_setting and version_setting with these texts, each written as an
// array of UTF-16 code units, so no text needs quoting.
std::string settings_source(const std::u16string& directory_template, const std::u16string& company,
                            const std::u16string& product, const std::u16string& version);

// Throws tool_error for a template the launcher cannot expand into a usable
// directory: an empty one, a key the launcher does not know (matched without
// regard to ASCII case), a "{" inside a key, a key left open at the end, or
// more than 4095 code units (the target directory holds 4095 and a terminator).
void check_directory_template(const std::u16string& directory_template);
