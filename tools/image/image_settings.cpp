// Encoding the settings block and checking the settings.
#include "tools/image/image_settings.h"

#include "tools/system/little_endian.h"
#include "tools/system/text_encoding.h"
#include "tools/system/tool_error.h"

namespace {

const std::size_t capacities[6] = {directory_template_capacity, company_setting_capacity, product_setting_capacity,
                                   version_setting_capacity,    payload_identity_capacity, application_identity_capacity};

// Needs text.size() <= capacity, or the unsigned subtraction wraps. Three units in a field of 8
// give 6 bytes of text and 10 zero bytes.
void put_field(std::string& bytes, const std::u16string& text, std::size_t capacity) {
    append_utf16le(bytes, text);
    bytes.append(2 * (capacity - text.size()), '\0');
}

std::string block_start() {
    std::string bytes(build_settings_marker, sizeof build_settings_marker);
    for (std::size_t capacity : capacities) append_le(bytes, capacity, 4);
    return bytes;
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
    put_field(bytes, settings.application_identity, application_identity_capacity);
    append_le(bytes, settings.cached ? cached_run_mode : fresh_run_mode, 4);
    append_le(bytes, settings.error_dialog ? error_dialog_shown : error_dialog_off, 4);
    return bytes;
}

void check_settings_block(const std::string& block) {
    std::string start = block_start();
    // The marker is compared alone first, so that a foreign section and a differing layout get
    // different messages. A block shorter than the expected start fails the comparison as well.
    if (block.compare(0, sizeof build_settings_marker, start, 0, sizeof build_settings_marker) != 0)
        throw tool_error("its settings section does not hold the settings block");
    if (block.compare(0, start.size(), start) != 0)
        throw tool_error("its settings block keeps other room than this tool writes (a launcher of another version?)");
}
