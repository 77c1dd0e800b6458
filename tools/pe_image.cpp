// PE headers and the resource tree, read with every offset checked against the file.
#include "tools/pe_image.h"

#include "tools/executable_resources.h"
#include "tools/tool_error.h"

#include <algorithm>
#include <istream>
#include <string>

namespace {

constexpr std::uint16_t pe32_magic = 0x10B;
constexpr std::uint16_t pe32_plus_magic = 0x20B;
constexpr std::uint32_t resource_directory_index = 2;
// The same high bit serves both fields of a directory entry: in the name it marks a string, in the
// target a subdirectory.
constexpr std::uint32_t subdirectory_flag = 0x80000000;
// A resource tree has exactly these levels: type, name, language.
constexpr int resource_levels = 3;
// More leaves than any real image has; a tree with more is taken as damaged.
constexpr std::size_t max_resources = 1 << 16;

[[noreturn]] void report_damage(const std::string& what) { throw tool_error("not a usable PE image: " + what); }

std::string read_at(std::istream& in, std::uint64_t file_size, std::uint64_t offset, std::size_t count,
                    const char* what) {
    // Subtracting after the first test avoids a sum that could wrap: in a file of 100 bytes,
    // offset 90 and count 20 fail because 20 exceeds 10. Testing before the string is made also
    // keeps a damaged count from asking for more memory than the file's size.
    if (offset > file_size || count > file_size - offset) report_damage(std::string(what) + " lies outside the file");
    std::string bytes(count, '\0');
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    if (static_cast<std::size_t>(in.gcount()) != count) report_damage(std::string("cannot read ") + what);
    return bytes;
}

// Builds the value from its highest byte down, so 0B 02 gives 0x02 and then 0x020B. The caller
// must have checked that the bytes are there, and count may be at most 4. The cast keeps a
// negative char from spreading its sign bits.
std::uint32_t le(const std::string& bytes, std::size_t offset, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = count; i > 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[offset + i - 1]);
    return value;
}

void write_u32(std::ostream& out, std::uint64_t offset, std::uint32_t value) {
    char bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(bytes, 4);
}

// Walks the tree depth first and appends what it finds to layout. Offsets inside the tree count
// from base, while those stored in layout are file offsets.
struct tree_reader {
    std::istream& in;
    pe_image_layout& layout;
    std::uint64_t base;    // file offset of the resource tree's root
    std::uint32_t extent;  // bytes of the resource data directory

    std::string read_tree(std::uint32_t offset, std::size_t count, const char* what) {
        if (offset > extent || count > extent - offset) report_damage(std::string(what) + " lies outside the resource section");
        return read_at(in, layout.file_size, base + offset, count, what);
    }

    // path is a copy holding the identifiers of the levels above; each entry adds its own level
    // before it is passed down or stored.
    void read_directory(std::uint32_t offset, int level, resource_leaf path) {
        std::string header = read_tree(offset, 16, "a resource directory");
        layout.resource_directory_offsets.push_back(base + offset);
        layout.resource_directory_time_stamps.push_back(le(header, 4, 4));
        // Entries with string names and entries with numbers are counted separately but lie in one
        // run, 8 bytes each.
        std::size_t count = le(header, 12, 2) + le(header, 14, 2);
        std::string entries = read_tree(offset + 16, 8 * count, "a resource directory");
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t name = le(entries, 8 * i, 4);
            std::uint32_t target = le(entries, 8 * i + 4, 4);
            resource_leaf leaf = path;
            // For a string name these bits are part of an offset, not an identifier, which is why
            // named has to be tested before type or name is compared.
            std::uint32_t id = name & 0xFFFF;
            if ((name & subdirectory_flag) && level < 2) leaf.named = true;
            if (level == 0) leaf.type = id;
            else if (level == 1) leaf.name = id;
            else leaf.language = id;
            bool is_directory = (target & subdirectory_flag) != 0;
            // Levels 0 and 1 must lead to directories and level 2 to data. This also ends the
            // recursion when a damaged target points back to a directory above it.
            if (is_directory != (level + 1 < resource_levels)) report_damage("the resource tree does not have three levels");
            if (is_directory) {
                read_directory(target & ~subdirectory_flag, level + 1, leaf);
                continue;
            }
            std::string data_entry = read_tree(target, 16, "a resource data entry");
            leaf.entry_offset = base + target;
            leaf.data_rva = le(data_entry, 0, 4);
            leaf.size = le(data_entry, 4, 4);
            leaf.code_page = le(data_entry, 8, 4);
            layout.resources.push_back(leaf);
            // Several entries may point to one directory, so the number of leaves is not bounded
            // by the tree's bytes; leaf 65537 is refused.
            if (layout.resources.size() > max_resources) report_damage("the resource tree has too many entries");
        }
    }
};

}  // namespace

