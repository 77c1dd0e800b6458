// Exclusion by pattern and by what the command itself writes.
#include "tools/payload/payload_selection.h"

#include "payload/payload_format.h"
#include "tools/image/executable_resources.h"
#include "tools/image/pe_image.h"
#include "tools/system/text_encoding.h"
#include "tools/system/tool_error.h"

#include <fstream>

namespace fs = std::filesystem;

namespace {

// The name pattern of staging_directory, whose six letters create_private_directory chooses.
constexpr std::string_view staging_prefix = ".zabrik-onefile-";
// With the prefix's 16 characters this makes a name of exactly 22, the length leaves_out asks for.
constexpr std::size_t staging_suffix_size = 6;

// Gives nothing when the status cannot be read, as for an output that does not exist yet; callers
// then treat it as matching no file.
std::optional<file_identity> identity_of(const fs::path& path) {
    std::error_code ignored;
    std::optional<file_status> status = read_file_status(path, ignored);
    if (!status) return std::nullopt;
    return status->identity;
}

// A bare "out.exe" has an empty parent path, which could not be looked up, so it becomes ".";
// "dist/out.exe" gives "dist".
fs::path folder_of(const fs::path& path) {
    fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

// The flags are counted from excluded_, since the parameter has been moved from; members are
// initialised in the order of their declaration, so excluded_ must be declared first.
payload_selection::payload_selection(std::vector<name_pattern> excluded, const fs::path& output)
    : excluded_(std::move(excluded)), excluded_any_(excluded_.size(), false) {
    // Without an output the identities stay empty, so is_output_folder is false for every folder
    // and only the patterns exclude anything.
    if (output.empty()) return;
    output_folder_ = identity_of(folder_of(output));
    output_file_ = identity_of(output);
    output_name_ = path_utf8(output.filename());
    shown_output_ = printable_text(path_utf8(output));
}

bool payload_selection::is_output_folder(const file_identity& folder) const {
    return output_folder_ && *output_folder_ == folder;
}

void payload_selection::check_module(const fs::path& module_path, std::string_view shown_module) const {
    std::optional<file_identity> module_folder = identity_of(folder_of(module_path));
    std::optional<file_identity> module_file = identity_of(module_path);
    // Two tests are needed: folder and name identify the place where the output will be written,
    // and the file's identity finds an existing output that is reached by another path or name.
    bool same_place = module_folder && is_output_folder(*module_folder) && path_utf8(module_path.filename()) == output_name_;
    if (same_place || (module_file && output_file_ && *module_file == *output_file_))
        throw tool_error("the output '" + shown_output_ + "' is the module '" + printable_text(shown_module) +
                         "': choose another output path");
}

// Checks the output first, then the staging folder, then the patterns; the first two return at
// once. True means that the entry is not packed, while an output that would replace a foreign file
// throws.
bool payload_selection::leaves_out(const file_identity& folder, const std::string& component, const std::u16string& name,
                                   const fs::path& source, bool is_folder, std::vector<std::string>& notes) const {
    bool at_output_place = is_output_folder(folder) && component == output_name_;
    // The status is read only where it can decide something: for a file, when the output already
    // exists and this is not its own place.
    std::optional<file_identity> file = !is_folder && output_file_ && !at_output_place ? identity_of(source) : std::nullopt;
    if (!is_folder && (at_output_place || (file && *file == *output_file_))) {
        std::string shown_name = printable_text(utf16_to_utf8(name));
        if (!written_by_zabrik_onefile(source))
            throw tool_error("the output '" + shown_output_ + "' is the app directory's file '" + shown_name +
                             "', which zabrik-onefile did not write: choose another output path");
        // At the output's own place note_output gives the notice, so a note here would say it
        // twice.
        if (!at_output_place)
            notes.push_back("'" + shown_name + "' in the app directory is the output '" + shown_output_ +
                            "': it is left out of the payload");
        return true;
    }
    // Holds only for entries directly in the output's folder; a folder of the same form elsewhere
    // is left to the patterns.
    if (is_output_folder(folder)) {
        if (is_folder && component.size() == staging_prefix.size() + staging_suffix_size &&
            component.starts_with(staging_prefix))
            return true;
    }
    // Every pattern is tried, so that one matched only after another is not warned of as matching nothing.
    bool left_out = false;
    for (std::size_t i = 0; i < excluded_.size(); ++i)
        if (excluded_[i].matches(name, is_folder)) {
            excluded_any_[i] = true;
            left_out = true;
        }
    return left_out;
}

// Reads the flags that leaves_out sets, so it has to come after the whole directory has been
// walked; before that, patterns would be reported as matching nothing.
std::vector<std::string> payload_selection::pattern_warnings(const std::u16string& module_name) const {
    std::vector<std::string> warnings;
    for (std::size_t i = 0; i < excluded_.size(); ++i) {
        const name_pattern& pattern = excluded_[i];
        bool hits_module = pattern.matches(module_name, false);
        // Excluding a folder above the module would hit it too, so each one is tried: for
        // "bin\app\main.dll" these are "bin" and "bin\app".
        for (std::size_t slash = module_name.find(u'\\'); !hits_module && slash != std::u16string::npos;
             slash = module_name.find(u'\\', slash + 1))
            hits_module = pattern.matches(std::u16string_view(module_name).substr(0, slash), true);
        std::string shown = "--exclude '" + printable_text(pattern.text()) + "'";
        if (hits_module)
            warnings.push_back(shown + " matches the module '" + printable_text(utf16_to_utf8(module_name)) +
                               "', which is carried all the same");
        else if (!excluded_any_[i])
            warnings.push_back(shown + " matches nothing in the app directory");
    }
    return warnings;
}

// Compares only the folder, so the note is given even when the output does not exist yet. The
// prefix is joined with "\": "bin" and "out.exe" are shown as "bin\out.exe".
void payload_selection::note_output(const file_identity& folder, const std::u16string& name_prefix,
                                    std::vector<std::string>& notes) const {
    if (!is_output_folder(folder)) return;
    std::string name = printable_text(output_name_);
    if (!name_prefix.empty()) name = printable_text(utf16_to_utf8(name_prefix)) + "\\" + name;
    notes.push_back("the output '" + shown_output_ + "' lies inside the app directory as '" + name +
                    "': it is left out of the payload, as is the tool's staging folder beside it");
}

bool written_by_zabrik_onefile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char start[payload_magic_size] = {};
    auto is_header = [&] { return is_payload_header(reinterpret_cast<const unsigned char*>(start)); };
    if (!in.read(start, payload_magic_size)) return false;
    if (is_header()) return true;
    if (start[0] != 'M' || start[1] != 'Z') return false;
    try {
        pe_image_layout layout = read_pe_image(in);
        const resource_leaf* payload = find_resource(layout, rt_rcdata, payload_resource_id);
        if (payload == nullptr) return false;
        std::optional<std::uint64_t> offset = file_offset_of(layout, payload->data_rva, payload->size);
        if (!offset || payload->size < 3) return false;
        in.clear();
        in.seekg(static_cast<std::streamoff>(*offset));
        return in.read(start, payload_magic_size) && is_header();
    } catch (const std::exception&) {
        return false;
    }
}
