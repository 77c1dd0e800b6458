// The settings block with the defaults of the launchers as they are built;
// zabrik-onefile build writes each executable's own settings over them.
// Nothing in this file reads the block, so no reader anywhere sees the
// defaults as constants it could fold in.
#include "settings/build_settings.h"

__attribute__((used)) extern const build_settings_block build_settings = {
    {build_settings_marker[0], build_settings_marker[1], build_settings_marker[2], build_settings_marker[3],
     build_settings_marker[4], build_settings_marker[5], build_settings_marker[6], build_settings_marker[7]},
    {directory_template_capacity, company_setting_capacity, product_setting_capacity, version_setting_capacity,
     payload_identity_capacity, application_identity_capacity},
    L"" ZABRIK_DEFAULT_DIRECTORY_TEMPLATE,
    L"Zabrik",
    L"zabrik-launcher",
    L"" ZABRIK_DEFAULT_VERSION,
    L"",
    L"Zabrik" ZABRIK_IDENTITY_SEPARATOR "zabrik-launcher",
    fresh_run_mode,
};

const wchar_t* const directory_template = build_settings.directory_template;
const wchar_t* const company_setting = build_settings.company;
const wchar_t* const product_setting = build_settings.product;
const wchar_t* const version_setting = build_settings.version;
const wchar_t* payload_identity_setting = build_settings.payload_identity;
const wchar_t* application_identity_setting = build_settings.application_identity;
const std::uint32_t* run_mode_setting = &build_settings.run_mode;

static_assert(sizeof(wchar_t) != 2 || sizeof(build_settings_block) == build_settings_block_size,
              "the settings block has the layout that zabrik-onefile writes");
