// Exclusion by pattern and by what the command itself writes.
#include "tools/payload_selection.h"

#include "tools/executable_resources.h"
#include "tools/pe_image.h"
#include "tools/text_encoding.h"
#include "tools/tool_error.h"

#include <fstream>

namespace fs = std::filesystem;

namespace {

// The name pattern of staging_directory, whose six letters mkdtemp chooses.
constexpr std::string_view staging_prefix = ".zabrik-onefile-";
constexpr std::size_t staging_suffix_size = 6;

// An inode number is unique only within its device, so both must agree. Two paths that reach one
// file through links compare equal.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Links are followed, and a failure of any kind, not just a missing file, gives nullopt.
std::optional<struct stat> status_of(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return status;
}

// A bare name such as "app.exe" has an empty parent, which stat cannot look up, so the current
// directory stands for it.
fs::path folder_of(const fs::path& path) {
    fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

// The output may not exist yet, so its place is kept as the folder's identity plus a file name,
// apart from the identity of an existing file. An empty path leaves both identities unset, and
// then nothing matches as output.
payload_selection::payload_selection(std::vector<name_pattern> excluded, const fs::path& output)
    : excluded_(std::move(excluded)) {
    if (output.empty()) return;
    output_folder_ = status_of(folder_of(output));
    output_file_ = status_of(output);
    output_name_ = output.filename().native();
    shown_output_ = printable_text(output.native());
}

bool payload_selection::is_output_folder(const struct stat& folder) const {
    return output_folder_ && same_file(*output_folder_, folder);
}

void payload_selection::check_module(const fs::path& module_path, std::string_view shown_module) const {
    std::optional<struct stat> module_folder = status_of(folder_of(module_path));
    std::optional<struct stat> module_file = status_of(module_path);
    // Comparing place catches a path spelled differently, such as "./app.dll" for "app.dll";
    // comparing identity below catches a link from another folder or name.
    bool same_place = module_folder && is_output_folder(*module_folder) && module_path.filename().native() == output_name_;
    if (same_place || (module_file && output_file_ && same_file(*module_file, *output_file_)))
        throw tool_error("the output '" + shown_output_ + "' is the module '" + printable_text(shown_module) +
                         "': choose another output path");
}

bool payload_selection::leaves_out(const struct stat& folder, const std::string& component, const std::u16string& name,
                                   const fs::path& source, bool is_folder, std::vector<std::string>& notes) const {
    bool at_output_place = is_output_folder(folder) && component == output_name_;
    // The extra stat is made only when an output exists and the place has not already settled the
    // question.
    std::optional<struct stat> file = !is_folder && output_file_ && !at_output_place ? status_of(source) : std::nullopt;
    // Folders never count as the output, even under its name; they go on to the staging and
    // pattern tests.
    if (!is_folder && (at_output_place || (file && same_file(*file, *output_file_)))) {
        std::string shown_name = printable_text(utf16_to_utf8(name));
        // This comes before the patterns, so excluding a file by name does not let the output
        // overwrite it.
        if (!written_by_zabrik_onefile(source))
            throw tool_error("the output '" + shown_output_ + "' is the app directory's file '" + shown_name +
                             "', which zabrik-onefile did not write: choose another output path");
        // At the output's own place no note is added, since note_output reports that case for the
        // folder.
        if (!at_output_place)
            notes.push_back("'" + shown_name + "' in the app directory is the output '" + shown_output_ +
                            "': it is left out of the payload");
        return true;
    }
    if (is_output_folder(folder)) {
        // The prefix has 16 characters, so only folder names of exactly 22 match, such as
        // ".zabrik-onefile-a1B2c3"; the same name on a file does not.
        if (is_folder && component.size() == staging_prefix.size() + staging_suffix_size &&
            component.starts_with(staging_prefix))
            return true;
    }
    for (const name_pattern& pattern : excluded_)
        if (pattern.matches(name, is_folder)) return true;
    return false;
}

void payload_selection::note_output(const struct stat& folder, const std::u16string& name_prefix,
                                    std::vector<std::string>& notes) const {
    if (!is_output_folder(folder)) return;
    std::string name = printable_text(output_name_);
    // Payload names use backslashes: prefix "data" and output "app.exe" are shown as
    // "data\app.exe".
    if (!name_prefix.empty()) name = printable_text(utf16_to_utf8(name_prefix)) + "\\" + name;
    notes.push_back("the output '" + shown_output_ + "' lies inside the app directory as '" + name +
                    "': it is left out of the payload, as is the tool's staging folder beside it");
}

bool written_by_zabrik_onefile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char start[3] = {};
    // A file that cannot be opened or is shorter than three bytes ends here as not written by the
    // tool.
    if (!in.read(start, 3)) return false;
    if (std::string_view(start, 3) == "KAX") return true;
    if (start[0] != 'M' || start[1] != 'Z') return false;
    try {
        pe_image_layout layout = read_pe_image(in);
        const resource_leaf* payload = find_resource(layout, rt_rcdata, payload_resource_id);
        if (payload == nullptr) return false;
        // The resource gives a virtual address, which has to be mapped through the sections before
        // the stream can seek to it.
        std::optional<std::uint64_t> offset = file_offset_of(layout, payload->data_rva, payload->size);
        if (!offset || payload->size < 3) return false;
        in.clear();
        in.seekg(static_cast<std::streamoff>(*offset));
        return in.read(start, 3) && std::string_view(start, 3) == "KAX";
    } catch (const std::exception&) {
        // A damaged or foreign executable makes the parser throw; answering false lets leaves_out
        // refuse to replace it.
        return false;
    }
}
