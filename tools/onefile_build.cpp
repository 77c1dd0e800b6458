// Staging, compiling, linking and finishing one launcher executable.
#include "tools/onefile_build.h"

#include "tools/build_settings_source.h"
#include "tools/pe_image.h"
#include "tools/staging_directory.h"
#include "tools/text_encoding.h"
#include "tools/tool_error.h"
#include "tools/tool_platform.h"
#include "tools/toolchain.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// windres reads the .res file's sizes as 32-bit values.
constexpr std::uint64_t max_payload_resource = 0xFFFF0000;

// As the kit's Release build compiles the launcher.
const std::vector<std::string> launcher_compile_flags = {"-std=c++20", "-O2", "-DNDEBUG", "-fno-exceptions", "-fno-rtti"};

// The stream is closed before it is tested, so a failure to flush the last buffered bytes is
// reported as well; a failed open leaves the stream in error and ends in the same throw.
void write_text_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out) throw tool_error("cannot write '" + printable_text(path_utf8(path)) + "': " + std::strerror(errno));
}

// Writes the small resources from memory and the payload last, packed straight into the stream.
// The payload's header goes out before its bytes, so payload_size has to be exactly what
// pack_payload writes; the caller takes it from packed_size over the same file list.
void write_resource_file(const onefile_build& build, const fs::path& path, std::uint64_t payload_size,
                         const packing_progress& progress) {
    std::ofstream out(path, std::ios::binary);
    if (!out) throw tool_error("cannot write '" + printable_text(path_utf8(path)) + "': " + std::strerror(errno));
    write_resource_file_start(out);
    write_resource(out, rt_icon, icon_resource_id, build.icon_image);
    write_resource(out, rt_group_icon, icon_resource_id, encode_icon_group());
    write_resource(out, rt_version, version_resource_id, encode_version_block(build.texts));
    write_resource(out, rt_manifest, manifest_resource_id, application_manifest(build.manifest_name));
    // The cast loses nothing: build_onefile_executable refuses sizes above max_payload_resource
    // before it calls this.
    write_resource_header(out, rt_rcdata, payload_resource_id, static_cast<std::uint32_t>(payload_size));
    pack_payload(build.files, out, progress);
    // Resource data in a .res file is aligned to 4 bytes, so at most 3 zero bytes are due: 10
    // bytes of payload need 2.
    out.write("\0\0\0", resource_padding(static_cast<std::uint32_t>(payload_size)));
    out.close();
    if (!out) throw tool_error("cannot write '" + printable_text(path_utf8(path)) + "': " + std::strerror(errno));
}

// Relative names resolve in the staging directory, where the commands run: the generated source is
// found there and the objects land there. The -I option lets that source include the launcher's
// headers from the source tree.
std::vector<std::string> compile_command(const fs::path& source_directory, const fs::path& source,
                                         const std::string& object) {
    std::vector<std::string> command = {mingw_compiler};
    command.insert(command.end(), launcher_compile_flags.begin(), launcher_compile_flags.end());
    command.insert(command.end(), {"-municode", "-I" + source_directory.string(), "-c", source.string(), "-o", object});
    return command;
}

// A path that cannot be examined counts as no file, so the caller reports it in its own words
// instead of a filesystem_error escaping.
bool is_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

}  // namespace

// Checks the kit, the entry source and the payload size before it stages anything, so these
// failures cost no compile. After that each step feeds the next: sources and resources, three
// objects, the linked image, the finished image, the commit.
void build_onefile_executable(const onefile_build& build, const packing_progress& progress, const build_note& note) {
    // Made absolute because the commands run in the staging directory, where a path relative to
    // the caller's directory would point elsewhere.
    fs::path core_library = fs::absolute(build.kit_directory / "liblauncher_core.a");
    fs::path source_directory = fs::absolute(build.source_directory);
    fs::path entry_source =
        source_directory / "platform" / (build.console_subsystem ? "console_entry.cpp" : "gui_entry.cpp");
    if (!is_file(core_library))
        throw tool_error("the launcher kit lacks '" + printable_text(path_utf8(core_library)) +
                         "': run the tool through ./zabrik-onefile, which builds the kit, or set ZABRIK_ONEFILE_KIT "
                         "to a windows-preset build tree");
    if (!is_file(entry_source)) throw tool_error("the launcher source lacks '" + printable_text(path_utf8(entry_source)) + "'");

    std::uint64_t payload_size = packed_size(build.files);
    if (payload_size > max_payload_resource)
        throw tool_error("the payload of " + std::to_string(payload_size) + " bytes is too large for an executable");

    staging_directory staging(build.output);
    const fs::path& work = staging.path();
    write_text_file(work / "build_settings.cpp",
                    settings_source(build.directory_template, build.texts.company, build.texts.product,
                                    version_string(build.texts.version)));
    write_resource_file(build, work / "resources.res", payload_size, progress);

    if (note) note("compiling");
    // None of the three commands reads another's output, but the link needs all three objects,
    // hence its separate run_commands call afterwards.
    run_commands({compile_command(source_directory, entry_source, "entry.o"),
                  compile_command(source_directory, "build_settings.cpp", "build_settings.o"),
                  {mingw_resource_compiler, "-J", "res", "-O", "coff", "-i", "resources.res", "-o", "resources.o"}},
                 work);
    if (note) note("linking");
    // The order of the inputs matters: the linker takes from a static library only what is still
    // undefined when it reaches it, so the core library follows the objects that use it and the
    // system libraries follow the core library.
    std::vector<std::string> link = {mingw_compiler,
                                     "-static",
                                     "-municode",
                                     "-Wl,--no-insert-timestamp",
                                     // Sections at page-aligned file offsets can be mapped straight
                                     // from the file; otherwise the loader may copy each of them,
                                     // the payload's resource section included, into private memory.
                                     "-Wl,--file-alignment=4096",
                                     build.console_subsystem ? "-mconsole" : "-mwindows",
                                     "-fno-exceptions",
                                     "-fno-rtti",
                                     "-s",
                                     "-o",
                                     "launcher.exe",
                                     "entry.o",
                                     "build_settings.o",
                                     "resources.o",
                                     core_library.string(),
                                     "-lshell32",
                                     "-lkernel32"};
    run_commands({link}, work);

    fs::path image_path = work / "launcher.exe";
    {
        // Opening for both reading and writing keeps the linked content; writing alone would
        // truncate it. The block ends the stream's life, so the file is closed before commit takes
        // it.
        std::fstream image(image_path, std::ios::in | std::ios::out | std::ios::binary);
        if (!image) throw tool_error("cannot open the linked image: " + std::string(std::strerror(errno)));
        finish_launcher_image(image);
    }
    staging.commit(image_path, true);
}
