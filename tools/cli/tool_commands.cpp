// Parsing zabrik-onefile's command line and running its subcommands.
#include "tools/cli/tool_commands.h"

#include "settings/build_settings.h"
#include "settings/splash_resource.h"
#include "tools/cli/command_options.h"
#include "tools/payload/app_directory.h"
#include "tools/image/icon_file.h"
#include "tools/image/splash_image.h"
#include "tools/image/image_settings.h"
#include "tools/checks/import_check.h"
#include "tools/checks/manifest_check.h"
#include "tools/cli/dependency_file.h"
#include "tools/system/interrupt_cleanup.h"
#include "tools/image/launcher_kit.h"
#include "tools/payload/name_patterns.h"
#include "tools/cli/onefile_build.h"
#include "tools/payload/payload_listing.h"
#include "tools/payload/payload_packing.h"
#include "tools/image/pe_image.h"
#include "tools/system/staging_directory.h"
#include "tools/checks/template_check.h"
#include "tools/system/text_encoding.h"
#include "tools/system/tool_error.h"
#include "tools/system/tool_platform.h"
#include "tools/system/windows_case.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

namespace fs = std::filesystem;

namespace {

constexpr char message_prefix[] = "zabrik-onefile: ";
// The tool's release, cmake/version.cmake's.
constexpr char tool_version[] = ZABRIK_ONEFILE_VERSION_TEXT;

const char general_usage[] =
    "Usage: zabrik-onefile build --app-dir DIR --module REL -o OUT.exe [OPTIONS]\n"
    "       zabrik-onefile pack  --app-dir DIR --module REL -o PAYLOAD.bin\n"
    "       zabrik-onefile list  FILE\n"
    "       zabrik-onefile list  --imports FILE\n"
    "       zabrik-onefile list  --json FILE\n"
    "       zabrik-onefile --version\n"
    "\n"
    "Makes onefile launcher executables for Windows x86-64, and lists what they carry.\n"
    "Paths are the system's own; zabrik-onefile.exe takes Windows paths (drive letters, '\\' or '/').\n"
    "Run zabrik-onefile COMMAND --help for a command's options.\n";

const char build_usage[] =
    "Usage: zabrik-onefile build --app-dir DIR --module REL -o OUT.exe\n"
    "         [--company TEXT] [--product TEXT] [--version A.B.C.D] [--copyright TEXT] [--language LANGID]\n"
    "         [--icon FILE.ico] [--manifest-name TEXT] [--template TEXT] [--subsystem windows|console]\n"
    "         [--exclude PATTERN]... [--compress] [--cache] [--app-id TEXT] [--manifest FILE] [--quiet] [--strict]\n"
    "         [--dry-run] [--depfile FILE] [--no-error-dialog]\n"
    "         [--splash FILE] [--splash-timeout SECONDS]\n"
    "\n"
    "Makes a launcher executable that carries every file below DIR as its payload.\n"
    "\n"
    "  --app-dir DIR         the application directory\n"
    "  --module REL          the application module (a DLL that exports run_code), relative to DIR\n"
    "                        ('/'-separated; '\\' too on Windows); it becomes the first entry\n"
    "  -o, --output OUT.exe  the executable to write\n"
    "  --company TEXT        company name, at most 1023 UTF-16 code units (default: the product name)\n"
    "  --product TEXT        product name, at most 1023 UTF-16 code units (default: the output's\n"
    "                        file name without .exe, so that OriginalFilename is that file name)\n"
    "  --version A.B.C.D     file and product version, one to four numbers of 0 to 65535, the\n"
    "                        missing ones 0 (1.2 is 1.2.0.0; default: " ZABRIK_DEFAULT_VERSION ")\n"
    "  --copyright TEXT      legal notice of the version block (default: none)\n"
    "  --language LANGID     language of the version block's strings and translation, a Windows\n"
    "                        language identifier such as 0x0409 (default: 0x0804)\n"
    "  --icon FILE.ico       an icon file, taken whole: every image in it, bitmap or PNG, becomes\n"
    "                        one of the executable's icon group (default: the kit's default.ico)\n"
    "  --manifest-name TEXT  assembly name in the built-in manifest (default: the product name,\n"
    "                        with characters other than letters, digits, '.', '-' and '_' as '_')\n"
    "  --manifest FILE       the application manifest to carry in place of the built-in one:\n"
    "                        UTF-8 XML whose root element is an assembly in the namespace\n"
    "                        urn:schemas-microsoft-com:asm.v1, closed at its end\n"
    "  --template TEXT       the target directory's template, at most 4095 UTF-16 code units\n"
    "                        (default: " ZABRIK_DEFAULT_DIRECTORY_TEMPLATE ")\n"
    "  --subsystem KIND      windows (no console, the default) or console\n"
    "  --cache               unpack once into a cache folder and start later runs from it, which\n"
    "                        the launcher checks first; the folder stays until a run of a newer\n"
    "                        payload removes it (default template with --cache:\n"
    "                        {CACHE_DIR}\\zabrik-onefile\\{PRODUCT}-{PAYLOAD_ID})\n"
    "  --app-id TEXT         the application's identity, at most 2047 UTF-16 code units, which a\n"
    "                        cache records: a start removes only the old caches of its own\n"
    "                        application (default: the company and the product)\n"
    "  --no-error-dialog     a failure of the launcher that has no standard output or error to write\n"
    "                        its line to (a start from Explorer) shows nothing; by default it shows\n"
    "                        the line in a message box on an interactive desktop\n"
    "  --exclude PATTERN     leave out the files and folders (with all they hold) whose payload\n"
    "                        names match PATTERN; may be given more than once (see below)\n"
    "  --compress            compress the payload's files with zlib (deflate), each on its own,\n"
    "                        on all processors; the launcher decodes them while it unpacks\n"
    "  --quiet               no progress lines, notes or closing summary: only warnings and errors\n"
    "  --strict              every warning is an error: exit status 1, nothing written\n"
    "  --dry-run             check everything, print what would be packed (as list does)\n"
    "                        and the warnings; write nothing\n"
    "  --depfile FILE        also write FILE, a dependency file in Makefile syntax for Ninja and\n"
    "                        Make: the launcher, the icon, the manifest, the folders and files read\n"
    "  --splash FILE         a PNG or BMP image (alpha kept; at most 8192 pixels a side) that a\n"
    "                        start shows, centred, while the application has no window after\n"
    "                        300 ms, with the unpacking's progress along its lower edge\n"
    "                        (windows subsystem only)\n"
    "  --splash-timeout SECONDS  the longest the splash stays, 1 to 3600 (default: 30)\n"
    "\n";

// After payload_usage.
const char build_usage_end[] =
    "\n"
    "The version block, which Explorer shows as the file's properties, holds CompanyName\n"
    "(--company), ProductName, FileDescription and InternalName (--product), OriginalFilename\n"
    "(the product name followed by .exe: the output's file name by default), LegalCopyright\n"
    "(--copyright), FileVersion and ProductVersion (--version), in the --language. The\n"
    "built-in manifest's assembly version is 1.0.0.0 whatever --version says; no file property\n"
    "shows it.\n"
    "\n"
    "The executable is made from a prebuilt launcher (launcher-windows.exe or launcher-console.exe)\n"
    "of the kit: the directory named by ZABRIK_ONEFILE_KIT, else ../share/zabrik-onefile beside the\n"
    "tool's directory (an installed .deb), else the tool's own directory (an unpacked zip).\n"
    "No other program is started.\n"
    "Exit status: 0 on success, 1 on bad input or a failed step, 2 on a bad command line.\n";

// Shared by build and pack.
const char payload_usage[] =
    "\n"
    "The module must be a 64-bit (x86-64) DLL that exports run_code. The tool follows its\n"
    "imports, and those of the payload's DLLs it reaches, normal and delay-loaded, and warns of\n"
    "each DLL that is neither in the payload beside the module nor part of Windows: the API\n"
    "sets and the DLLs that mingw-w64's import libraries name, less the runtimes that an\n"
    "application carries (the Visual C++ DLLs, libgcc, libstdc++, libwinpthread, the DirectX\n"
    "SDK's d3dx*, xinput1_1 to 1_3, x3daudio*, xapofx*). DLLs that the application loads by\n"
    "name at run time (plug-ins) cannot be seen this way. It warns too of an earlier onefile\n"
    "executable inside DIR, and of a symbolic link to nothing, which it leaves out.\n"
    "\n"
    "--exclude PATTERN matches payload names (folders separated by / or \\), letter case\n"
    "ignored: * stands for any characters within one name, ? for one, ** for any number of\n"
    "folders (**/*.pdb: every .pdb file); a pattern ending in / matches folders only. A folder\n"
    "left empty is carried as an empty one. The module is always carried. An output inside\n"
    "DIR is left out, and so is the tool's staging folder; an output that is the module or\n"
    "another file of DIR is refused. An interrupted build leaves nothing behind. A folder\n"
    "on the way to the output that does not exist is made; an output path that exists and is\n"
    "not a regular file (a directory, a device, a FIFO) is refused. Progress lines, and build's\n"
    "closing line (the output, its size, the entries and the run mode), come only when standard\n"
    "error is a terminal.\n";

const char pack_usage[] =
    "Usage: zabrik-onefile pack --app-dir DIR --module REL -o PAYLOAD.bin\n"
    "         [--exclude PATTERN]... [--compress] [--quiet] [--strict] [--dry-run]\n"
    "\n"
    "Writes the payload that build would attach, as a file of its own.\n"
    "\n"
    "  --app-dir DIR             the application directory\n"
    "  --module REL              the application module, relative to DIR ('/'-separated; '\\' too on\n"
    "                            Windows); it becomes the first entry\n"
    "  -o, --output PAYLOAD.bin  the payload file to write\n"
    "  --exclude PATTERN         leave out what PATTERN matches; may be given more than once\n"
    "  --compress                compress the files with zlib (deflate), each on its own\n"
    "  --quiet, --strict, --dry-run  as for build\n";

const char list_usage[] =
    "Usage: zabrik-onefile list FILE\n"
    "       zabrik-onefile list --imports FILE\n"
    "       zabrik-onefile list --json FILE\n"
    "\n"
    "Lists the payload of FILE, a launcher executable or a payload file: one line per entry,\n"
    "its size in bytes and its name, in payload order. For a compressed payload each line\n"
    "has two sizes: the file's, then the bytes it takes in the payload.\n"
    "\n"
    "  --imports  instead, each entry that is a DLL or program, then one line for every DLL\n"
    "             it imports and where that comes from: payload, Windows, MISSING when\n"
    "             neither provides it, or UNUSABLE when the payload's file is no x86-64 DLL;\n"
    "             delay-loaded ones are marked delay-load\n"
    "  --json     the entries as a JSON array of {\"size\": N, \"name\": \"...\"} objects\n"
    "             (names with \\u escapes for all but printable ASCII)\n";

struct parsed_command {
    std::map<std::string, std::string> values;
    std::map<std::string, std::vector<std::string>> repeated;  // the values of repeatable options, in order
    std::vector<std::string> flags;
    std::vector<std::string> operands;
    bool help = false;
};

// The command's options of kind, from the table.
std::vector<std::string> options_of(unsigned command, option_kind kind) {
    std::vector<std::string> names;
    for (const command_option& option : command_options)
        if ((option.commands & command) != 0 && option.kind == kind) names.push_back(option.name);
    return names;
}

// Options take one value, as "--name VALUE" or "--name=VALUE"; "-o" is "--output".
// Repeated ones may be given more than once; flags take no value.
parsed_command parse_command(const std::vector<std::string>& arguments, unsigned command) {
    const std::vector<std::string> known = options_of(command, option_kind::value);
    const std::vector<std::string> repeatable = options_of(command, option_kind::repeated);
    const std::vector<std::string> flags = options_of(command, option_kind::flag);
    parsed_command parsed;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        std::string argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            parsed.help = true;
            continue;
        }
        if (argument.size() < 2 || argument[0] != '-') {
            parsed.operands.push_back(argument);
            continue;
        }
        std::optional<std::string> value;
        if (std::size_t equals = argument.find('='); argument.starts_with("--") && equals != std::string::npos) {
            value = argument.substr(equals + 1);
            argument.resize(equals);
        }
        if (argument == "-o") argument = "--output";
        if (std::find(flags.begin(), flags.end(), argument) != flags.end()) {
            if (value) throw usage_error("option " + argument + " takes no value");
            parsed.flags.push_back(argument);
            continue;
        }
        bool repeats = std::find(repeatable.begin(), repeatable.end(), argument) != repeatable.end();
        if (!repeats && std::find(known.begin(), known.end(), argument) == known.end())
            throw usage_error("unknown option '" + printable_text(argument) + "' for " + arguments[0] +
                              " (see zabrik-onefile " + arguments[0] + " --help)");
        if (!value) {
            if (i + 1 == arguments.size()) throw usage_error("option " + argument + " needs a value");
            value = arguments[++i];
        }
        if (repeats) {
            parsed.repeated[argument].push_back(*value);
            continue;
        }
        if (!parsed.values.emplace(argument, *value).second)
            throw usage_error("option " + argument + " is given more than once");
    }
    return parsed;
}

