// zabrik-onefile build: one launcher executable from an application
// directory, made from a prebuilt launcher of the kit by adding a resource
// section with the payload and writing the build settings into its image.
#pragma once

#include "tools/payload/app_directory.h"
#include "tools/image/executable_resources.h"
#include "tools/image/image_settings.h"
#include "tools/payload/payload_packing.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct onefile_build {
    std::vector<payload_file> files;  // from collect_payload_files
    std::filesystem::path output;
    version_texts texts;
    std::u16string directory_template;
    std::string manifest_name;              // the built-in manifest's assembly name
    std::optional<std::string> manifest;    // the user's own manifest, in its place (checked)
    std::vector<icon_image> icon_images;  // from read_icon_file
    std::string splash;                   // the splash resource (encode_splash_resource); empty for none
    bool console_subsystem = false;
    bool compress = false;  // the payload's compressed form
    // Runs keep their files in a cache folder named for the payload's identity.
    bool cached = false;
    // The application's identity, recorded in a cache's completion mark:
    // --app-id, or the company and the product (application_identity_of).
    std::u16string application_identity;
    // A failure whose line reaches nobody shows it in a dialog (not with --no-error-dialog).
    bool error_dialog = true;
    // The directory with launcher-windows.exe and launcher-console.exe.
    std::filesystem::path kit_directory;
    // Where dependency_text goes once the executable is written; empty for none.
    std::filesystem::path depfile;
    std::string dependency_text;  // from dependency_file_text
};

// The identity of an application that names none: its company and product,
// joined by the one separator.
std::u16string application_identity_of(const std::u16string& company, const std::u16string& product);

// Writes the executable to build.output, or leaves no file there, then the
// dependency file when one is asked for. Throws
// tool_error when the kit's launcher is missing or not one this tool can
// patch, or a file cannot be packed or written. Starts no other program;
// the payload passes through a buffer of fixed size. Compressed, progress is
// told of the files' bytes read, while they are deflated.
void build_onefile_executable(const onefile_build& build, const packing_progress& progress);

// Every check of build_onefile_executable that comes before writing (the
// kit's launcher, its settings section, the sizes), with the same errors;
// writes nothing.
void check_onefile_build(const onefile_build& build);
