// Walking an application directory in the payload's order.
#include "tools/payload/app_directory.h"

#include "tools/system/text_encoding.h"
#include "tools/system/tool_error.h"
#include "tools/system/tool_platform.h"
#include "tools/system/windows_case.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

// Turns an application directory into the ordered list of payload entries. collect_payload_files
// checks the directory and the module, places the module's entry first and passes one walk_state
// down to walk_directory, which recurses and appends to the same list. A directory is read to its
// end before its entries are appended: names are filtered by the selection, checked, compared for
// case clashes and then sorted, so the result does not depend on the order in which the file
// system lists them. The module's entry has to stay at the front throughout, because the walk
// skips the module by name and may respell that first entry.
[[noreturn]] void refuse_name(std::string_view shown_path, const std::string& reason) {
    throw tool_error("cannot carry the name '" + printable_text(shown_path) + "': " + reason);
}

// Shared by all levels of the recursion. collect_payload_files fills in the module's name, its
// entry and the top directory's identity before the walk starts.
struct walk_state {
    std::u16string module_name;
    std::vector<payload_file> files;
    std::set<file_identity> open_directories;  // the directories of the current path, for loops
    // Set together with notes: the walk dereferences notes whenever selection is set. Both point
    // to objects of the caller and have to outlive the walk.
    const payload_selection* selection = nullptr;
    std::vector<std::string>* notes = nullptr;
};

std::string join_shown(const std::string& prefix, std::string_view component) {
    return prefix.empty() ? std::string(component) : prefix + "/" + std::string(component);
}

// An empty prefix stands for the top directory, so its names get no leading separator: "" and
// "a.exe" give "a.exe", "lib" and "a.dll" give "lib\a.dll".
std::u16string join_name(const std::u16string& prefix, const std::u16string& component) {
    return prefix.empty() ? component : prefix + u"\\" + component;
}

// The limit applies to the whole joined name, not to one component, and counts UTF-16 units: a
// character outside the basic plane takes two.
void check_name_length(const std::u16string& name, std::string_view shown_path) {
    if (name.size() > max_entry_name_units)
        refuse_name(shown_path, "it has " + std::to_string(name.size()) + " UTF-16 code units, more than " +
                                    std::to_string(max_entry_name_units));
}

file_status status_or_refuse(const fs::path& path, std::string_view shown_path) {
    std::error_code error;
    std::optional<file_status> status = read_file_status(path, error);
    if (!status) throw tool_error("cannot read '" + printable_text(shown_path) + "': " + error.message());
    return *status;
}

// Holds what was learned about one directory entry until the sorted passes use it, so they need
// not query the file again.
struct directory_item {
    std::u16string component;
    std::string shown_path;
    fs::path source;
    file_status status;
};

// Reads one directory, then appends its files and descends into its subdirectories. The caller has
// to have put directory_identity into open_directories already, or a link back to this directory
// would not be recognized at once.
void walk_directory(walk_state& state, const fs::path& directory, const file_identity& directory_identity,
                    const std::u16string& name_prefix, const std::string& shown_prefix) {
    std::vector<directory_item> files;
    std::vector<directory_item> directories;
    std::map<std::u16string, std::string> folded_names;
    std::error_code error;
    // A failed increment sets error and ends the loop; the check after it then throws, so a partly
    // read directory is not taken for a complete one.
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        std::string component = path_utf8(it->path().filename());
        std::string shown_path = join_shown(shown_prefix, component);
        if (state.selection) {
            // Before the name checks, so that a name Windows cannot hold can be left out.
            std::optional<std::u16string> units = utf8_to_utf16(component);
            std::error_code kind_error;
            // A name that is not valid UTF-8 has no units and bypasses the selection;
            // check_name_component refuses it further down.
            if (units && state.selection->leaves_out(directory_identity, component, join_name(name_prefix, *units),
                                                     it->path(), it->is_directory(kind_error), *state.notes))
                continue;
        }
        std::error_code link_error;
        // fs::exists follows the link, so false without an error means a missing target. If the
        // target cannot be examined for another reason, link_error is set and the entry goes on to
        // status_or_refuse, which reports it.
        if (it->is_symlink(link_error) && !fs::exists(it->path(), link_error) && !link_error && state.notes) {
            // A link to nothing: the walk cannot carry it, and the rest need not wait for it.
            state.notes->push_back("warning: '" + printable_text(shown_path) +
                                   "' is a symbolic link to nothing: it is left out");
            continue;
        }
        directory_item item{check_name_component(component, shown_path), shown_path, it->path(),
                            status_or_refuse(it->path(), shown_path)};
        // Files and directories share this map, so a file "Lib" clashes with a directory "lib". On
        // a clash emplace inserts nothing and previous leads to the path recorded first. Entries
        // left out above never reach the map and cannot clash.
        auto [previous, added] = folded_names.emplace(windows_upper(item.component), shown_path);
        if (!added)
            throw tool_error("'" + printable_text(previous->second) + "' and '" + printable_text(shown_path) +
                             "' differ only in letter case, which Windows does not tell apart");
        if (item.status.kind == file_kind::regular) files.push_back(std::move(item));
        else if (item.status.kind == file_kind::directory) directories.push_back(std::move(item));
        else throw tool_error("'" + printable_text(shown_path) + "' is neither a regular file nor a directory");
    }
    if (error)
        throw tool_error("cannot read the directory '" + printable_text(shown_prefix.empty() ? "." : shown_prefix) +
                         "': " + error.message());
    if (state.selection) state.selection->note_output(directory_identity, name_prefix, *state.notes);

    // Components within one directory are distinct here, so the order is fully determined although
    // std::sort is not stable. Capitals come before small letters: "Z.txt" (0x5A) precedes "a.txt"
    // (0x61).
    auto by_code_units = [](const directory_item& a, const directory_item& b) { return a.component < b.component; };
    std::sort(files.begin(), files.end(), by_code_units);
    std::sort(directories.begin(), directories.end(), by_code_units);

    // Also reached when the selection left out everything inside. The top directory gets no
    // marker, and a directory with subdirectories needs none, since the names below it carry its
    // path.
    if (files.empty() && directories.empty() && !name_prefix.empty()) {
        std::u16string name = join_name(name_prefix, keep_directory_marker);
        check_name_length(name, shown_prefix + "/.keep_dir.txt");
        state.files.push_back({name, {}, 0});
        return;
    }
    for (const directory_item& file : files) {
        std::u16string name = join_name(name_prefix, file.component);
        check_name_length(name, file.shown_path);
        // The module already stands at the front, so adding it here would carry it twice. The
        // whole relative name is compared, so a file of the same name in another directory is
        // kept.
        if (same_windows_name(name, state.module_name)) {
            // The module, as Windows finds it: its entry takes the name as the directory spells it,
            // so that a --module typed in another letter case gives the same payload.
            if (state.files.front().name.size() == name.size()) state.files.front().name = name;
            continue;
        }
        state.files.push_back({name, file.source, file.status.size});
    }
    for (const directory_item& subdirectory : directories) {
        file_identity identity = subdirectory.status.identity;
        // Failure to insert means the directory is already open further up: with "a/up" linking to
        // the parent of "a", the identity of that parent is found and the endless descent is
        // stopped.
        if (!state.open_directories.insert(identity).second)
            throw tool_error("'" + printable_text(subdirectory.shown_path) +
                             "' leads back into a directory that contains it");
        walk_directory(state, subdirectory.source, identity, join_name(name_prefix, subdirectory.component),
                       subdirectory.shown_path);
        // Only the current path counts as open. Without the removal, two sibling links to the same
        // directory would be mistaken for a loop.
        state.open_directories.erase(identity);
    }
}

}  // namespace