const std::string& required(const parsed_command& parsed, const std::string& name, const std::string& command) {
    auto found = parsed.values.find(name);
    if (found == parsed.values.end())
        throw usage_error(command + " needs " + name + " (see zabrik-onefile " + command + " --help)");
    return found->second;
}

std::optional<std::string> optional_value(const parsed_command& parsed, const std::string& name) {
    auto found = parsed.values.find(name);
    if (found == parsed.values.end()) return std::nullopt;
    return found->second;
}

std::u16string text_option(const std::string& text, const std::string& name) {
    std::optional<std::u16string> units = utf8_to_utf16(text);
    if (!units) throw tool_error("the " + name + " text is not valid UTF-8: '" + printable_text(text) + "'");
    return *units;
}

std::string default_manifest_name(const std::u16string& product) {
    std::string name;
    for (char16_t c : product) {
        bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
                     c == u'-' || c == u'_';
        name += plain ? static_cast<char>(c) : '_';
    }
    return name.empty() ? "application" : name;
}

std::string manifest_name_option(const std::string& text) {
    text_option(text, "--manifest-name");
    if (text.empty()) throw tool_error("the --manifest-name text is empty");
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            throw tool_error("the --manifest-name text holds a control character, which XML cannot carry");
    return text;
}

std::string mebibytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

