// Reading and finishing the PE images that zabrik-onefile links: the
// section table, the resource tree with the file offset of every resource
// data entry, and the last touches of a build (code page 1252 in each
// entry, no time stamps, the image checksum).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <vector>

struct pe_section {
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

// Gives every resource data entry code page 1252, clears the time stamps of
// the file header and the resource directories, and writes the checksum
// anew. Throws tool_error when image is not a PE image or a resource is not
// under language 0.
void finish_launcher_image(std::iostream& image);
