// Writing the settings source and checking directory templates.
#include "tools/build_settings_source.h"

#include "tools/template_check.h"
#include "tools/text_encoding.h"
#include "tools/tool_error.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace {

// The keys that the launcher's template expansion knows.
constexpr std::array<std::u16string_view, 11> template_keys = {
    u"TEMP", u"PROGRAM", u"PROGRAM_BASE", u"PROGRAM_DIR", u"PID", u"HOME",
    u"CACHE_DIR", u"COMPANY", u"PRODUCT", u"VERSION", u"TIME"};

// Counted in UTF-16 code units before any key is expanded, so a character outside the BMP takes
// two.
constexpr std::size_t max_template_units = 4095;

// The text "AB" becomes {0x41, 0x42, 0}. Surrogate halves are written as two separate elements,
// which suits the 16-bit wchar_t of Windows.
std::string code_unit_array(const char* name, const std::u16string& text) {
    std::string line = "const wchar_t " + std::string(name) + "[] = {";
    // The longest piece, "0xFFFF, ", takes 8 characters and a terminator.
    char unit[16];
    for (char16_t c : text) {
        std::snprintf(unit, sizeof unit, "0x%X, ", static_cast<unsigned>(c));
        line += unit;
    }
    // The closing 0 follows the last ", " and terminates the string; it also keeps an empty text
    // from giving an empty array.
    return line + "0};\n";
}

std::u16string upper_ascii(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return text;
}

[[noreturn]] void refuse_template(const std::u16string& directory_template, const std::string& reason) {
    throw tool_error("cannot use the template '" + printable_text(utf16_to_utf8(directory_template)) + "': " + reason);
}

}  // namespace

std::string settings_source(const std::u16string& directory_template, const std::u16string& company,
                            const std::u16string& product, const std::u16string& version) {
    // A const array at namespace scope is local to its source file unless declared extern earlier,
    // so the include must stay ahead of the definitions.
    return "// Build settings of one onefile executable, written by zabrik-onefile build.\n"
           "#include \"launcher/build_settings.h\"\n\n" +
           code_unit_array("directory_template", directory_template) + code_unit_array("company_setting", company) +
           code_unit_array("product_setting", product) + code_unit_array("version_setting", version);
}

void check_directory_template(const std::u16string& directory_template) {
    if (directory_template.empty()) refuse_template(directory_template, "it is empty");
    if (directory_template.size() > max_template_units)
        refuse_template(directory_template, "it is longer than " + std::to_string(max_template_units) + " code units");
    // One pass with two states: outside a key, units are skipped, even a lone '}'; inside, they
    // gather in key until '}'. For "{pid}_x", key becomes "pid", matches as "PID", and "_x" is
    // passed over.
    bool key_open = false;
    std::u16string key;
    for (char16_t c : directory_template) {
        if (c == u'{') {
            if (key_open) refuse_template(directory_template, "a '{' stands inside a key");
            key_open = true;
            key.clear();
        } else if (c == u'}' && key_open) {
            key_open = false;
            // "{}" is refused here too, since the empty key is not in the table.
            if (std::find(template_keys.begin(), template_keys.end(), upper_ascii(key)) == template_keys.end())
                refuse_template(directory_template, "the launcher knows no key '" + printable_text(utf16_to_utf8(key)) +
                                                        "' (" + template_key_summary() + ")");
        } else if (key_open) {
            key += c;
        }
    }
    if (key_open) refuse_template(directory_template, "its last key is not closed");
}