// Progress lines at every tenth of a payload above progress_threshold; none
// for smaller ones, under --quiet, or when standard error is no terminal
// (a log file gets no progress).
packing_progress progress_lines(std::ostream& err, std::uint64_t total, const run_options& options,
                                const tool_paths& paths) {
    if (total <= progress_threshold || options.quiet || !paths.error_stream_is_terminal) return {};
    auto next_tenth = std::make_shared<std::uint64_t>(1);
    return [&err, next_tenth](std::uint64_t written, std::uint64_t size) {
        if (*next_tenth > 10 || written * 10 < *next_tenth * size) return;
        while (*next_tenth <= 10 && written * 10 >= *next_tenth * size) ++*next_tenth;
        err << message_prefix << "packed " << (*next_tenth - 1) * 10 << "% of " << mebibytes(size) << '\n' << std::flush;
    };
}

std::vector<name_pattern> exclude_patterns(const parsed_command& parsed) {
    std::vector<name_pattern> patterns;
    auto found = parsed.repeated.find("--exclude");
    if (found != parsed.repeated.end())
        for (const std::string& text : found->second) patterns.emplace_back(text);
    return patterns;
}

// Whether a name ends in ".exe", ASCII letter case ignored: the payload's
// files worth opening to see whether they are earlier onefile executables,
// and the output names that Explorer starts.
template <typename text>
bool ends_with_exe(const text& name) {
    if (name.size() < 4) return false;
    text end = name.substr(name.size() - 4);
    for (auto& c : end)
        if (c >= 'A' && c <= 'Z') c = static_cast<typename text::value_type>(c - 'A' + 'a');
    return end[0] == '.' && end[1] == 'e' && end[2] == 'x' && end[3] == 'e';
}

