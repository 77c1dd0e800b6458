// PE headers and the resource tree, read with every offset checked against the file.
#include "tools/image/pe_image.h"

#include "tools/system/little_endian.h"
#include "tools/system/tool_error.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <string>

namespace {

// Collects the header fields, sections and resource leaves of a PE image in one flat
// pe_image_layout, with the file offsets of fields beside their values, and computes the image
// checksum. read_pe_image goes from the DOS header to the section table, then maps the resource
// address with file_offset_of and lets tree_reader walk the tree. The sections must therefore be
// filled in before the tree is read. Header and tree reads pass through read_at, which throws
// tool_error for a range outside the file.
constexpr std::uint16_t pe32_magic = 0x10B;
constexpr std::uint16_t pe32_plus_magic = 0x20B;
constexpr std::uint32_t resource_directory_index = 2;
constexpr std::uint32_t certificate_directory_index = 4;
constexpr std::uint32_t subdirectory_flag = 0x80000000;
// A resource tree has exactly these levels: type, name, language.
constexpr int resource_levels = 3;
// More leaves than any real image has; a tree with more is taken as damaged.
constexpr std::size_t max_resources = 1 << 16;

[[noreturn]] void report_damage(const std::string& what) { throw tool_error("not a usable PE image: " + what); }

std::string read_at(std::istream& in, std::uint64_t file_size, std::uint64_t offset, std::size_t count,
                    const char* what) {
    // Subtracting after the first test avoids a sum that could wrap.
    if (offset > file_size || count > file_size - offset) report_damage(std::string(what) + " lies outside the file");
    std::string bytes(count, '\0');
    // An earlier read may have left the stream in a failed state, in which seekg and read would do
    // nothing.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    if (static_cast<std::size_t>(in.gcount()) != count) report_damage(std::string("cannot read ") + what);
    return bytes;
}

// Walks the tree depth first and appends its findings to layout. It holds references, so the
// stream and the layout must outlive it. Offsets inside the tree count from its root, not from the
// directory that names them.
struct tree_reader {
    std::istream& in;
    pe_image_layout& layout;
    std::uint64_t base;    // file offset of the resource tree's root
    std::uint32_t extent;  // bytes of the resource data directory

    std::string read_tree(std::uint32_t offset, std::size_t count, const char* what) {
        if (offset > extent || count > extent - offset) report_damage(std::string(what) + " lies outside the resource section");
        return read_at(in, layout.file_size, base + offset, count, what);
    }