pe_image_layout read_pe_image(std::istream& in) {
    pe_image_layout layout;
    in.clear();
    in.seekg(0, std::ios::end);
    std::streamoff end = in.tellg();
    if (end < 0) report_damage("cannot find the size of the file");
    layout.file_size = static_cast<std::uint64_t>(end);

    std::string dos = read_at(in, layout.file_size, 0, 64, "the DOS header");
    if (dos[0] != 'M' || dos[1] != 'Z') report_damage("no MZ signature");
    std::uint64_t pe_offset = le(dos, 0x3C, 4);
    // The 4 signature bytes and the 20-byte file header are read together, so the field offsets
    // below count from the signature.
    std::string file_header = read_at(in, layout.file_size, pe_offset, 24, "the file header");
    if (file_header.compare(0, 4, std::string("PE\0\0", 4)) != 0) report_damage("no PE signature");
    std::size_t section_count = le(file_header, 6, 2);
    std::size_t optional_size = le(file_header, 20, 2);
    layout.time_stamp_offset = pe_offset + 8;
    layout.time_stamp = le(file_header, 8, 4);

    std::uint64_t optional_offset = pe_offset + 24;
    std::string optional = read_at(in, layout.file_size, optional_offset, optional_size, "the optional header");
    if (optional_size < 2) report_damage("no optional header");
    std::uint32_t magic = le(optional, 0, 2);
    // The wider fields of PE32+ push the data directories from byte 96 to 112. Zero stands for an
    // unknown magic.
    std::size_t directories_at = magic == pe32_plus_magic ? 112 : magic == pe32_magic ? 96 : 0;
    if (directories_at == 0) report_damage("an unknown optional header");
    if (optional_size < directories_at) report_damage("the optional header is too short");
    // CheckSum lies at byte 64 in both forms, and the length test above guarantees that it was
    // read.
    layout.checksum_offset = optional_offset + 64;
    layout.checksum = le(optional, 64, 4);
    // The number of directories is the field just before them, at byte 92 or 108.
    std::uint32_t directory_count = le(optional, directories_at - 4, 4);

    std::string table = read_at(in, layout.file_size, optional_offset + optional_size, 40 * section_count,
                                "the section table");
    // The header stores virtual size before address and raw size before offset; the reads are
    // swapped to follow the member order of pe_section.
    for (std::size_t i = 0; i < section_count; ++i)
        layout.sections.push_back({le(table, 40 * i + 12, 4), le(table, 40 * i + 8, 4), le(table, 40 * i + 20, 4),
                                   le(table, 40 * i + 16, 4)});

    std::size_t resource_at = directories_at + 8 * resource_directory_index;
    // An image without resources is valid and returns with an empty list. In PE32+ the resource
    // slot covers bytes 128 to 135, so the optional header must have at least 136.
    if (directory_count <= resource_directory_index || optional_size < resource_at + 8) return layout;
    std::uint32_t resource_rva = le(optional, resource_at, 4);
    std::uint32_t resource_size = le(optional, resource_at + 4, 4);
    if (resource_rva == 0 || resource_size == 0) return layout;
    // The mapping searches layout.sections, so the section table has to be read first.
    std::optional<std::uint64_t> base = file_offset_of(layout, resource_rva, resource_size);
    if (!base) report_damage("the resource section lies outside the file");
    tree_reader reader{in, layout, *base, resource_size};
    reader.read_directory(0, 0, {});
    return layout;
}

