// The resources of a launcher executable beside its payload: the version
// block, the icon group, the application manifest, and the resource section
// that carries them all with the payload, each under language 0.
#pragma once

#include "payload/payload_format.h"
#include "tools/image/icon_file.h"

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// Resource types and identifiers of the executable.
constexpr std::uint16_t rt_icon = 3;
constexpr std::uint16_t rt_rcdata = 10;
constexpr std::uint16_t rt_group_icon = 14;
constexpr std::uint16_t rt_version = 16;
constexpr std::uint16_t rt_manifest = 24;
constexpr std::uint16_t icon_resource_id = 1;  // the icon group and its first image
constexpr std::uint16_t version_resource_id = 1;
constexpr std::uint16_t manifest_resource_id = 1;

// The code page that each resource data entry names.
constexpr std::uint32_t resource_code_page = 1252;

using version_number = std::array<std::uint16_t, 4>;

// The language of the version block's string table and translation when the
// build names none: Chinese (Simplified, PRC).
constexpr std::uint16_t default_version_language = 0x0804;

struct version_texts {
    version_number version{};
    std::u16string company;
    std::u16string product;
    std::u16string copyright;
    std::uint16_t language = default_version_language;
};

// "A.B.C.D" in decimal, the form of the version strings.
std::u16string version_string(const version_number& version);

// The VS_VERSION_INFO block: fixed file and product version from texts.version,
// flags mask 0x3F, OS VOS__WINDOWS32, type VFT_APP; one string table for
// texts.language / 0x04B0 with CompanyName, ProductName, FileDescription,
// LegalCopyright, ProductVersion, FileVersion, OriginalFilename and
// InternalName in this order; a translation entry with the same pair.
// Throws tool_error when the texts are too long for the block's 16-bit lengths.
std::string encode_version_block(const version_texts& texts);

// The RT_GROUP_ICON data: one entry for each of images, in their order, the
// first standing for RT_ICON icon_resource_id, the next for the id after it,
// and so on. At most 65535 images (an icon file's count holds no more).
std::string encode_icon_group(const std::vector<icon_image>& images);

// The one-line UTF-8 manifest: assembly identity assembly_name (escaped
// for XML here), Windows Vista to 10, long paths, common controls 6 and
// execution as the invoking user.
std::string application_manifest(const std::string& assembly_name);

// One resource of the section: its data, or only the size of data that the
// caller writes between the section's head and tail (at most one such resource).
struct section_resource {
    std::uint16_t type = 0;
    std::uint16_t id = 0;
    std::string data;
    bool streamed = false;
    std::uint32_t streamed_size = 0;
};

// The resource section at section_rva, as a linker lays it out: the
// directory tables, the data entries, then the data in the tree's order,
// each at an offset that is a multiple of 8. The head holds everything up
// to the streamed resource's data, the tail everything after it. Every
// resource stands under language 0 with code page 1252; the tables carry no
// time stamps. Throws tool_error when the section would not fit in 32-bit
// addresses.
struct resource_section {
    std::string head;
    std::string tail;
    std::uint64_t size = 0;
};
resource_section lay_out_resource_section(const std::vector<section_resource>& resources, std::uint32_t section_rva);
