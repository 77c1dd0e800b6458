// Encoding the settings block and checking the settings.
#include "tools/image/image_settings.h"

#include "tools/checks/template_check.h"
#include "tools/system/text_encoding.h"
#include "tools/system/tool_error.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

// The keys that the launcher's template expansion knows.
constexpr std::array<std::u16string_view, 12> template_keys = {
    u"TEMP", u"PROGRAM", u"PROGRAM_BASE", u"PROGRAM_DIR", u"PID", u"HOME",
    u"CACHE_DIR", u"COMPANY", u"PRODUCT", u"VERSION", u"TIME", u"PAYLOAD_ID"};

const std::size_t capacities[5] = {directory_template_capacity, company_setting_capacity, product_setting_capacity,
                                   version_setting_capacity, payload_identity_capacity};

void put_u32(std::string& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void put_field(std::string& bytes, const std::u16string& text, std::size_t capacity) {
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    bytes.append(2 * (capacity - text.size()), '\0');
}

std::string block_start() {
    std::string bytes(build_settings_marker, sizeof build_settings_marker);
    for (std::size_t capacity : capacities) put_u32(bytes, static_cast<std::uint32_t>(capacity));
    return bytes;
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

void check_setting_length(const std::u16string& text, std::size_t max_units, const std::string& option) {
    if (text.size() > max_units)
        throw tool_error("the " + option + " text has " + std::to_string(text.size()) + " UTF-16 code units; the launcher " +
                         "keeps room for " + std::to_string(max_units));
}

std::string encode_settings_block(const image_settings& settings) {
    std::string bytes = block_start();
    put_field(bytes, settings.directory_template, directory_template_capacity);
    put_field(bytes, settings.company, company_setting_capacity);
    put_field(bytes, settings.product, product_setting_capacity);
    put_field(bytes, settings.version, version_setting_capacity);
    put_field(bytes, settings.payload_identity, payload_identity_capacity);
    put_u32(bytes, settings.cached ? cached_run_mode : fresh_run_mode);
    return bytes;
}

void check_settings_block(const std::string& block) {
    std::string start = block_start();
    if (block.compare(0, sizeof build_settings_marker, start, 0, sizeof build_settings_marker) != 0)
        throw tool_error("its settings section does not hold the settings block");
    if (block.compare(0, start.size(), start) != 0)
        throw tool_error("its settings block keeps other room than this tool writes (a launcher of another version?)");
}

void check_directory_template(const std::u16string& template_text) {
    if (template_text.empty()) refuse_template(template_text, "it is empty");
    if (template_text.size() > max_template_units)
        refuse_template(template_text, "it is longer than " + std::to_string(max_template_units) + " code units");
    bool key_open = false;
    std::u16string key;
    for (char16_t c : template_text) {
        if (c == u'{') {
            if (key_open) refuse_template(template_text, "a '{' stands inside a key");
            key_open = true;
            key.clear();
        } else if (c == u'}' && key_open) {
            key_open = false;
            if (std::find(template_keys.begin(), template_keys.end(), upper_ascii(key)) == template_keys.end())
                refuse_template(template_text, "the launcher knows no key '" + printable_text(utf16_to_utf8(key)) +
                                                   "' (" + template_key_summary() + ")");
        } else if (key_open) {
            key += c;
        }
    }
    if (key_open) refuse_template(template_text, "its last key is not closed");
}
