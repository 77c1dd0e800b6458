// The module check, the walk over the imports and the imports listing,
// on top of the PE dependency reader and the table of Windows DLLs.
#include "tools/checks/import_check.h"

#include "tools/checks/pe_dependencies.h"
#include "tools/system/text_encoding.h"
#include "tools/system/tool_error.h"
#include "tools/system/tool_platform.h"
#include "tools/system/windows_case.h"
#include "tools/checks/windows_dlls.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>

namespace {

std::string quoted(const std::u16string& name) {
    std::string text = "'";  // appended, not "'" + ...: GCC 12 warns of that falsely (-Wrestrict)
    text += printable_text(utf16_to_utf8(name));
    text += '\'';
    return text;
}

std::u16string folder_of(const std::u16string& name) {
    std::size_t slash = name.rfind(u'\\');
    return slash == std::u16string::npos ? std::u16string() : name.substr(0, slash);
}

std::u16string file_name_of(const std::u16string& name) {
    std::size_t slash = name.rfind(u'\\');
    return slash == std::u16string::npos ? name : name.substr(slash + 1);
}

// An import name as a payload name would spell it; bytes that are not
// UTF-8 are taken one by one, as the ANSI code page's first 256 would be.
std::u16string import_file_name(const std::string& import) {
    std::optional<std::u16string> units = utf8_to_utf16(import);
    std::u16string name;
    if (units) name = *units;
    else
        for (char c : import) name += static_cast<char16_t>(static_cast<unsigned char>(c));
    if (name.find(u'.') == std::u16string::npos) name += u".dll";
    return name;
}

// Where each import of a payload entry comes from, by the loader's rules.
class import_resolver {
public:
    explicit import_resolver(std::vector<std::u16string> names) : names_(std::move(names)) {
        for (std::size_t i = 0; i < names_.size(); ++i) {
            by_name_.emplace(windows_upper(names_[i]), i);
            by_file_name_.emplace(windows_upper(file_name_of(names_[i])), i);
        }
        if (!names_.empty()) module_folder_ = folder_of(names_[0]);
    }

    const std::u16string& name(std::size_t entry) const { return names_[entry]; }

    // The entry that provides import to importer: one of that name in the
    // importer's folder, else in the module's.
    std::optional<std::size_t> find(std::size_t importer, const std::string& import) const {
        std::u16string file = windows_upper(import_file_name(import));
        for (const std::u16string& folder : {folder_of(names_[importer]), module_folder_}) {
            auto found = by_name_.find(folder.empty() ? file : windows_upper(folder) + u"\\" + file);
            if (found != by_name_.end()) return found->second;
        }
        return std::nullopt;
    }

    // Some entry of that file name elsewhere in the payload, where the loader does not look.
    std::optional<std::size_t> find_elsewhere(const std::string& import) const {
        auto found = by_file_name_.find(windows_upper(import_file_name(import)));
        if (found == by_file_name_.end()) return std::nullopt;
        return found->second;
    }

private:
    std::vector<std::u16string> names_;
    std::u16string module_folder_;
    std::map<std::u16string, std::size_t> by_name_;
    std::multimap<std::u16string, std::size_t> by_file_name_;
};

// The article for a machine name as it is spoken: "an ARM64", "an x86-64", "a 32-bit x86".
std::string with_article(const std::string& name) {
    bool vowel_sound = !name.empty() && std::string_view("AEIOUaeiouxX").find(name[0]) != std::string_view::npos;
    return (vowel_sound ? "an " : "a ") + name;
}

// What keeps a payload DLL from being loaded into the launcher, or none.
std::optional<std::string> unusable_as_dll(const pe_dependencies& image) {
    if (image.machine != machine_amd64 || !image.pe32_plus)
        return with_article(machine_name(image.machine)) + " image, where the launcher loads only x86-64 (PE32+) DLLs";
    if (!image.dll) return std::string("a program (EXE), not a DLL");
    return std::nullopt;
}

// Whether an export is run_code under a C++ compiler's decoration: the
// Itanium ABI's _Z...8run_code... (GCC, Clang) or MSVC's ?run_code@....
bool is_mangled_run_code(const std::string& name) {
    if (name.starts_with("?run_code@")) return true;
    if (!name.starts_with("_Z")) return false;
    for (std::size_t at = name.find("8run_code"); at != std::string::npos; at = name.find("8run_code", at + 1))
        if (name[at - 1] < '0' || name[at - 1] > '9') return true;  // the length 8, not 18 or 28
    return false;
}

// Why the payload's entry that provides an import cannot serve it, or none.
std::optional<std::string> unusable_entry(std::istream& in, std::uint64_t start, std::uint64_t size) {
    try {
        return unusable_as_dll(read_pe_dependencies(in, start, size));
    } catch (const tool_error& error) {
        return std::string(error.what());
    }
}

pe_dependencies read_file_dependencies(const payload_file& file) {
    std::ifstream in(file.source, std::ios::binary);
    if (!in) throw tool_error("cannot open '" + printable_text(path_utf8(file.source)) + "': " + std::strerror(errno));
    return read_pe_dependencies(in, 0, file.size);
}

}  // namespace