std::u16string check_name_component(std::string_view component, std::string_view shown_path) {
    if (component.empty()) refuse_name(shown_path, "it has an empty component");
    if (component == "." || component == "..") refuse_name(shown_path, "it has a '" + std::string(component) + "' component");
    std::optional<std::u16string> units = utf8_to_utf16(component);
    if (!units) refuse_name(shown_path, "it is not valid UTF-8");
    for (char16_t unit : *units) {
        if (unit == u'\\') refuse_name(shown_path, "a backslash would become a directory separator");
        if (unit == u':') refuse_name(shown_path, "':' is not allowed");
        if (unit < 0x20 || std::u16string_view(u"<>\"|?*").find(unit) != std::u16string_view::npos)
            refuse_name(shown_path, "Windows does not allow the character " + printable_text(utf16_to_utf8({&unit, 1})) +
                                        " in file names");
    }
    if (units->size() > max_name_component_units)
        refuse_name(shown_path, "a name of " + std::to_string(units->size()) +
                                    " UTF-16 code units is longer than Windows allows in one folder (" +
                                    std::to_string(max_name_component_units) + ")");
    if (component.back() == '.' || component.back() == ' ')
        refuse_name(shown_path, "Windows drops a trailing dot or space");
    if (is_device_name_form(units->data(), units->size())) refuse_name(shown_path, "Windows reserves it for a device");
    if (is_short_name_form(units->data(), units->size()))
        refuse_name(shown_path, "it has the form of a short (8.3) name, by which Windows may reach another file");
    return *units;
}

// Uses a default selection and drops the notes, so the warnings about links to nothing do not
// reach this caller.
std::vector<payload_file> collect_payload_files(const fs::path& app_directory, std::string_view module) {
    std::vector<std::string> notes;
    return collect_payload_files(app_directory, module, payload_selection(), notes);
}

std::vector<payload_file> collect_payload_files(const fs::path& app_directory, std::string_view module,
                                                const payload_selection& selection, std::vector<std::string>& notes) {
    std::string shown_directory = printable_text(path_utf8(app_directory));
    std::error_code error;
    std::optional<file_status> directory_status = read_file_status(app_directory, error);
    if (!directory_status)
        throw tool_error("cannot use the app directory '" + shown_directory + "': " + error.message());
    if (directory_status->kind != file_kind::directory)
        throw tool_error("the app directory '" + shown_directory + "' is not a directory");

    if (module.empty()) throw tool_error("the module path is empty");
    if (relative_path_separators.find(module.front()) != std::string_view::npos) refuse_name(module, "the module must be given relative to the app directory");
    walk_state state;
    for (std::size_t start = 0;;) {
        std::size_t slash = module.find_first_of(relative_path_separators, start);
        std::string_view component = module.substr(start, slash == std::string_view::npos ? slash : slash - start);
        state.module_name = join_name(state.module_name, check_name_component(component, module));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    check_name_length(state.module_name, module);

    fs::path module_path = app_directory / utf8_path(module);
    std::optional<file_status> module_status = read_file_status(module_path, error);
    if (!module_status)
        throw missing_module_error("cannot use the module '" + printable_text(module) + "' in '" + shown_directory +
                                   "': " + error.message());
    if (module_status->kind != file_kind::regular)
        throw tool_error("the module '" + printable_text(module) + "' is not a regular file");

    selection.check_module(module_path, module);
    state.selection = &selection;
    state.notes = &notes;

    state.files.push_back({state.module_name, module_path, module_status->size});
    state.open_directories.insert(directory_status->identity);
    walk_directory(state, app_directory, directory_status->identity, u"", "");
    return std::move(state.files);
}
