// Turning an application directory into the list of payload entries: the
// module first, then every other file in the payload's order, each name
// checked against what the launcher and Windows can hold.
#pragma once

#include "payload/payload_format.h"
#include "tools/payload/payload_selection.h"
#include "tools/system/tool_error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The empty file that carries a directory without files.
constexpr char16_t keep_directory_marker[] = u".keep_dir.txt";

struct payload_file {
    std::u16string name;           // relative to the target directory, backslash-separated
    std::filesystem::path source;  // empty for an empty directory's marker
    std::uint64_t size = 0;
};

// The module that the command line names cannot be reached in the app
// directory (it is not there, or its status cannot be read).
struct missing_module_error : tool_error {
    using tool_error::tool_error;
};

// The entries for app_directory with module (a path relative to it, separated by relative_path_separators)
// first. The others follow in the payload's order: a directory's files, then its subdirectories one by one,
// each group in ascending order of UTF-16 code units; an empty directory contributes its marker. Symbolic
// links are followed; one that leads nowhere is left out, with a warning in notes. The module's entry is
// named as the directory spells it (Windows finds a module given in another letter case). Throws
// missing_module_error for a module it cannot reach, and tool_error for a missing directory, a module that is not a regular file, anything that is neither file nor
// directory, a directory loop, a name the payload cannot carry (see check_name_component, names over
// max_entry_name_units), and names in one directory that Windows would take for the same (they differ only
// in letter case, as windows_upper folds it).
std::vector<payload_file> collect_payload_files(const std::filesystem::path& app_directory, std::string_view module);

// The same, leaving out what selection leaves out (a folder with all it
// holds; a folder left empty is carried as an empty one) and adding its
// notes to notes. The module is always the first entry.
std::vector<payload_file> collect_payload_files(const std::filesystem::path& app_directory, std::string_view module,
                                                const payload_selection& selection, std::vector<std::string>& notes);

// The UTF-16 form of one component of a name, given as the bytes of a Linux
// file name. Throws tool_error, naming shown_path, for what the launcher or
// Windows cannot use as a file name: an empty, "." or ".." component, a
// backslash (it would become a separator), ':', characters Windows forbids in
// names (control characters and < > " | ? *), a trailing dot or space (which
// Windows drops), a device name (is_device_name_form: CON, CONIN$, NUL, COM1
// and the like, with any extension and blanks before it), and bytes that are
// not UTF-8. What passes also passes the launcher's own check of entry names.
std::u16string check_name_component(std::string_view component, std::string_view shown_path);