void check_application_module(const payload_file& module) {
    std::string shown = "the module " + quoted(module.name);
    // LoadLibraryExW: "If no file name extension is specified in the
    // lpFileName parameter, the default library extension .dll is appended",
    // full paths included, so the launcher would look for another file.
    std::u16string_view file_name = module.name;
    file_name.remove_prefix(module.name.rfind(u'\\') + 1);
    if (file_name.find(u'.') == std::u16string_view::npos)
        throw tool_error(shown + " has no extension, and Windows' loader would look for '" +
                         printable_text(utf16_to_utf8(std::u16string(file_name))) +
                         ".dll' in its place: name the file with its extension");
    pe_dependencies image;
    try {
        image = read_file_dependencies(module);
    } catch (const tool_error& error) {
        throw tool_error(shown + " is not a Windows DLL (" + error.what() + ")");
    }
    if (std::optional<std::string> reason = unusable_as_dll(image)) throw tool_error(shown + " is " + *reason);
    std::string near_miss;
    for (const std::string& name : image.exports) {
        if (name == "run_code") return;
        if (near_miss.empty() && is_mangled_run_code(name)) near_miss = name;
    }
    if (!near_miss.empty())
        throw tool_error(shown + " does not export run_code, only '" + printable_text(near_miss) +
                         "' (a C++ name: declare run_code extern \"C\")");
    throw tool_error(shown + " does not export run_code, the entry the launcher calls");
}

std::vector<std::string> find_application_modules(const std::filesystem::path& app_directory) {
    // Enough for the largest applications' folders; a stray --app-dir at a
    // whole disk ends the look, not the tool.
    constexpr std::size_t max_examined_files = 100000;
    std::vector<std::string> modules;
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(
        app_directory, std::filesystem::directory_options::skip_permission_denied, error);
    std::size_t examined = 0;
    for (; !error && it != std::filesystem::recursive_directory_iterator() && examined < max_examined_files;
         it.increment(error), ++examined) {
        std::string name = path_utf8(it->path().filename());
        std::error_code kind_error;
        if (name.size() < 4 || !it->is_regular_file(kind_error)) continue;
        std::string extension = name.substr(name.size() - 4);
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        if (extension != ".dll") continue;
        try {
            std::ifstream in(it->path(), std::ios::binary);
            pe_dependencies image = read_pe_dependencies(in, 0, std::filesystem::file_size(it->path()));
            if (unusable_as_dll(image) ||
                std::find(image.exports.begin(), image.exports.end(), "run_code") == image.exports.end())
                continue;
        } catch (const std::exception&) {
            continue;  // unreadable or no PE image: no module
        }
        std::string relative = path_utf8(it->path().lexically_relative(app_directory));
        std::replace(relative.begin(), relative.end(), '\\', '/');
        modules.push_back(relative);
    }
    std::sort(modules.begin(), modules.end());
    return modules;
}