std::optional<std::uint64_t> file_offset_of(const pe_image_layout& layout, std::uint32_t rva, std::uint32_t size) {
    for (const pe_section& section : layout.sections) {
        if (rva < section.virtual_address) continue;
        std::uint64_t into = rva - section.virtual_address;
        // Only bytes present in the file count. With address 0x2000, raw offset 0x600 and raw size
        // 0x400, rva 0x2100 and size 0x80 give 0x700, but size 0x400 would end at 0x500 and does
        // not fit. The 64-bit sum cannot wrap.
        if (into + size > section.raw_size) continue;
        std::uint64_t offset = section.raw_offset + into;
        if (offset + size > layout.file_size) return std::nullopt;
        return offset;
    }
    return std::nullopt;
}

// The pointer leads into layout.resources, so it is valid only while that layout lives and its
// list is unchanged.
const resource_leaf* find_resource(const pe_image_layout& layout, std::uint32_t type, std::uint32_t name) {
    for (const resource_leaf& leaf : layout.resources)
        if (!leaf.named && leaf.type == type && leaf.name == name) return &leaf;
    return nullptr;
}

std::uint32_t compute_pe_checksum(std::istream& in, std::uint64_t file_size, std::uint64_t checksum_offset) {
    constexpr std::size_t chunk_size = 1 << 20;  // even, so words never straddle two chunks
    std::string chunk(chunk_size, '\0');
    std::uint64_t sum = 0;
    in.clear();
    in.seekg(0);
    for (std::uint64_t offset = 0; offset < file_size;) {
        std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, file_size - offset));
        in.read(chunk.data(), static_cast<std::streamsize>(count));
        if (static_cast<std::size_t>(in.gcount()) != count) report_damage("cannot read the image for its checksum");
        // Testing each of the four bytes handles a checksum field that is split between two
        // chunks.
        for (std::uint64_t at = checksum_offset; at < checksum_offset + 4; ++at)
            if (at >= offset && at < offset + count) chunk[at - offset] = 0;
        // Advanced before the padding below can raise count, so offset stays a true file position.
        offset += count;
        // An odd last byte is the low half of a word whose high half is zero.
        if (count % 2 != 0) chunk[count++] = 0;
        for (std::size_t i = 0; i < count; i += 2) {
            sum += static_cast<std::uint8_t>(chunk[i]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(chunk[i + 1])) << 8;
            // Folding the carry back in after each word keeps the sum small: 0x1FFFF becomes
            // 0xFFFF + 1 = 0x10000.
            sum = (sum & 0xFFFF) + (sum >> 16);
        }
    }
    // The last step can leave a carry, as in that example, and this fold turns 0x10000 into 1.
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint32_t>(sum + file_size);
}

void finish_launcher_image(std::iostream& image) {
    pe_image_layout layout = read_pe_image(image);
    // All leaves are checked before the first write, so an image refused for its language is left
    // unchanged.
    for (const resource_leaf& leaf : layout.resources)
        if (leaf.language != 0)
            throw tool_error("the linked image holds resource type " + std::to_string(leaf.type) + " id " +
                             std::to_string(leaf.name) + " under language " + std::to_string(leaf.language) +
                             " instead of 0");
    image.clear();
    // The code page is the third 4-byte field of a data entry, hence 8 bytes in.
    for (const resource_leaf& leaf : layout.resources) write_u32(image, leaf.entry_offset + 8, resource_code_page);
    for (std::uint64_t directory : layout.resource_directory_offsets) write_u32(image, directory + 4, 0);
    write_u32(image, layout.time_stamp_offset, 0);
    image.flush();
    // Comes last because the checksum covers the code pages and time stamps written above. Those
    // writes replace bytes in place, so the file size read at the start still holds.
    write_u32(image, layout.checksum_offset, compute_pe_checksum(image, layout.file_size, layout.checksum_offset));
    image.flush();
    if (!image) throw tool_error("cannot write the linked image");
}