// What a missing module's line adds to point at the fix: that --module is
// relative to --app-dir, when it begins with the app folder's own name, and
// the DLLs below the folder that export run_code ("did you mean ...?"), or
// that none does.
std::string missing_module_hint(const std::string& app_directory, const std::string& module) {
    std::string hint;
    fs::path folder = utf8_path(app_directory);
    std::error_code error;
    fs::path absolute = fs::absolute(folder, error).lexically_normal();
    if (!absolute.has_filename()) absolute = absolute.parent_path();
    std::string folder_name = path_utf8(absolute.filename());
    std::size_t separator = module.find_first_of(relative_path_separators);
    if (separator != std::string::npos && !folder_name.empty() && module.substr(0, separator) == folder_name)
        hint += "; --module is relative to --app-dir, so it does not begin with '" + printable_text(folder_name) + "'";
    constexpr std::size_t max_named = 3;
    std::vector<std::string> modules = find_application_modules(folder);
    if (modules.empty()) return hint + "; no DLL below it exports run_code";
    hint += "; did you mean ";
    std::size_t named = std::min(modules.size(), max_named);
    for (std::size_t i = 0; i < named; ++i)
        hint += (i == 0 ? "'" : i + 1 == named ? " or '" : ", '") + printable_text(modules[i]) + "'";
    if (modules.size() > named) hint += " (or " + std::to_string(modules.size() - named) + " more)";
    return hint + "?";
}

// The payload's files for build and pack, with the output path and the
// module checked and the notes of what is left out and the warnings (of
// the import walk, of --exclude, of earlier onefile executables) added to notes.
std::vector<payload_file> collect_checked_payload(const parsed_command& parsed, const std::string& app_directory,
                                                  const std::string& module, const fs::path& output,
                                                  std::vector<std::string>& notes) {
    check_output_path(output);
    payload_selection selection(exclude_patterns(parsed), output);
    std::vector<payload_file> files;
    try {
        files = collect_payload_files(utf8_path(app_directory), module, selection, notes);
    } catch (const missing_module_error& error) {
        throw tool_error(error.what() + missing_module_hint(app_directory, module));
    }
    // The launcher makes its run mark under this name at the top of the run's
    // folder; a file of the app's there would clash with it.
    for (const payload_file& file : files)
        if (same_windows_name(file.name, u"" ZABRIK_RUN_MARK_NAME))
            throw tool_error("the app directory cannot carry '" + printable_text(utf16_to_utf8(file.name)) +
                             "': the name '" ZABRIK_RUN_MARK_NAME "' at its top is the launcher's own");
    check_application_module(files.front());
    for (const std::string& warning : selection.pattern_warnings(files.front().name)) notes.push_back("warning: " + warning);
    for (std::size_t i = 1; i < files.size(); ++i)
        if (ends_with_exe(files[i].name) && written_by_zabrik_onefile(files[i].source))
            notes.push_back("warning: '" + printable_text(utf16_to_utf8(files[i].name)) +
                            "' is a onefile executable made earlier (it carries a payload as resource 27), "
                            "and goes into this payload whole; leave it out with --exclude");
    for (const std::string& warning : find_missing_imports(files)) notes.push_back("warning: " + warning);
    return files;
}