    // path is a copy that carries the type and name found so far, so sibling entries do not affect
    // one another. The level check below stops the descent at the third level, even when a
    // directory points back to itself.
    void read_directory(std::uint32_t offset, int level, resource_leaf path) {
        std::string header = read_tree(offset, 16, "a resource directory");
        layout.resource_directory_offsets.push_back(base + offset);
        layout.resource_directory_time_stamps.push_back(read_le(header, 4, 4));
        // Entries with string names and entries with ids have separate counts but form one array.
        std::size_t count = read_le(header, 12, 2) + read_le(header, 14, 2);
        // The header read has shown that offset + 16 is within extent, so this sum cannot wrap.
        std::string entries = read_tree(offset + 16, 8 * count, "a resource directory");
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t name = read_le(entries, 8 * i, 4);
            std::uint32_t target = read_le(entries, 8 * i + 4, 4);
            resource_leaf leaf = path;
            std::uint32_t id = name & 0xFFFF;
            // For a string name the low 16 bits are part of a string offset, not an id. The flag
            // makes find_resource pass over such a leaf.
            if ((name & subdirectory_flag) && level < 2) leaf.named = true;
            if (level == 0) leaf.type = id;
            else if (level == 1) leaf.name = id;
            else leaf.language = id;
            bool is_directory = (target & subdirectory_flag) != 0;
            // Levels 0 and 1 must lead to a directory and level 2 to a data entry.
            if (is_directory != (level + 1 < resource_levels)) report_damage("the resource tree does not have three levels");
            if (is_directory) {
                read_directory(target & ~subdirectory_flag, level + 1, leaf);
                continue;
            }
            std::string data_entry = read_tree(target, 16, "a resource data entry");
            // entry_offset is a position in the file, while data_rva is an address in the loaded
            // image that file_offset_of has to map.
            leaf.entry_offset = base + target;
            leaf.data_rva = read_le(data_entry, 0, 4);
            leaf.size = read_le(data_entry, 4, 4);
            leaf.code_page = read_le(data_entry, 8, 4);
            layout.resources.push_back(leaf);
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

    // 64 bytes just reach the end of the PE offset field, at 0x3C to 0x3F.
    std::string dos = read_at(in, layout.file_size, 0, 64, "the DOS header");
    if (dos[0] != 'M' || dos[1] != 'Z') report_damage("no MZ signature");
    std::uint64_t pe_offset = read_le(dos, 0x3C, 4);
    // The 4-byte signature and the 20-byte file header; the optional header begins right after
    // them.
    std::string file_header = read_at(in, layout.file_size, pe_offset, 24, "the file header");
    // The length is given because the literal would otherwise end at its first zero byte.
    if (file_header.compare(0, 4, std::string("PE\0\0", 4)) != 0) report_damage("no PE signature");
    std::size_t section_count = read_le(file_header, 6, 2);
    layout.section_count_offset = pe_offset + 6;
    std::size_t optional_size = read_le(file_header, 20, 2);
    layout.time_stamp_offset = pe_offset + 8;
    layout.time_stamp = read_le(file_header, 8, 4);

    std::uint64_t optional_offset = pe_offset + 24;
    std::string optional = read_at(in, layout.file_size, optional_offset, optional_size, "the optional header");
    if (optional_size < 2) report_damage("no optional header");
    std::uint32_t magic = read_le(optional, 0, 2);
    // The directories start 16 bytes later in PE32+, where four stack and heap sizes are 8 bytes
    // wide instead of 4. The fields read below at fixed offsets up to 64 sit at the same place in
    // both formats.
    std::size_t directories_at = magic == pe32_plus_magic ? 112 : magic == pe32_magic ? 96 : 0;
    if (directories_at == 0) report_damage("an unknown optional header");
    if (optional_size < directories_at) report_damage("the optional header is too short");
    layout.pe32_plus = magic == pe32_plus_magic;
    layout.checksum_offset = optional_offset + 64;
    layout.checksum = read_le(optional, 64, 4);
    layout.section_alignment = read_le(optional, 32, 4);
    layout.file_alignment = read_le(optional, 36, 4);
    layout.size_of_image_offset = optional_offset + 56;
    layout.size_of_headers = read_le(optional, 60, 4);
    layout.initialized_data_offset = optional_offset + 8;
    layout.initialized_data = read_le(optional, 8, 4);
    layout.directories_offset = optional_offset + directories_at;
    // The count is the last field before the directories, at 108 in PE32+ and 92 in PE32.
    std::uint32_t directory_count = read_le(optional, directories_at - 4, 4);
    // Cuts the stated count to the entries that fit, so later reads stay inside optional: a PE32+
    // header of 240 bytes has room for (240 - 112) / 8 = 16.
    layout.directory_count =
        std::min<std::uint32_t>(directory_count, static_cast<std::uint32_t>((optional_size - directories_at) / 8));

    // The table follows the optional header's stated size, whatever number of directories was
    // counted.
    layout.section_table_offset = optional_offset + optional_size;
    std::string table = read_at(in, layout.file_size, layout.section_table_offset, 40 * section_count,
                                "the section table");
    for (std::size_t i = 0; i < section_count; ++i) {
        std::string name = table.substr(40 * i, 8);
        // A name of 8 characters has no zero; find then returns npos and min keeps all 8.
        name.resize(std::min(name.size(), name.find('\0')));
        // Filled by position: address, virtual size, raw offset, raw size. The file stores each
        // pair the other way round, so the offsets here are not ascending.
        layout.sections.push_back({name, read_le(table, 40 * i + 12, 4), read_le(table, 40 * i + 8, 4),
                                   read_le(table, 40 * i + 20, 4), read_le(table, 40 * i + 16, 4)});
    }
    if (layout.directory_count > certificate_directory_index)
        layout.certificate_table_size = read_le(optional, directories_at + 8 * certificate_directory_index + 4, 4);

    // An image without a resource directory is valid and returns with an empty resource list.
    if (layout.directory_count <= resource_directory_index) return layout;
    std::size_t resource_at = directories_at + 8 * resource_directory_index;
    std::uint32_t resource_rva = read_le(optional, resource_at, 4);
    std::uint32_t resource_size = read_le(optional, resource_at + 4, 4);
    layout.resource_table_size = resource_size;
    if (resource_rva == 0 || resource_size == 0) return layout;
    std::optional<std::uint64_t> base = file_offset_of(layout, resource_rva, resource_size);
    if (!base) report_damage("the resource section lies outside the file");
    tree_reader reader{in, layout, *base, resource_size};
    reader.read_directory(0, 0, {});
    return layout;
}

// Maps an address range to the file through the first section whose raw data holds it all. With a
// section at 0x3000, raw offset 0x1400 and raw size 0x200, address 0x3010 and size 0x20 give
// 0x1410. The raw size is the limit because memory beyond it has no bytes in the file. The sums
// are made in 64 bits and cannot wrap.
std::optional<std::uint64_t> file_offset_of(const pe_image_layout& layout, std::uint32_t rva, std::uint32_t size) {
    for (const pe_section& section : layout.sections) {
        if (rva < section.virtual_address) continue;
        std::uint64_t into = rva - section.virtual_address;
        if (into + size > section.raw_size) continue;
        std::uint64_t offset = section.raw_offset + into;
        if (offset + size > layout.file_size) return std::nullopt;
        return offset;
    }
    return std::nullopt;
}

// Returns the first match in tree order, whatever its language, or null. The pointer goes into
// layout.resources and is good only while that list is unchanged.
const resource_leaf* find_resource(const pe_image_layout& layout, std::uint32_t type, std::uint32_t name) {
    for (const resource_leaf& leaf : layout.resources)
        if (!leaf.named && leaf.type == type && leaf.name == name) return &leaf;
    return nullptr;
}

std::uint32_t compute_pe_checksum(std::istream& in, std::uint64_t file_size, std::uint64_t checksum_offset) {
    constexpr std::size_t chunk_size = 1 << 20;
    std::string chunk(chunk_size, '\0');
    pe_checksum checksum;
    in.clear();
    in.seekg(0);
    for (std::uint64_t offset = 0; offset < file_size;) {
        std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, file_size - offset));
        in.read(chunk.data(), static_cast<std::streamsize>(count));
        if (static_cast<std::size_t>(in.gcount()) != count) report_damage("cannot read the image for its checksum");
        // The checksum field counts as zero in its own sum. Testing byte by byte also covers a
        // field split between two chunks.
        for (std::uint64_t at = checksum_offset; at < checksum_offset + 4; ++at)
            if (at >= offset && at < offset + count) chunk[at - offset] = 0;
        checksum.add(chunk.data(), count, offset);
        offset += count;
    }
    return checksum.finish(file_size);
}

