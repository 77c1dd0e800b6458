// The settings fixed when a launcher executable is built: the directory
// template, the company, product and version strings, the payload's
// identity, whether runs keep their files in a cache and whether a failure
// that reaches nobody is shown in a dialog. They live in one
// block of their own image section, ".zabrik", which zabrik-onefile build
// finds by its name and marker and fills in; the launcher reads them as
// plain constant data.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for each setting, in wide characters with the terminator included.
// The template fills the target directory at most; a version is four
// numbers of up to five digits with three dots.
constexpr std::size_t directory_template_capacity = 4096;
constexpr std::size_t company_setting_capacity = 1024;
constexpr std::size_t product_setting_capacity = 1024;
constexpr std::size_t version_setting_capacity = 24;
// The identity is 16 hexadecimal digits, the start of the payload's SHA-256.
constexpr std::size_t payload_identity_capacity = 24;
constexpr std::size_t payload_identity_length = 16;
// The application's identity: an explicit one, or the company and the
// product joined by one separator, which a cache's completion mark records
// so that a start removes only the old caches of its own application.
constexpr std::size_t application_identity_capacity = company_setting_capacity + product_setting_capacity;

// Texts that the launcher's block and zabrik-onefile both need, each typed
// once: as plain literals, so that either side puts its own prefix before
// them (L"" for the launcher's wchar_t, u"" for the tool's char16_t).
// The directory template and version of a build that names none.
#define ZABRIK_DEFAULT_DIRECTORY_TEMPLATE "{TEMP}\\onefile_{PID}_{TIME}"
#define ZABRIK_DEFAULT_VERSION "6.1.0.0"
// What begins the name of a cache folder's completion mark, before the
// payload's identity; the tool keeps app files of such names out of a cache.
#define ZABRIK_CACHE_MARK_NAME_START ".zabrik-onefile-"
// What joins the company and the product in an application identity that
// the build does not name: a unit separator, which no name types.
#define ZABRIK_IDENTITY_SEPARATOR "\x1f"
// The name of the run mark at the top of a folder that a run made; no
// payload entry may take it (the launcher's check and the tool refuse it).
#define ZABRIK_RUN_MARK_NAME ZABRIK_CACHE_MARK_NAME_START "run"

// The run modes: a fresh directory per run, deleted at its end; or a cache
// folder per payload, unpacked once and kept.
constexpr std::uint32_t fresh_run_mode = 0;
constexpr std::uint32_t cached_run_mode = 1;

// Whether a failure whose line reaches nobody shows it in a dialog on an
// interactive desktop (diagnostics/error_dialog.h): the default, or not.
constexpr std::uint32_t error_dialog_shown = 1;
constexpr std::uint32_t error_dialog_off = 0;

// The eight bytes that open the block, so that a builder can tell it is one.
// Its last two digits are the layout's number: whatever changes the layout
// below (a field, a capacity, their order) takes the next number, so that a
// tool refuses a launcher whose block it would write wrong.
constexpr char build_settings_marker[8] = {'Z', 'B', 'K', 'S', 'E', 'T', '0', '3'};

// The block as it lies in the section: the marker, the six capacities in
// the order of the text fields that follow (so a builder can check the
// layout), each text setting as a NUL-terminated string, zeros after it,
// the run mode and the error dialog's setting.
struct build_settings_block {
    char marker[8];
    std::uint32_t capacities[6];
    wchar_t directory_template[directory_template_capacity];
    wchar_t company[company_setting_capacity];
    wchar_t product[product_setting_capacity];
    wchar_t version[version_setting_capacity];
    wchar_t payload_identity[payload_identity_capacity];
    wchar_t application_identity[application_identity_capacity];
    std::uint32_t run_mode;
    std::uint32_t error_dialog;
};

// Bytes of the block in an image, where its wide characters take two bytes:
// the marker, the six 32-bit capacities, the six text fields, the 32-bit
// run mode and error dialog setting. zabrik-onefile writes the block at
// these offsets.
constexpr std::size_t build_settings_block_size =
    sizeof build_settings_marker + 6 * 4 +
    2 * (directory_template_capacity + company_setting_capacity + product_setting_capacity + version_setting_capacity +
         payload_identity_capacity + application_identity_capacity) +
    4 + 4;

// This image's block, in its section. The section stands on this first
// declaration, which the definition in build_settings.cpp inherits it from.
__attribute__((section(".zabrik"))) extern const build_settings_block build_settings;

// The template that names the target directory; both roles expand it.
extern const wchar_t* const directory_template;

// The version block's company name, product name and version, also the
// values of the COMPANY, PRODUCT and VERSION template keys.
extern const wchar_t* const company_setting;
extern const wchar_t* const product_setting;
extern const wchar_t* const version_setting;

// The payload's identity, the value of the PAYLOAD_ID key; empty unless the
// executable was built for the cached mode or its template names the key.
const wchar_t* payload_identity_setting();

// The application's identity (application_identity_capacity).
extern const wchar_t* const application_identity_setting;

// The run mode (fresh_run_mode or cached_run_mode): whether runs keep their
// files in a cache folder.
std::uint32_t run_mode_setting();

// Whether a failure whose line reaches nobody shows it in a dialog
// (error_dialog_shown or error_dialog_off).
std::uint32_t error_dialog_setting();