bool is_warning(const std::string& note) { return note.starts_with("warning: "); }

// Writes the notes as the options ask: under --quiet only the warnings;
// under --strict the warnings as errors, and then throws tool_error when
// there was one, before anything is written.
void write_notes(std::ostream& err, const std::vector<std::string>& notes, const run_options& options) {
    std::size_t warnings = 0;
    for (const std::string& note : notes) {
        if (!is_warning(note)) {
            if (!options.quiet) err << message_prefix << note << '\n';
            continue;
        }
        ++warnings;
        if (options.strict) err << message_prefix << "error: " << note.substr(std::strlen("warning: ")) << '\n';
        else err << message_prefix << note << '\n';
    }
    err.flush();
    if (options.strict && warnings != 0)
        throw tool_error("--strict: " + std::to_string(warnings) + (warnings == 1 ? " warning is" : " warnings are") +
                         " an error; nothing is written");
}

run_options output_options(const parsed_command& parsed) {
    auto given = [&](const char* flag) { return std::find(parsed.flags.begin(), parsed.flags.end(), flag) != parsed.flags.end(); };
    return {given("--quiet"), given("--strict"), given("--dry-run")};
}

bool has_flag(const parsed_command& parsed, const std::string& name) {
    return std::find(parsed.flags.begin(), parsed.flags.end(), name) != parsed.flags.end();
}


// The list form: one line per entry, its size right-aligned in 12 columns and its name.
void write_listing_line(std::ostream& out, std::uint64_t size, const std::u16string& name) {
    char text[32];
    std::snprintf(text, sizeof text, "%12" PRIu64, size);
    out << text << ' ' << printable_text(utf16_to_utf8(name)) << '\n';
}

// What --dry-run prints: the entries that would be packed, in the list form.
void write_dry_run(std::ostream& out, const std::vector<payload_file>& files) {
    for (const payload_file& file : files) write_listing_line(out, file.size, file.name);
    out.flush();
}

// A JSON string of UTF-16 code units: printable ASCII as it is (quote and
// backslash escaped), every other unit as \\uXXXX, so that names that are
// not valid UTF-16 still come out as valid JSON.
std::string json_string(const std::u16string& units) {
    std::string text = "\"";
    for (char16_t unit : units) {
        if (unit == u'"' || unit == u'\\') {
            text += '\\';
            text += static_cast<char>(unit);
        } else if (unit >= 0x20 && unit < 0x7F) {
            text += static_cast<char>(unit);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(unit));
            text += escape;
        }
    }
    return text + '"';
}

// The closing line of a build on a terminal: the output, its size, the
// entries and how runs keep their files.
std::string build_summary(const onefile_build& build) {
    std::error_code error;
    std::uintmax_t size = fs::file_size(build.output, error);
    std::size_t entries = build.files.size();
    return "wrote '" + printable_text(path_utf8(build.output)) + "': " + (error ? "?" : mebibytes(size)) + ", " +
           std::to_string(entries) + (entries == 1 ? " entry, " : " entries, ") +
           (build.compress ? "compressed, " : "stored, ") + (build.cached ? "cached" : "a fresh folder per run") +
           ", " + (build.console_subsystem ? "console" : "windows") + " subsystem";
}

int run_build(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, const tool_paths& paths) {
    std::vector<std::string> notes;
    run_options options;
    std::optional<onefile_build> build = read_build_command(arguments, paths, &notes, &options);
    if (!build) {
        out << build_usage << template_help_text() << payload_usage << build_usage_end;
        return 0;
    }
    if (options.dry_run) {
        check_onefile_build(*build);
        write_dry_run(out, build->files);
        write_notes(err, notes, options);
        return 0;
    }
    write_notes(err, notes, options);
    build_onefile_executable(*build, progress_lines(err, packed_size(build->files), options, paths));
    if (paths.error_stream_is_terminal && !options.quiet) err << message_prefix << build_summary(*build) << std::endl;
    return 0;
}

