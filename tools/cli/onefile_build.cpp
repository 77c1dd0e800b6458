// Making a onefile executable from a prebuilt launcher: the launcher's
// image, its headers changed for one more section and its settings block
// filled in, then the new resource section, the payload streamed into it
// from the files, and the image checksum gathered on the way.
#include "tools/cli/onefile_build.h"

#include "settings/build_settings.h"
#include "settings/splash_resource.h"
#include "tools/checks/template_check.h"
#include "tools/image/launcher_kit.h"
#include "tools/payload/payload_identity.h"
#include "tools/image/pe_image.h"
#include "tools/system/little_endian.h"
#include "tools/system/staging_directory.h"
#include "tools/system/text_encoding.h"
#include "tools/system/tool_error.h"
#include "tools/system/tool_platform.h"
#include "tools/system/windows_case.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <streambuf>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// write_settings looks for the launcher's settings section by this name, and lay_out_executable
// gives the next one to the section it adds.
constexpr char settings_section_name[] = ".zabrik";
constexpr char resource_section_name[] = ".rsrc";
// The PE format fixes a section header at 40 bytes, so section n's header lies at
// section_table_offset + 40 * n.
constexpr std::size_t section_header_size = 40;
// The resource table is entry 2, counted from 0, of the optional header's data directories; an
// entry is 8 bytes, the RVA and then the size.
constexpr std::uint32_t resource_directory_index = 2;
// IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ
constexpr std::uint32_t resource_section_characteristics = 0x40000040;
// Small pieces gather here; the chunks of file data are larger and go to
// the file at once.
constexpr std::size_t output_buffer_size = 64 << 10;

// Rounds up to a multiple: 1000 with an alignment of 512 gives 1511 / 512 * 512 = 1024, and 1024
// stays 1024. The alignment must not be 0; read_launcher refuses launcher headers that give such a
// one.
std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// A file written front to back through one buffer, its checksum gathered
// from every byte on the way; the checksum field itself is written last.
class checksummed_file : public std::streambuf {
public:
    explicit checksummed_file(const fs::path& path) : buffer_(output_buffer_size) {
        if (!file_.open(path, error_))
            throw tool_error("cannot write '" + printable_text(path_utf8(path)) + "': " + error_.message());
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }
    // The put area's pointers point into this object's own buffer_, so a copy would write into the
    // other one's.
    checksummed_file(const checksummed_file&) = delete;
    checksummed_file& operator=(const checksummed_file&) = delete;

    // Writes what is buffered, the checksum of the whole file at
    // checksum_offset (whose bytes must have been written as zeros), and
    // closes the file.
    void finish(std::uint64_t checksum_offset) {
        // The buffer goes out first, so that checksum_ has seen every byte and offset_ is the
        // whole file's length, which a PE checksum includes.
        if (sync() != 0) fail();
        char field[4];
        store_le(field, checksum_.finish(offset_), 4);
        // This write goes to file_ directly, past checksum_ and offset_: the field counts as zero
        // in its own checksum. Closing is checked too, as an error may not show before then.
        if (!file_.seek(checksum_offset, error_) || !file_.write(field, 4, error_) || !file_.close(error_)) fail();
    }

    // Counts the bytes still in the buffer as well: 65536 gone to the file and 100 waiting give
    // 65636.
    std::uint64_t written() const { return offset_ + static_cast<std::uint64_t>(pptr() - pbase()); }

    // Why the output cannot be written, after a failed write.
    [[noreturn]] void fail() const { throw tool_error("cannot write the output: " + error_.message()); }

protected:
    // The stream calls this when the buffer is full. Emptying it makes room for c; an eof in place
    // of a character asks for no more than the emptying.
    int_type overflow(int_type c) override {
        if (sync() != 0) return traits_type::eof();
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }

    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        // Pieces that would fill the buffer skip it.
        if (count < static_cast<std::streamsize>(buffer_.size())) return std::streambuf::xsputn(bytes, count);
        // What is buffered comes before these bytes in the file, so it has to go out first.
        // Returning 0 makes the ostream set its bad bit, which build_onefile_executable tests
        // after the last write.
        if (sync() != 0 || !write_through(bytes, static_cast<std::size_t>(count))) return 0;
        return count;
    }

    int sync() override {
        std::size_t count = static_cast<std::size_t>(pptr() - pbase());
        if (count == 0) return 0;
        if (!write_through(pbase(), count)) return -1;
        // Resets the put pointer to the buffer's start; without it the same bytes would be written
        // again.
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return 0;
    }

