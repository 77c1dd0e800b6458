// The export, import and delay-import tables of a PE image, every offset
// checked against the image's extent.
#include "tools/checks/pe_dependencies.h"

#include "tools/image/pe_image.h"
#include "tools/system/little_endian.h"
#include "tools/system/tool_error.h"

#include <cstdio>

namespace {

// Walks a PE image from its DOS header to the file header, the optional header and the section
// table, and then follows the directories to the names they list. All multi-byte fields come out
// of byte strings by offset, so no structure is laid over file data. The reader holds the stream,
// the image's range and the section ranges; the sections and the header size must be filled in
// before any address in memory (RVA) can be turned into a file offset. Damage throws from wherever
// it is met, so a caller gets a full result or none.
constexpr std::uint16_t pe32_magic = 0x10B;
constexpr std::uint16_t pe32_plus_magic = 0x20B;
constexpr std::uint16_t file_dll_flag = 0x2000;
constexpr std::uint32_t export_directory = 0;
constexpr std::uint32_t import_directory = 1;
constexpr std::uint32_t delay_import_directory = 13;
// More names or DLLs than any real image has; a table with more is taken as damaged.
constexpr std::uint32_t max_table_entries = 1 << 20;
// No DLL or export name comes near this.
constexpr std::size_t max_name_bytes = 4096;
// Keeps the usual name to one small read; it must stay below max_name_bytes for the second read to
// gain anything.
constexpr std::size_t name_bytes_first_read = 128;
// A delay descriptor whose attributes lack this bit holds addresses, not RVAs.
constexpr std::uint32_t delay_rva_based = 1;

[[noreturn]] void report_damage(const std::string& what) { throw tool_error("not a usable PE image: " + what); }

struct section_range {
    std::uint32_t virtual_address;
    std::uint32_t extent;  // bytes present in the file
    std::uint32_t raw_offset;
};

// Offsets given to it count from the image's start, not the stream's; start is added only when
// seeking. It borrows the stream, which must outlive it.
struct image_reader {
    std::istream& in;
    std::uint64_t start;
    std::uint64_t extent;
    std::uint32_t header_size = 0;
    std::vector<section_range> sections;

    std::string read(std::uint64_t offset, std::size_t count, const char* what) {
        // The order matters: once offset is known to be within extent, the subtraction cannot
        // wrap, whereas offset + count could. With extent 100, offset 90 and count 20, 20 exceeds
        // the 10 left and the read is refused.
        if (offset > extent || count > extent - offset) report_damage(std::string(what) + " lies outside the image");
        std::string bytes(count, '\0');
        // A read that hit the end leaves failure bits set, and seekg would then do nothing.
        in.clear();
        in.seekg(static_cast<std::streamoff>(start + offset));
        in.read(bytes.data(), static_cast<std::streamsize>(count));
        if (static_cast<std::size_t>(in.gcount()) != count) report_damage(std::string("cannot read ") + what);
        return bytes;
    }

    // The image offset of rva and how many bytes from there lie in the file.
    std::uint64_t offset_of(std::uint32_t rva, std::uint64_t& room, const char* what) {
        for (const section_range& section : sections) {
            // The first test keeps the subtraction from wrapping for an address below the section.
            // A section at 0x1000 with 0x200 bytes at file offset 0x400 maps 0x1010 to 0x410, with
            // 0x1F0 bytes of room.
            if (rva < section.virtual_address || rva - section.virtual_address >= section.extent) continue;
            std::uint32_t into = rva - section.virtual_address;
            room = section.extent - into;
            return static_cast<std::uint64_t>(section.raw_offset) + into;
        }
        // The headers are mapped at the image's base as they lie in the file, so there the address
        // is the offset.
        if (rva < header_size) {
            room = header_size - rva;
            return rva;
        }
        report_damage(std::string(what) + " lies in no section of the image");
    }

