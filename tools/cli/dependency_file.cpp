// Listing a build's inputs and writing them as a Makefile dependency file.
#include "tools/cli/dependency_file.h"

#include "tools/system/text_encoding.h"
#include "tools/system/tool_error.h"
#include "tools/system/tool_platform.h"

#include <algorithm>
#include <set>

namespace fs = std::filesystem;

namespace {

// A path as a dependency file names it.
std::string escaped_path(const fs::path& path) {
    std::string text = path_utf8(path);
    std::string out;
    std::size_t backslashes = 0;  // written just before the current character
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || std::string_view(";&'`^").find(c) != std::string_view::npos)
            throw tool_error("cannot name '" + printable_text(text) +
                             "' in the dependency file: Ninja cannot read a path with the character '" +
                             printable_text(std::string(1, c)) + "'");
        if (c == ' ' || c == '#') {
            out.append(backslashes + 1, '\\');
        } else if (c == '$') {
            out += '$';
        }
        out += c;
        backslashes = c == '\\' ? backslashes + 1 : 0;
    }
    // A backslash at the end (a drive's root) would join the next path to
    // this one; Windows takes a slash there alike.
    if (backslashes > 0) out.back() = '/';
    return out;
}

}  // namespace

std::vector<fs::path> build_inputs(const fs::path& launcher, const fs::path& icon, const fs::path* manifest,
                                   const fs::path& app_directory, const std::vector<payload_file>& files) {
    fs::path base = fs::absolute(app_directory).lexically_normal();
    if (!base.has_filename() && base.has_relative_path()) base = base.parent_path();
    std::vector<fs::path> inputs = {fs::absolute(launcher).lexically_normal(), fs::absolute(icon).lexically_normal()};
    if (manifest != nullptr) inputs.push_back(fs::absolute(*manifest).lexically_normal());

    // Folders: those of the files' sources and those an empty folder's marker stands for.
    std::set<fs::path> folders = {base};
    auto add_folders = [&](const fs::path& relative_folder) {
        fs::path folder = base;
        for (const fs::path& component : relative_folder) {
            if (component.empty() || component == ".") continue;
            folder /= component;
            folders.insert(folder);
        }
    };
    for (const payload_file& file : files) {
        if (!file.source.empty()) {
            add_folders(fs::absolute(file.source).lexically_normal().lexically_relative(base).parent_path());
            continue;
        }
        std::string name = utf16_to_utf8(file.name);
        std::replace(name.begin(), name.end(), '\\', '/');
        add_folders(utf8_path(name).parent_path());
    }
    inputs.insert(inputs.end(), folders.begin(), folders.end());
    for (const payload_file& file : files)
        if (!file.source.empty()) inputs.push_back(fs::absolute(file.source).lexically_normal());

    std::vector<fs::path> unique;
    std::set<fs::path> seen;
    for (const fs::path& input : inputs)
        if (seen.insert(input).second) unique.push_back(input);
    return unique;
}

std::string dependency_file_text(const fs::path& target, const std::vector<fs::path>& inputs) {
    std::string text = escaped_path(target) + ":";
    for (const fs::path& input : inputs) text += " \\\n  " + escaped_path(input);
    return text + "\n";
}
