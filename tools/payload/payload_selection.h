// What of an application directory stays out of the payload beyond what the
// walk itself skips: the names that --exclude patterns match, and what this
// command writes (its output and its staging folders) when that lies inside
// the app directory. Also refuses an output that would replace the module or
// another file of the app directory.
#pragma once

#include "tools/payload/name_patterns.h"
#include "tools/system/tool_platform.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class payload_selection {
public:
    payload_selection() = default;
    // output: the path the command writes, or empty for none.
    payload_selection(std::vector<name_pattern> excluded, const std::filesystem::path& output);

    // Throws tool_error when the output would replace the module's file.
    void check_module(const std::filesystem::path& module_path, std::string_view shown_module) const;

    // Whether the walk leaves out the item component (a file or folder, at
    // source and named name in the payload) of the folder whose identity is
    // folder. The output counts by its place and, when it exists, as the same
    // file. Throws tool_error when the item is the output and a file that
    // zabrik-onefile did not write.
    bool leaves_out(const file_identity& folder, const std::string& component, const std::u16string& name,
                    const std::filesystem::path& source, bool is_folder, std::vector<std::string>& notes) const;

    // Adds one line to notes when folder, which the walk takes into the
    // payload under name_prefix, is where the output goes.
    void note_output(const file_identity& folder, const std::u16string& name_prefix, std::vector<std::string>& notes) const;

    // One warning line (without the tool's prefix) for each --exclude
    // pattern that left nothing out of the walk, and for each that matches
    // the module (named module_name in the payload) or a folder it lies in,
    // since the module is carried all the same.
    std::vector<std::string> pattern_warnings(const std::u16string& module_name) const;

private:
    bool is_output_folder(const file_identity& folder) const;

    std::vector<name_pattern> excluded_;
    mutable std::vector<bool> excluded_any_;  // by pattern: whether it left something out
    std::optional<file_identity> output_folder_;  // the folder that holds the output, when it exists
    std::optional<file_identity> output_file_;    // the output, when it exists
    std::string output_name_;                   // the output's file name, as the file system holds it
    std::string shown_output_;
};

// Whether the file at path is something zabrik-onefile writes: a payload
// of either form or an executable that carries one as resource 27.
bool written_by_zabrik_onefile(const std::filesystem::path& path);