std::vector<std::string> find_missing_imports(const std::vector<payload_file>& files) {
    std::vector<std::u16string> names;
    for (const payload_file& file : files) names.push_back(file.name);
    import_resolver resolver(std::move(names));
    std::vector<std::string> warnings;
    std::vector<bool> reached(files.size(), false);
    std::deque<std::size_t> pending;
    if (files.empty()) return warnings;
    reached[0] = true;
    pending.push_back(0);
    while (!pending.empty()) {
        std::size_t importer = pending.front();
        pending.pop_front();
        pe_dependencies image;
        try {
            image = read_file_dependencies(files[importer]);
        } catch (const tool_error& error) {
            warnings.push_back(quoted(files[importer].name) + ", which the module needs, cannot be checked: " + error.what());
            continue;
        }
        for (const imported_dll& import : image.imports) {
            std::string how = quoted(files[importer].name) + (import.delay_loaded ? " delay-loads '" : " imports '") +
                              printable_text(import.name) + "'";
            std::optional<std::size_t> provider = resolver.find(importer, import.name);
            if (!provider) {
                if (is_windows_dll(import.name)) continue;
                std::string line = how + ", which is neither in the payload beside it nor part of Windows";
                if (std::optional<std::size_t> elsewhere = resolver.find_elsewhere(import.name))
                    line += " (the payload has " + quoted(resolver.name(*elsewhere)) + ", where the loader does not look)";
                // What a machine without that DLL shows: the loader refuses a missing import before
                // the program runs; a delay-loaded one fails at its first call.
                line += import.delay_loaded
                            ? ": on a machine without it, the application fails when it first calls into it"
                            : ": on a machine without it, the executable will not start";
                warnings.push_back(line);
                continue;
            }
            if (reached[*provider]) continue;
            reached[*provider] = true;
            try {
                if (std::optional<std::string> reason = unusable_as_dll(read_file_dependencies(files[*provider])))
                    warnings.push_back(how + ", but the payload's " + quoted(files[*provider].name) + " is " + *reason);
                else
                    pending.push_back(*provider);
            } catch (const tool_error& error) {
                warnings.push_back(how + ", but the payload's " + quoted(files[*provider].name) + " is " + error.what());
            }
        }
    }
    return warnings;
}

void list_payload_imports(std::istream& in, std::uint64_t payload_start, const std::vector<listed_entry>& entries,
                          std::ostream& out) {
    std::vector<std::u16string> names;
    for (const listed_entry& entry : entries) names.push_back(entry.name);
    import_resolver resolver(std::move(names));
    // A name column wide enough for the longest import name of the payload, at least 32.
    constexpr std::size_t min_name_column = 32;
    std::vector<pe_dependencies> images(entries.size());
    std::vector<std::optional<std::string>> unreadable(entries.size());
    std::vector<bool> is_image(entries.size(), false);
    std::size_t name_column = min_name_column;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::uint64_t start = payload_start + entries[i].data_offset;
        // A compressed entry is read from its decoded bytes.
        std::istringstream decoded;
        std::istream* image_in = &in;
        if (entries[i].compressed) {
            decoded.str(read_entry_data(in, payload_start, entries[i]));
            image_in = &decoded;
            start = 0;
        }
        if (!looks_like_pe_image(*image_in, start, entries[i].size)) continue;
        is_image[i] = true;
        try {
            images[i] = read_pe_dependencies(*image_in, start, entries[i].size);
        } catch (const tool_error& error) {
            unreadable[i] = error.what();
        }
        for (const imported_dll& import : images[i].imports)
            name_column = std::max(name_column, printable_text(import.name).size());
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!is_image[i]) continue;
        out << printable_text(utf16_to_utf8(entries[i].name)) << (i == 0 ? "  (the module)" : "") << '\n';
        if (unreadable[i]) {
            out << "    (" << *unreadable[i] << ")\n";
            continue;
        }
        for (const imported_dll& import : images[i].imports) {
            std::string where;
            if (std::optional<std::size_t> provider = resolver.find(i, import.name)) {
                // As the build warns: a payload file that the loader finds but cannot load.
                where = "payload";
                const listed_entry& entry = entries[*provider];
                std::optional<std::string> reason;
                if (entry.compressed) {
                    std::istringstream decoded(read_entry_data(in, payload_start, entry));
                    reason = unusable_entry(decoded, 0, entry.size);
                } else {
                    reason = unusable_entry(in, payload_start + entry.data_offset, entry.size);
                }
                if (reason) where = "UNUSABLE: the payload's " + quoted(entry.name) + " is " + *reason;
            } else {
                where = is_windows_dll(import.name) ? "Windows" : "MISSING: neither in the payload nor part of Windows";
            }
            std::string name = printable_text(import.name);
            if (name.size() < name_column) name.resize(name_column, ' ');
            out << "    " << name << ' ' << where << (import.delay_loaded ? ", delay-load" : "") << '\n';
        }
    }
}