private:
    // The one way by which content reaches the file, so checksum and offset stay in step with it.
    // The checksum is a sum of 16-bit words and a piece may begin at an odd offset, hence the
    // offset passed along.
    bool write_through(const char* bytes, std::size_t count) {
        checksum_.add(bytes, count, offset_);
        if (!file_.write(bytes, count, error_)) return false;
        offset_ += count;
        return true;
    }

    output_file file_;
    // Keeps the reason of a failed write until fail() reports it, as the ostream in between passes
    // on no more than a failure bit.
    std::error_code error_;
    std::vector<char> buffer_;
    pe_checksum checksum_;
    std::uint64_t offset_ = 0;  // bytes gone to the file
};

std::string quoted_path(const fs::path& path) {
    std::string text = "'";
    text += printable_text(path_utf8(path));
    return text + "'";
}

// The launcher's image, read whole (it is small), and its layout.
struct launcher_image {
    std::string bytes;
    pe_image_layout layout;
};

// Refuses a launcher that cannot take one more section at its end. The layout returned holds
// offsets into bytes, so later changes must keep the length of what comes before them.
launcher_image read_launcher(const fs::path& path) {
    std::string shown = quoted_path(path);
    check_launcher_kit_file(path.parent_path(), path_utf8(path.filename()).c_str());
    std::ifstream in(path, std::ios::binary);
    if (!in) throw tool_error("cannot open the launcher " + shown + ": " + std::strerror(errno));
    launcher_image image;
    try {
        image.layout = read_pe_image(in);
        // Parsing may have left the stream at its end with eof or fail set, and reading from the
        // start would then yield nothing.
        in.clear();
        in.seekg(0);
        image.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (image.bytes.size() != image.layout.file_size) throw tool_error("cannot read it whole");
        const pe_image_layout& layout = image.layout;
        if (!layout.pe32_plus) throw tool_error("not a PE32+ image");
        // The resource table entry is later pointed at the new section, and resources already
        // there would be lost.
        if (layout.resource_table_size != 0) throw tool_error("it already carries resources");
        // Changing the headers would break a signature.
        if (layout.certificate_table_size != 0) throw tool_error("it is signed");
        if (layout.directory_count <= resource_directory_index) throw tool_error("it has no resource table entry");
        // Both alignments are divisors in align_up.
        if (layout.file_alignment == 0 || layout.section_alignment == 0 || layout.sections.empty())
            throw tool_error("its headers give no alignment or no sections");
        // The new header must fit between the end of the section table and the first section's
        // data or the end of the headers, whichever comes first. With a table at 0x188 and 6
        // sections, table_end is 0x188 + 240 = 0x278, and the new header needs the bytes up to
        // 0x2A0. Sections without raw data are passed over, since their offset may be 0.
        std::uint64_t table_end = layout.section_table_offset + section_header_size * layout.sections.size();
        std::uint64_t first_section = layout.size_of_headers;
        for (const pe_section& section : layout.sections)
            if (section.raw_size != 0) first_section = std::min<std::uint64_t>(first_section, section.raw_offset);
        // The room must also be all zeros, as other header data can lie there, and
        // lay_out_executable relies on the zeros for the fields it leaves unwritten. If nothing
        // but zeros follows, the search gives npos, which passes.
        if (table_end + section_header_size > first_section ||
            image.bytes.find_first_not_of('\0', table_end) < table_end + section_header_size)
            throw tool_error("its headers have no room for one more section");
        // Summed in 64 bits, since an offset and a size of 32 bits each can wrap.
        std::uint64_t raw_end = 0;
        for (const pe_section& section : layout.sections)
            raw_end = std::max<std::uint64_t>(raw_end, std::uint64_t{section.raw_offset} + section.raw_size);
        if (raw_end < layout.file_size) throw tool_error("data follows its last section");
    } catch (const tool_error& error) {
        throw tool_error("cannot use the launcher " + shown + ": " + error.what());
    }
    return image;
}

// Writes the settings into the launcher's settings section.
void write_settings(launcher_image& image, const image_settings& settings, const std::string& shown) {
    for (const pe_section& section : image.layout.sections) {
        if (section.name != settings_section_name) continue;
        // The block must lie within the section's bytes in the file, where it is replaced, and
        // within its size in memory, where the running launcher can see it.
        if (section.raw_size < settings_block_size || section.virtual_size < settings_block_size)
            throw tool_error("cannot use the launcher " + shown + ": its settings section is too small");
        try {
            // The block in place has to pass as a settings block before it is overwritten.
            check_settings_block(image.bytes.substr(section.raw_offset, settings_block_size));
        } catch (const tool_error& error) {
            throw tool_error("cannot use the launcher " + shown + ": " + error.what());
        }
        // The encoded block must be exactly settings_block_size long; any other length would shift
        // the bytes after it away from the layout's offsets.
        image.bytes.replace(section.raw_offset, settings_block_size, encode_settings_block(settings));
        return;
    }
    throw tool_error("cannot use the launcher " + shown + ": it has no " + settings_section_name + " section");
}