    std::string read_rva(std::uint32_t rva, std::size_t count, const char* what) {
        std::uint64_t room = 0;
        std::uint64_t offset = offset_of(rva, room, what);
        // Sections that adjoin in memory need not adjoin in the file, so a read must not run from
        // one into the next.
        if (count > room) report_damage(std::string(what) + " runs past its section");
        return read(offset, count, what);
    }

    std::string read_name(std::uint32_t rva, const char* what) {
        std::uint64_t room = 0;
        std::uint64_t offset = offset_of(rva, room, what);
        // A section may claim more bytes than the image has. Without this cap a short name near
        // the end would fail, because read demands its full count. An offset past the extent is
        // left for read to refuse.
        if (offset < extent && room > extent - offset) room = extent - offset;
        // Most names end within the first read; the longest are read a second time.
        for (std::size_t limit : {name_bytes_first_read, max_name_bytes}) {
            std::size_t count = room < limit ? static_cast<std::size_t>(room) : limit;
            std::string bytes = read(offset, count, what);
            std::size_t end = bytes.find('\0');
            if (end != std::string::npos) return bytes.substr(0, end);
            // The section's last byte has been seen, so a longer read would find nothing new.
            if (count == room) break;
        }
        report_damage(std::string(what) + " has no end");
    }
};

std::uint64_t le64(const std::string& bytes, std::size_t offset) {
    return read_le(bytes, offset, 4) | static_cast<std::uint64_t>(read_le(bytes, offset + 4, 4)) << 32;
}

// Reads the table of names, so an export that has only an ordinal does not appear in the result.
void read_exports(image_reader& image, std::uint32_t rva, pe_dependencies& result) {
    std::string directory = image.read_rva(rva, 40, "the export directory");
    std::uint32_t count = read_le(directory, 24, 4);
    std::uint32_t names = read_le(directory, 32, 4);
    // Checked before the table is read, which bounds its buffer to 4 MiB.
    if (count > max_table_entries) report_damage("the export directory lists too many names");
    if (count == 0) return;
    std::string table = image.read_rva(names, 4 * static_cast<std::size_t>(count), "the export name table");
    for (std::uint32_t i = 0; i < count; ++i)
        result.exports.push_back(image.read_name(read_le(table, 4 * i, 4), "an export name"));
}

// Descriptors of width bytes, the name's RVA at name_at, until one whose name is 0.
void read_import_names(image_reader& image, std::uint32_t rva, std::size_t width, std::size_t name_at, bool delay,
                       std::uint64_t image_base, pe_dependencies& result) {
    // Normal descriptors are 20 bytes with the name at 12, delay descriptors 32 bytes with the
    // name at 4. They are read one at a time because the table's length is known only from its
    // closing entry.
    for (std::uint32_t i = 0;; ++i) {
        if (i == max_table_entries) report_damage("the import table has no end");
        std::string descriptor = image.read_rva(rva + i * static_cast<std::uint32_t>(width), width,
                                                delay ? "the delay-import table" : "the import table");
        std::uint64_t name = read_le(descriptor, name_at, 4);
        if (name == 0) break;
        // With an image base of 0x400000, a name stored as address 0x403000 becomes RVA 0x3000.
        if (delay && (read_le(descriptor, 0, 4) & delay_rva_based) == 0) name -= image_base;
        result.imports.push_back({image.read_name(static_cast<std::uint32_t>(name), "an imported DLL's name"), delay});
    }
}

}  // namespace

// Does not throw: a range too short or unreadable is simply no image. It moves the stream and may
// leave it failed, which the next read clears.
bool looks_like_pe_image(std::istream& in, std::uint64_t start, std::uint64_t extent) {
    if (extent < 2) return false;
    char magic[2] = {};
    in.clear();
    in.seekg(static_cast<std::streamoff>(start));
    in.read(magic, 2);
    return in.gcount() == 2 && magic[0] == 'M' && magic[1] == 'Z';
}

