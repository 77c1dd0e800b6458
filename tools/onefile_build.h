// zabrik-onefile build: one launcher executable from an application
// directory, linked with the mingw-w64 tools against the launcher kit.
#pragma once

#include "tools/app_directory.h"
#include "tools/executable_resources.h"
#include "tools/payload_packing.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct onefile_build {
    std::vector<payload_file> files;  // from collect_payload_files
    std::filesystem::path output;
    version_texts texts;
    std::u16string directory_template;
    std::string manifest_name;
    std::string icon_image;  // from select_icon_image
    bool console_subsystem = false;
    // The windows-preset build tree that holds liblauncher_core.a.
    std::filesystem::path kit_directory;
    // The source tree with platform/*_entry.cpp and launcher/build_settings.h.
    std::filesystem::path source_directory;
};

// Tells what the build is doing, for builds that take a while.
using build_note = std::function<void(const std::string& step)>;

// Writes the executable to build.output, or leaves no file there. Throws
// tool_error when the kit is missing, a file cannot be packed or a tool fails.
void build_onefile_executable(const onefile_build& build, const packing_progress& progress, const build_note& note);
