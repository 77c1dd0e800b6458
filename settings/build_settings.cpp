// The settings block with the defaults of the launchers as they are built;
// zabrik-onefile build writes each executable's own settings over them.
// Nothing in this file reads the block, so no reader anywhere sees the
// defaults as constants it could fold in.
#include "settings/build_settings.h"

#include "settings/settings_testing.h"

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
    error_dialog_shown,
};

const wchar_t* const directory_template = build_settings.directory_template;
const wchar_t* const company_setting = build_settings.company;
const wchar_t* const product_setting = build_settings.product;
const wchar_t* const version_setting = build_settings.version;
const wchar_t* const application_identity_setting = build_settings.application_identity;

namespace {

// What the accessors below read: the block's fields, unless a test gave
// others (settings/settings_testing.h).
const wchar_t* payload_identity_in_use = build_settings.payload_identity;
const std::uint32_t* run_mode_in_use = &build_settings.run_mode;
std::uint32_t run_mode_for_testing = fresh_run_mode;
const std::uint32_t* error_dialog_in_use = &build_settings.error_dialog;
std::uint32_t error_dialog_for_testing = error_dialog_shown;

}  // namespace

const wchar_t* payload_identity_setting() { return payload_identity_in_use; }

std::uint32_t run_mode_setting() { return *run_mode_in_use; }

std::uint32_t error_dialog_setting() { return *error_dialog_in_use; }

void use_payload_identity_for_testing(const wchar_t* identity) { payload_identity_in_use = identity; }

void use_run_mode_for_testing(std::uint32_t run_mode) {
    run_mode_for_testing = run_mode;
    run_mode_in_use = &run_mode_for_testing;
}

void use_error_dialog_for_testing(std::uint32_t error_dialog) {
    error_dialog_for_testing = error_dialog;
    error_dialog_in_use = &error_dialog_for_testing;
}

void reset_build_settings() {
    payload_identity_in_use = build_settings.payload_identity;
    run_mode_in_use = &build_settings.run_mode;
    error_dialog_in_use = &build_settings.error_dialog;
}

static_assert(sizeof(wchar_t) != 2 || sizeof(build_settings_block) == build_settings_block_size,
              "the settings block has the layout that zabrik-onefile writes");