// The cache folder's completion mark lies at its top, named
// ZABRIK_CACHE_MARK_NAME_START and the payload's identity: a file of the app's there could be taken for
// it or replaced by it. Windows folds the letter case of names.
void refuse_the_cache_marks_name(const std::vector<payload_file>& files) {
    const std::u16string mark_start = u"" ZABRIK_CACHE_MARK_NAME_START;
    for (const payload_file& file : files) {
        if (file.name.size() < mark_start.size() || file.name.find(u'\\') != std::u16string::npos) continue;
        if (same_windows_name(std::u16string_view(file.name).substr(0, mark_start.size()), mark_start))
            throw tool_error("a --cache build cannot carry '" + printable_text(utf16_to_utf8(file.name)) +
                             "': names beginning with '" ZABRIK_CACHE_MARK_NAME_START "' at the top of the app directory are the "
                             "cache's own");
    }
}

// The executable's parts before the payload: the launcher's image with its
// headers changed and its settings written, and the resource section laid out.
struct laid_out_executable {
    launcher_image image;
    resource_section resources;
    // The resource section's place in the file, and below it its size there, padded to the file
    // alignment.
    std::uint64_t section_offset = 0;
    std::uint64_t raw_size = 0;
};

// The executable's parts for a payload of payload_size bytes.
laid_out_executable lay_out_executable(const onefile_build& build, std::uint64_t payload_size) {
    fs::path launcher_path = build.kit_directory / (build.console_subsystem ? console_launcher_name : gui_launcher_name);
    std::string shown = quoted_path(launcher_path);
    launcher_image image = read_launcher(launcher_path);
    pe_image_layout& layout = image.layout;
    // The identity needs the whole payload before the settings ahead of it
    // are written: a cached build reads its files twice.
    if (build.cached) refuse_the_cache_marks_name(build.files);
    std::u16string identity;
    if (build.cached || template_names_key(build.directory_template, template_key_id::payload_id))
        identity = compute_payload_identity(build.files);
    write_settings(image,
                   {build.directory_template, build.texts.company, build.texts.product,
                    version_string(build.texts.version), identity, build.application_identity, build.cached,
                    build.error_dialog},
                   shown);

    std::uint64_t image_end = 0;
    for (const pe_section& section : layout.sections)
        image_end = std::max<std::uint64_t>(image_end, std::uint64_t{section.virtual_address} +
                                                           std::max(section.virtual_size, section.raw_size));
    std::uint64_t section_rva = align_up(image_end, layout.section_alignment);
    std::uint64_t section_offset = align_up(layout.file_size, layout.file_alignment);
    auto too_large = [&] {
        return tool_error("the payload of " + std::to_string(payload_size) + " bytes is too large for an executable");
    };
    if (payload_size > 0xFFFFFFFFu || section_rva > 0xFFFFFFFFu) throw too_large();
    resource_section resources;
    try {
        std::vector<section_resource> listed = {
            {rt_rcdata, payload_resource_id, {}, true, static_cast<std::uint32_t>(payload_size)},
            {rt_group_icon, icon_resource_id, encode_icon_group(build.icon_images)},
            {rt_version, version_resource_id, encode_version_block(build.texts)},
            {rt_manifest, manifest_resource_id, build.manifest ? *build.manifest : application_manifest(build.manifest_name)}};
        std::uint16_t icon_id = icon_resource_id;
        for (const icon_image& icon : build.icon_images) listed.push_back({rt_icon, icon_id++, icon.data});
        if (!build.splash.empty()) listed.push_back({rt_rcdata, splash_resource_id, build.splash});
        resources = lay_out_resource_section(listed, static_cast<std::uint32_t>(section_rva));
    } catch (const tool_error&) {
        throw too_large();
    }
    std::uint64_t raw_size = align_up(resources.size, layout.file_alignment);
    std::uint64_t size_of_image = align_up(section_rva + resources.size, layout.section_alignment);
    if (size_of_image > 0xFFFFFFFFu || raw_size > 0xFFFFFFFFu || section_offset + raw_size > 0xFFFFFFFFu)
        throw too_large();

    // The headers for one more section.
    std::string& bytes = image.bytes;
    std::uint64_t header = layout.section_table_offset + section_header_size * layout.sections.size();
    bytes.replace(header, sizeof resource_section_name - 1, resource_section_name);
    store_le(bytes, header + 8, resources.size, 4);
    store_le(bytes, header + 12, section_rva, 4);
    store_le(bytes, header + 16, raw_size, 4);
    store_le(bytes, header + 20, section_offset, 4);
    store_le(bytes, header + 36, resource_section_characteristics, 4);
    store_le(bytes, layout.section_count_offset, layout.sections.size() + 1, 2);
    store_le(bytes, layout.size_of_image_offset, size_of_image, 4);
    store_le(bytes, layout.initialized_data_offset, std::uint64_t{layout.initialized_data} + raw_size, 4);
    store_le(bytes, layout.directories_offset + 8 * resource_directory_index, section_rva, 4);
    store_le(bytes, layout.directories_offset + 8 * resource_directory_index + 4, resources.size, 4);
    store_le(bytes, layout.time_stamp_offset, 0, 4);
    store_le(bytes, layout.checksum_offset, 0, 4);
    bytes.resize(section_offset, '\0');
    return {std::move(image), std::move(resources), section_offset, raw_size};
}