int run_pack(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, const tool_paths& paths) {
    parsed_command parsed = parse_command(arguments, pack_command);
    if (parsed.help) {
        out << pack_usage << payload_usage;
        return 0;
    }
    if (!parsed.operands.empty()) throw usage_error("pack takes no operand '" + printable_text(parsed.operands[0]) + "'");
    const std::string& app_directory = required(parsed, "--app-dir", "pack");
    const std::string& module = required(parsed, "--module", "pack");
    fs::path output = utf8_path(required(parsed, "--output", "pack"));

    run_options options = output_options(parsed);
    std::vector<std::string> notes;
    std::vector<payload_file> files = collect_checked_payload(parsed, app_directory, module, output, notes);
    if (options.dry_run) write_dry_run(out, files);
    write_notes(err, notes, options);
    if (options.dry_run) return 0;
    staging_directory staging(output);
    fs::path staged = staging.path() / "payload.bin";
    {
        std::optional<compressed_payload> compressed;
        if (has_flag(parsed, "--compress"))
            compressed = compress_payload_files(files, staging.path(), progress_lines(err, packed_size(files), options, paths));
        std::ofstream payload(staged, std::ios::binary);
        if (!payload) throw tool_error("cannot write '" + printable_text(path_utf8(staged)) + "': " + std::strerror(errno));
        if (compressed)
            pack_payload(*compressed, payload);
        else
            pack_payload(files, payload, progress_lines(err, packed_size(files), options, paths));
        payload.close();
        if (!payload) throw tool_error("cannot write the output: " + std::string(std::strerror(errno)));
    }
    staging.commit(staged, false);
    return 0;
}

int run_list(const std::vector<std::string>& arguments, std::ostream& out) {
    parsed_command parsed = parse_command(arguments, list_command);
    if (parsed.help) {
        out << list_usage;
        return 0;
    }
    if (parsed.operands.size() != 1) throw usage_error("list takes one FILE (see zabrik-onefile list --help)");
    bool imports = std::find(parsed.flags.begin(), parsed.flags.end(), "--imports") != parsed.flags.end();
    bool json = std::find(parsed.flags.begin(), parsed.flags.end(), "--json") != parsed.flags.end();
    if (imports && json) throw usage_error("list --imports has no --json form");
    const std::string& file = parsed.operands[0];
    std::string shown = "'";
    shown += printable_text(file);
    shown += "'";
    std::ifstream in(utf8_path(file), std::ios::binary);
    if (!in) throw tool_error("cannot open " + shown + ": " + std::strerror(errno));
    char start[3] = {};
    in.read(start, 3);
    in.clear();
    in.seekg(0, std::ios::end);
    auto file_size = static_cast<std::uint64_t>(in.tellg());

    std::uint64_t payload_start = 0;
    std::uint64_t payload_size = file_size;
    if (start[0] == 'M' && start[1] == 'Z') {
        pe_image_layout layout;
        try {
            layout = read_pe_image(in);
        } catch (const tool_error& error) {
            throw tool_error(shown + " is " + error.what());
        }
        const resource_leaf* payload = find_resource(layout, rt_rcdata, payload_resource_id);
        if (payload == nullptr) throw tool_error(shown + " carries no payload (no RT_RCDATA resource 27)");
        std::optional<std::uint64_t> offset = file_offset_of(layout, payload->data_rva, payload->size);
        if (!offset) throw tool_error(shown + " is damaged: its payload lies outside the file");
        payload_start = *offset;
        payload_size = payload->size;
    } else if (!is_payload_header(reinterpret_cast<const unsigned char*>(start))) {
        throw tool_error(shown + " is neither an executable nor a payload");
    }
    std::vector<listed_entry> entries;
    try {
        entries = read_payload_entries(in, payload_start, payload_size);
    } catch (const tool_error& error) {
        throw tool_error(shown + ": " + error.what());
    }
    if (imports) {
        list_payload_imports(in, payload_start, entries, out);
        out.flush();
        return 0;
    }
    if (json) {
        out << '[';
        for (std::size_t i = 0; i < entries.size(); ++i)
            out << (i == 0 ? "\n" : ",\n") << "  {\"size\": " << entries[i].size
                << (entries[i].compressed ? ", \"stored_size\": " + std::to_string(entries[i].stored_size) : std::string())
                << ", \"name\": " << json_string(entries[i].name) << '}';
        out << "\n]\n";
        out.flush();
        return 0;
    }
    // A compressed payload's lines have two sizes: the file's, then its bytes in the payload.
    char stored[32];
    for (const listed_entry& entry : entries) {
        if (!entry.compressed) {
            write_listing_line(out, entry.size, entry.name);
            continue;
        }
        std::snprintf(stored, sizeof stored, "%12" PRIu64 " %12" PRIu64 " ", entry.size, entry.stored_size);
        out << stored << printable_text(utf16_to_utf8(entry.name)) << '\n';
    }
    out.flush();
    return 0;
}

}  // namespace

