// Reading PE images: the header fields that zabrik-onefile build changes
// when it adds a section to a launcher, the section table, the resource
// tree with the file offset of every resource data entry, and the image
// checksum.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

struct pe_section {
    std::string name;  // up to 8 bytes, without the zero fill
    std::uint32_t virtual_address = 0;
    std::uint32_t virtual_size = 0;
    std::uint32_t raw_offset = 0;
    std::uint32_t raw_size = 0;
};

// One resource: the three levels of the tree (type, name, language) and its data entry.
struct resource_leaf {
    std::uint32_t type = 0;      // numeric identifiers; see named
    std::uint32_t name = 0;
    std::uint32_t language = 0;
    bool named = false;          // the type or name is a string, not a number
    std::uint64_t entry_offset = 0;  // file offset of the IMAGE_RESOURCE_DATA_ENTRY
    std::uint32_t data_rva = 0;
    std::uint32_t size = 0;
    std::uint32_t code_page = 0;
};

struct pe_image_layout {
    std::uint64_t file_size = 0;
    std::uint64_t time_stamp_offset = 0;  // of the file header's TimeDateStamp
    std::uint32_t time_stamp = 0;
    std::uint64_t checksum_offset = 0;    // of the optional header's CheckSum
    std::uint32_t checksum = 0;
    std::uint64_t section_count_offset = 0;  // of the file header's NumberOfSections
    std::uint64_t section_table_offset = 0;
    bool pe32_plus = false;
    std::uint32_t section_alignment = 0;
    std::uint32_t file_alignment = 0;
    std::uint32_t size_of_headers = 0;
    std::uint64_t size_of_image_offset = 0;
    std::uint64_t initialized_data_offset = 0;  // of SizeOfInitializedData
    std::uint32_t initialized_data = 0;
    std::uint64_t directories_offset = 0;  // of the data directory array
    std::uint32_t directory_count = 0;
    std::uint32_t resource_table_size = 0;     // data directory 2
    std::uint32_t certificate_table_size = 0;  // data directory 4
    std::vector<pe_section> sections;
    std::vector<std::uint64_t> resource_directory_offsets;  // file offsets of every IMAGE_RESOURCE_DIRECTORY
    std::vector<std::uint32_t> resource_directory_time_stamps;
    std::vector<resource_leaf> resources;  // in the tree's order
};

// The layout of the PE32 or PE32+ image in in. Throws tool_error when in is
// not such an image or its headers or resource tree lie outside the file.
pe_image_layout read_pe_image(std::istream& in);

// The file offset of size bytes at rva, when a section holds them in the file.
std::optional<std::uint64_t> file_offset_of(const pe_image_layout& layout, std::uint32_t rva, std::uint32_t size);

// The first resource (any language) of numeric type and name; null when there is none.
const resource_leaf* find_resource(const pe_image_layout& layout, std::uint32_t type, std::uint32_t name);

// The image checksum of the file_size bytes of in, the 4 bytes at
// checksum_offset counted as zero: 16-bit words summed with end-around
// carry, plus the file's length.
std::uint32_t compute_pe_checksum(std::istream& in, std::uint64_t file_size, std::uint64_t checksum_offset);

// The image checksum gathered piece by piece, in any order: the sum with
// end-around carry does not depend on it, only on where each byte lies.
class pe_checksum {
public:
    // Adds count bytes that lie in the file at offset.
    void add(const char* bytes, std::size_t count, std::uint64_t offset);
    // The checksum of a file of file_size bytes whose bytes were all added.
    std::uint32_t finish(std::uint64_t file_size) const;

private:
    std::uint64_t sum_ = 0;  // of 16-bit words, folded only at the end
};