// Only the parity of offset matters, so chunks may have odd lengths: the last byte of one counts
// as a low half, and the next chunk, starting at an odd offset, supplies the high half.
void pe_checksum::add(const char* bytes, std::size_t count, std::uint64_t offset) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t i = 0;
    // A byte at an odd offset is the high half of its word.
    if (count > 0 && offset % 2 != 0) sum_ += static_cast<std::uint32_t>(data[i++]) << 8;
    // A 32-bit word is two 16-bit words, and 2^16 is 1 modulo 2^16 - 1, the
    // modulus of the end-around carry, so summing 32-bit words (read as the
    // little-endian values they are on the hosts of this tool) and folding
    // once at the end gives the same checksum; the 64-bit sum has room for
    // far more than the 4 GiB an image can hold.
    std::uint64_t sum = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t words;
        // Copied because data + i need not be aligned for a 64-bit read.
        std::memcpy(&words, data + i, 8);
        sum += (words & 0xFFFFFFFF) + (words >> 32);
    }
    for (; i + 1 < count; i += 2) sum += data[i] | static_cast<std::uint32_t>(data[i + 1]) << 8;
    if (i < count) sum += data[i];
    sum_ += sum;
}

// Folds a copy, leaving the running sum as it was. A sum of 0x1FFFF folds to 0x10000 and then to
// 1; the file size is added after the folding and is not folded itself, so 0x400 bytes give 0x401.
std::uint32_t pe_checksum::finish(std::uint64_t file_size) const {
    std::uint64_t sum = sum_;
    while (sum >> 16 != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint32_t>(sum + file_size);
}
