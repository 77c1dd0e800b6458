// The build settings as zabrik-onefile writes them into a launcher image:
// the block of settings/build_settings.h in its Windows layout (UTF-16LE
// code units) and the room the launcher keeps for each setting.
#pragma once

#include "settings/build_settings.h"

#include <cstdint>
#include <string>

// Default directory template of every build.
constexpr char16_t default_directory_template[] = u"" ZABRIK_DEFAULT_DIRECTORY_TEMPLATE;

// Default template of a --cache build: below the user's local application
// data, one folder per product and payload.
constexpr char16_t default_cache_template[] = u"{CACHE_DIR}\\zabrik-onefile\\{PRODUCT}-{PAYLOAD_ID}";

// The longest text each setting can hold, in UTF-16 code units.
constexpr std::size_t max_template_units = directory_template_capacity - 1;
constexpr std::size_t max_company_units = company_setting_capacity - 1;
constexpr std::size_t max_product_units = product_setting_capacity - 1;
constexpr std::size_t max_version_units = version_setting_capacity - 1;
constexpr std::size_t max_application_identity_units = application_identity_capacity - 1;

// Bytes of the block in the image (settings/build_settings.h).
constexpr std::size_t settings_block_size = build_settings_block_size;

struct image_settings {
    std::u16string directory_template;
    std::u16string company;
    std::u16string product;
    std::u16string version;
    std::u16string payload_identity;  // empty, or payload_identity_length hexadecimal digits
    std::u16string application_identity;
    bool cached = false;
    bool error_dialog = true;  // false: --no-error-dialog
};

// Throws tool_error naming option when text is longer than max_units, the
// room that the launcher keeps for that setting.
void check_setting_length(const std::u16string& text, std::size_t max_units, const std::string& option);

// The block with these settings, each followed by zeros to the end of its
// room, so that nothing of the launcher's defaults remains. The texts must
// fit (check_setting_length).
std::string encode_settings_block(const image_settings& settings);

// Throws tool_error unless block (the start of a launcher's settings
// section) opens with the marker and the capacities this tool writes for.
void check_settings_block(const std::string& block);