version_number parse_version(std::string_view text) {
    version_number version{};
    std::size_t part = 0;
    std::size_t start = 0;
    auto refuse = [&]() -> tool_error {
        return tool_error("the version '" + printable_text(text) +
                          "' is not one to four numbers of 0 to 65535 (A.B.C.D, A.B.C or A.B)");
    };
    for (;;) {
        std::size_t dot = text.find('.', start);
        std::string_view number = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (part == version.size() || number.empty()) throw refuse();
        std::uint32_t value = 0;
        for (char digit : number) {
            if (digit < '0' || digit > '9') throw refuse();
            value = value * 10 + static_cast<std::uint32_t>(digit - '0');
            if (value > 0xFFFF) throw refuse();
        }
        version[part++] = static_cast<std::uint16_t>(value);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return version;  // the numbers not given stay 0
}

std::uint16_t parse_language_id(std::string_view text) {
    auto refuse = [&]() -> tool_error {
        return tool_error("the language '" + printable_text(text) +
                          "' is no language identifier of 0 to 0xFFFF (hexadecimal as 0x0409, or decimal)");
    };
    bool hexadecimal = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string_view digits = hexadecimal ? text.substr(2) : text;
    if (digits.empty()) throw refuse();
    std::uint32_t value = 0;
    for (char digit : digits) {
        std::uint32_t number = 0;
        if (digit >= '0' && digit <= '9') number = static_cast<std::uint32_t>(digit - '0');
        else if (hexadecimal && digit >= 'a' && digit <= 'f') number = static_cast<std::uint32_t>(digit - 'a' + 10);
        else if (hexadecimal && digit >= 'A' && digit <= 'F') number = static_cast<std::uint32_t>(digit - 'A' + 10);
        else throw refuse();
        value = value * (hexadecimal ? 16 : 10) + number;
        if (value > 0xFFFF) throw refuse();
    }
    return static_cast<std::uint16_t>(value);
}

// --splash-timeout's whole seconds.
std::uint32_t splash_timeout_option(const std::string& text) {
    std::uint32_t seconds = 0;
    bool fits = !text.empty() && text.size() <= 4;
    for (char digit : text) {
        if (digit < '0' || digit > '9') fits = false;
        else seconds = seconds * 10 + static_cast<std::uint32_t>(digit - '0');
    }
    if (!fits || seconds == 0 || seconds > max_splash_timeout_seconds)
        throw usage_error("--splash-timeout is a whole number of seconds from 1 to " +
                          std::to_string(max_splash_timeout_seconds) + ", not '" + printable_text(text) + "'");
    return seconds;
}

std::optional<onefile_build> read_build_command(const std::vector<std::string>& arguments, const tool_paths& paths,
                                                std::vector<std::string>* notes, run_options* options) {
    parsed_command parsed = parse_command(arguments, build_command);
    if (parsed.help) return std::nullopt;
    if (options) *options = output_options(parsed);
    if (!parsed.operands.empty()) throw usage_error("build takes no operand '" + printable_text(parsed.operands[0]) + "'");
    const std::string& app_directory = required(parsed, "--app-dir", "build");
    const std::string& module = required(parsed, "--module", "build");
    const std::string& output = required(parsed, "--output", "build");

    onefile_build build;
    build.output = utf8_path(output);
    std::string subsystem = optional_value(parsed, "--subsystem").value_or("windows");
    if (subsystem != "windows" && subsystem != "console")
        throw usage_error("--subsystem is windows or console, not '" + printable_text(subsystem) + "'");
    build.console_subsystem = subsystem == "console";
    build.compress = has_flag(parsed, "--compress");
    build.texts.version = parse_version(optional_value(parsed, "--version").value_or(ZABRIK_DEFAULT_VERSION));
    if (auto language = optional_value(parsed, "--language")) build.texts.language = parse_language_id(*language);
    build.cached = std::find(parsed.flags.begin(), parsed.flags.end(), "--cache") != parsed.flags.end();
    build.error_dialog = !has_flag(parsed, "--no-error-dialog");
    build.directory_template = build.cached ? default_cache_template : default_directory_template;
    if (auto text = optional_value(parsed, "--template")) build.directory_template = text_option(*text, "--template");
    check_directory_template(build.directory_template);
    std::optional<std::string> company = optional_value(parsed, "--company");
    std::optional<std::string> product = optional_value(parsed, "--product");
    build.texts.copyright = text_option(optional_value(parsed, "--copyright").value_or(""), "--copyright");
    if (company) build.texts.company = text_option(*company, "--company");
    if (product) build.texts.product = text_option(*product, "--product");
    std::optional<std::string> manifest_name = optional_value(parsed, "--manifest-name");
    if (manifest_name) build.manifest_name = manifest_name_option(*manifest_name);
    std::optional<std::string> manifest = optional_value(parsed, "--manifest");
    if (manifest && manifest_name)
        throw usage_error("--manifest-name names the built-in manifest's assembly: it cannot go with --manifest");
    if (manifest) build.manifest = read_application_manifest(utf8_path(*manifest));
    std::optional<std::string> icon = optional_value(parsed, "--icon");
    if (!icon) check_launcher_kit_file(paths.kit_directory, default_icon_name);
    fs::path icon_path = icon ? utf8_path(*icon) : paths.kit_directory / default_icon_name;
    build.icon_images = read_icon_file(icon_path);
    std::optional<std::string> splash = optional_value(parsed, "--splash");
    std::optional<std::string> splash_timeout = optional_value(parsed, "--splash-timeout");
    if (splash_timeout && !splash) throw usage_error("--splash-timeout needs --splash");
    if (splash && build.console_subsystem)
        throw usage_error("--splash needs --subsystem windows: a console program that shows a window no longer "
                          "gets log-off and shut-down events");
    if (splash)
        build.splash = encode_splash_resource(
            read_splash_image(utf8_path(*splash)),
            splash_timeout ? splash_timeout_option(*splash_timeout) : default_splash_timeout_seconds);

    std::vector<std::string> own_notes;
    if (notes == nullptr) notes = &own_notes;
    build.files = collect_checked_payload(parsed, app_directory, module, build.output, *notes);
    // The product, by default, is what Explorer shows as the file's name, and the company that product.
    std::string output_name = path_utf8(build.output.filename());
    if (!ends_with_exe(output_name))
        notes->push_back("warning: the output '" + printable_text(output) +
                         "' does not end in .exe: Explorer will not start it, nor will a command prompt by its name");
    if (!product)
        build.texts.product = text_option(
            ends_with_exe(output_name) ? output_name.substr(0, output_name.size() - 4) : output_name, "output's file name");
    if (!company) build.texts.company = build.texts.product;
    check_setting_length(build.texts.product, max_product_units, "--product");
    check_setting_length(build.texts.company, max_company_units, "--company");
    std::optional<std::string> app_id = optional_value(parsed, "--app-id");
    build.application_identity = app_id ? text_option(*app_id, "--app-id")
                                        : application_identity_of(build.texts.company, build.texts.product);
    if (build.application_identity.empty()) throw tool_error("the --app-id text is empty");
    check_setting_length(build.application_identity, max_application_identity_units, "--app-id");
    if (build.cached && !product && !app_id)
        notes->push_back("warning: --cache without --product: the cache is named for the output's file name, and "
                         "another application of that name and company counts as this one; give --product (or "
                         "--app-id)");
    template_settings settings{build.texts.company, build.texts.product, version_string(build.texts.version)};
    for (const std::string& warning : check_template_folder(build.directory_template, settings, build.cached))
        notes->push_back("warning: " + warning);
    if (auto warning = long_path_warning(build.files, build.directory_template, settings))
        notes->push_back("warning: " + *warning);
    if (!manifest_name) build.manifest_name = default_manifest_name(build.texts.product);
    encode_version_block(build.texts);  // refuses texts too long before anything is written

    build.kit_directory = paths.kit_directory;
    if (std::optional<std::string> depfile = optional_value(parsed, "--depfile")) {
        build.depfile = utf8_path(*depfile);
        fs::path launcher = paths.kit_directory / (build.console_subsystem ? console_launcher_name : gui_launcher_name);
        fs::path manifest_path = manifest ? utf8_path(*manifest) : fs::path();
        build.dependency_text = dependency_file_text(
            build.output,
            build_inputs(launcher, icon_path, manifest ? &manifest_path : nullptr, utf8_path(app_directory), build.files));
    }
    return build;
}

int run_tool_command_line(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                          const tool_paths& paths) {
    try {
        if (arguments.empty()) throw usage_error("no command given (see zabrik-onefile --help)");
        const std::string& command = arguments[0];
        if (command == "--help" || command == "-h" || command == "help") {
            out << general_usage;
            return 0;
        }
        if (command == "--version") {
            out << "zabrik-onefile " << tool_version << '\n';
            return 0;
        }
        if (command == "build") return run_build(arguments, out, err, paths);
        if (command == "pack") return run_pack(arguments, out, err, paths);
        if (command == "list") return run_list(arguments, out);
        throw usage_error("unknown command '" + printable_text(command) + "' (see zabrik-onefile --help)");
    } catch (const command_interrupted&) {
        end_interrupted_command();
    } catch (const usage_error& error) {
        err << message_prefix << error.what() << '\n';
        return usage_status;
    } catch (const tool_error& error) {
        err << message_prefix << error.what() << '\n';
        return failure_status;
    } catch (const std::exception& error) {
        err << message_prefix << error.what() << '\n';
        return failure_status;
    }
}