// The payload's size before compression: in the compressed form, each entry
// stored as it is, the most it can take.
std::uint64_t largest_payload_size(const onefile_build& build) {
    if (!build.compress) return packed_size(build.files);
    std::uint64_t entries = 0;
    for (const payload_file& file : build.files) entries += compressed_entry_extent(file.name.size(), file.size);
    return payload_extent(entries);
}

}  // namespace

std::u16string application_identity_of(const std::u16string& company, const std::u16string& product) {
    return company + u"" ZABRIK_IDENTITY_SEPARATOR + product;
}

// Runs the layout for its errors and drops the result, so it writes no output. A compressed build
// is measured at its upper bound, as its real size is not known yet.
void check_onefile_build(const onefile_build& build) { lay_out_executable(build, largest_payload_size(build)); }

// The headers ahead of the payload state its size, so compression, if asked for, runs to its end
// in the staging directory before the layout. Then image, head, payload, tail and fill are written
// in file order, the checksum is set, and the finished file is committed to the output.
void build_onefile_executable(const onefile_build& build, const packing_progress& progress) {
    staging_directory staging(build.output);
    std::optional<compressed_payload> compressed;
    if (build.compress) compressed = compress_payload_files(build.files, staging.path(), progress);
    laid_out_executable executable =
        lay_out_executable(build, compressed ? packed_size(*compressed) : packed_size(build.files));
    const std::string& bytes = executable.image.bytes;
    const resource_section& resources = executable.resources;
    const pe_image_layout& layout = executable.image.layout;
    std::uint64_t section_offset = executable.section_offset;
    std::uint64_t raw_size = executable.raw_size;

    fs::path staged = staging.path() / "launcher.exe";
    {
        checksummed_file file(staged);
        // A failed write leaves this stream bad and the later ones do nothing, so one test after
        // the last write covers them all.
        std::ostream out(&file);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.write(resources.head.data(), static_cast<std::streamsize>(resources.head.size()));
        if (compressed)
            pack_payload(*compressed, out);
        else
            pack_payload(build.files, out, progress);
        out.write(resources.tail.data(), static_cast<std::streamsize>(resources.tail.size()));
        std::string fill(raw_size - resources.size, '\0');
        out.write(fill.data(), static_cast<std::streamsize>(fill.size()));
        // The length must match what the headers state; a payload that came out longer or shorter
        // than laid out is caught here.
        if (!out || file.written() != section_offset + raw_size) file.fail();
        file.finish(layout.checksum_offset);
    }
    // Comes after the block above, in which finish has closed the file.
    staging.commit(staged, true);
    // An empty path means that no dependency file is wanted; otherwise it is written once the
    // executable has been committed.
    if (build.depfile.empty()) return;
    staging_directory depfile_staging(build.depfile);
    fs::path staged_depfile = depfile_staging.path() / "depfile.d";
    std::ofstream depfile(staged_depfile, std::ios::binary);
    depfile << build.dependency_text;
    // Closing flushes the last bytes, so the stream is tested after it; a failure to open or to
    // write shows in the same test.
    depfile.close();
    if (!depfile) throw tool_error("cannot write the dependency file " + quoted_path(build.depfile));
    depfile_staging.commit(staged_depfile, false);
}