pe_dependencies read_pe_dependencies(std::istream& in, std::uint64_t start, std::uint64_t extent) {
    image_reader image{in, start, extent, 0, {}};
    if (!looks_like_pe_image(in, start, extent)) report_damage("no MZ signature");
    std::string dos = image.read(0, 64, "the DOS header");
    std::uint64_t pe_offset = read_le(dos, 0x3C, 4);
    // Four bytes of signature and the 20-byte file header, so the field offsets below are 4 higher
    // than within the header itself.
    std::string file_header = image.read(pe_offset, 24, "the file header");
    if (file_header.compare(0, 4, std::string("PE\0\0", 4)) != 0) report_damage("no PE signature");
    pe_dependencies result;
    result.machine = static_cast<std::uint16_t>(read_le(file_header, 4, 2));
    result.dll = (read_le(file_header, 22, 2) & file_dll_flag) != 0;
    std::size_t section_count = read_le(file_header, 6, 2);
    std::size_t optional_size = read_le(file_header, 20, 2);
    std::string optional = image.read(pe_offset + 24, optional_size, "the optional header");
    if (optional_size < 2) report_damage("no optional header");
    std::uint32_t magic = read_le(optional, 0, 2);
    if (magic != pe32_magic && magic != pe32_plus_magic) report_damage("an unknown optional header");
    result.pe32_plus = magic == pe32_plus_magic;
    // PE32+ has wider fields before the directories, which moves them from 96 to 112; the
    // directory count lies in the 4 bytes just before them.
    std::size_t directories_at = result.pe32_plus ? 112 : 96;
    if (optional_size < directories_at) report_damage("the optional header is too short");
    std::uint64_t image_base = result.pe32_plus ? le64(optional, 24) : read_le(optional, 28, 4);
    image.header_size = read_le(optional, 60, 4);
    std::uint32_t directory_count = read_le(optional, directories_at - 4, 4);

    // The section table follows the optional header at its declared size, not at the size its kind
    // suggests.
    std::string table = image.read(pe_offset + 24 + optional_size, 40 * section_count, "the section table");
    for (std::size_t i = 0; i < section_count; ++i) {
        // The smaller of the two sizes counts, except that a virtual size of 0 means the raw size:
        // virtual 0x1234 with raw 0x1400 gives 0x1234, virtual 0x3000 with raw 0x200 gives 0x200.
        std::uint32_t virtual_size = read_le(table, 40 * i + 8, 4);
        std::uint32_t raw_size = read_le(table, 40 * i + 16, 4);
        // Bytes past the raw data are zero in memory but absent from the file.
        std::uint32_t present = virtual_size != 0 && virtual_size < raw_size ? virtual_size : raw_size;
        image.sections.push_back({read_le(table, 40 * i + 12, 4), present, read_le(table, 40 * i + 20, 4)});
    }

    // Gives 0 for a directory that is not counted, does not fit the header or has size 0, and the
    // caller then skips it. In PE32+ index 13 lies at 112 + 104 = 216, so the header must have at
    // least 224 bytes.
    auto directory = [&](std::uint32_t index) -> std::uint32_t {
        std::size_t at = directories_at + 8 * static_cast<std::size_t>(index);
        if (index >= directory_count || optional_size < at + 8) return 0;
        return read_le(optional, at + 4, 4) == 0 ? 0 : read_le(optional, at, 4);
    };
    if (std::uint32_t rva = directory(export_directory)) read_exports(image, rva, result);
    // Normal imports must be read before the delay-loaded ones, since the header promises that
    // order in the result.
    if (std::uint32_t rva = directory(import_directory)) read_import_names(image, rva, 20, 12, false, 0, result);
    if (std::uint32_t rva = directory(delay_import_directory))
        read_import_names(image, rva, 32, 4, true, image_base, result);
    return result;
}

std::string machine_name(std::uint16_t machine) {
    if (machine == machine_amd64) return "x86-64";
    if (machine == machine_i386) return "32-bit x86";
    if (machine == machine_arm64) return "ARM64";
    // Four hex digits hold any 16-bit number, so the text is 14 characters and fits: 0x200 gives
    // "machine 0x0200".
    char text[32];
    std::snprintf(text, sizeof text, "machine 0x%04X", static_cast<unsigned>(machine));
    return text;
}
