// Encoding the version block, icon group and manifest, and the resource section.
#include "tools/image/executable_resources.h"

#include "tools/system/little_endian.h"
#include "tools/system/tool_error.h"

#include <algorithm>
#include <map>

namespace {

constexpr std::uint16_t string_table_code_page = 0x04B0;  // UTF-16

// Version block nodes carry text (1) or binary values (0).
constexpr std::uint16_t binary_node = 0;
constexpr std::uint16_t text_node = 1;

// The two zero bytes are the UTF-16 terminator, which keys and string values alike carry; an empty
// text still takes those two bytes.
void put_text(std::string& bytes, const std::u16string& text) {
    append_utf16le(bytes, text);
    append_le(bytes, 0, 2);
}

// Alignment counts from the start of the string passed in, so it is right in the finished block
// only because every nested node itself starts at a multiple of 4 within its parent.
void pad_to_4(std::string& bytes) {
    while (bytes.size() % 4 != 0) bytes += '\0';
}

// One node of the block: length, value length, type, key, then the value and
// the children, each at a 4-byte boundary; the length stops after the last byte.
std::string version_node(const std::u16string& key, std::uint16_t type, const std::string& value,
                         std::uint16_t value_length, const std::vector<std::string>& children) {
    std::string node(2, '\0');
    append_le(node, value_length, 2);
    append_le(node, type, 2);
    put_text(node, key);
    if (!value.empty()) {
        pad_to_4(node);
        node += value;
    }
    for (const std::string& child : children) {
        // The padding goes before a child, not after it, so it counts in this node's length but
        // not in that of the child before it.
        pad_to_4(node);
        node += child;
    }
    if (node.size() > 0xFFFF)
        throw tool_error("the version texts are too long: the version block would exceed 65535 bytes");
    store_le(node, 0, node.size(), 2);
    return node;
}

std::string version_string_node(const std::u16string& key, const std::u16string& text) {
    std::string value;
    put_text(value, text);
    if (text.size() + 1 > 0xFFFF) throw tool_error("a version text is too long");
    return version_node(key, text_node, value, static_cast<std::uint16_t>(text.size() + 1), {});
}

// Takes four bits at a time from the top, keeping leading zeros, so 0x0804 becomes "0804". The
// table key needs this fixed width.
std::string hex4(std::uint16_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (int shift = 12; shift >= 0; shift -= 4) text += digits[(value >> shift) & 0xF];
    return text;
}

// Widens each char to one UTF-16 unit, which is correct for ASCII only; the callers here pass
// digits, dots and hex letters. Text with other characters would need a real conversion.
std::u16string ascii_units(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Works in one pass over the input, so the ampersands it inserts are not escaped again. The five
// characters are ASCII, so the bytes of a multi-byte UTF-8 character pass through unchanged.
std::string xml_attribute_text(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

std::u16string version_string(const version_number& version) {
    std::string text;
    for (std::size_t i = 0; i < version.size(); ++i) {
        if (i > 0) text += '.';
        text += std::to_string(version[i]);
    }
    return ascii_units(text);
}

std::string encode_version_block(const version_texts& texts) {
    const version_number& v = texts.version;
    std::uint32_t most = static_cast<std::uint32_t>(v[0]) << 16 | v[1];
    std::uint32_t least = static_cast<std::uint32_t>(v[2]) << 16 | v[3];
    std::string fixed;
    append_le(fixed, 0xFEEF04BD, 4);  // signature
    append_le(fixed, 0x00010000, 4);  // structure version 1.0
    append_le(fixed, most, 4);        // file version
    append_le(fixed, least, 4);
    append_le(fixed, most, 4);        // product version
    append_le(fixed, least, 4);
    append_le(fixed, 0x3F, 4);        // flags mask
    append_le(fixed, 0, 4);           // flags
    append_le(fixed, 0x4, 4);         // VOS__WINDOWS32
    append_le(fixed, 0x1, 4);         // VFT_APP
    append_le(fixed, 0, 4);           // subtype
    append_le(fixed, 0, 4);           // date
    append_le(fixed, 0, 4);

    std::u16string version = version_string(v);
    std::vector<std::string> strings = {
        version_string_node(u"CompanyName", texts.company),
        version_string_node(u"ProductName", texts.product),
        version_string_node(u"FileDescription", texts.product),
        version_string_node(u"LegalCopyright", texts.copyright),
        version_string_node(u"ProductVersion", version),
        version_string_node(u"FileVersion", version),
        version_string_node(u"OriginalFilename", texts.product + u".exe"),
        version_string_node(u"InternalName", texts.product),
    };
    std::u16string table_key = ascii_units(hex4(texts.language) + hex4(string_table_code_page));
    std::string table = version_node(table_key, text_node, {}, 0, strings);
    std::string string_info = version_node(u"StringFileInfo", text_node, {}, 0, {table});

    std::string translation;
    append_le(translation, texts.language, 2);
    append_le(translation, string_table_code_page, 2);
    std::string variable = version_node(u"Translation", binary_node, translation, 4, {});
    std::string variable_info = version_node(u"VarFileInfo", text_node, {}, 0, {variable});

    return version_node(u"VS_VERSION_INFO", binary_node, fixed, static_cast<std::uint16_t>(fixed.size()),
                        {string_info, variable_info});
}

std::string encode_icon_group(const std::vector<icon_image>& images) {
    std::string group;
    append_le(group, 0, 2);
    append_le(group, 1, 2);  // icons
    append_le(group, static_cast<std::uint32_t>(images.size()), 2);
    // Ids run upwards from icon_resource_id in the order of images, so the image data must be
    // stored as resources with the same ids in the same order.
    std::uint32_t id = icon_resource_id;
    for (const icon_image& image : images) {
        group += static_cast<char>(image.width);
        group += static_cast<char>(image.height);
        group += static_cast<char>(image.colour_count);
        group += '\0';  // reserved
        append_le(group, image.planes, 2);
        append_le(group, image.bit_count, 2);
        append_le(group, static_cast<std::uint32_t>(image.data.size()), 4);
        append_le(group, id++, 2);
    }
    return group;
}

// Only the assembly name varies. It lands inside a double-quoted attribute, so it is escaped
// first; a raw quote or ampersand would make the XML malformed. The asInvoker level starts the
// program with its caller's rights, without an elevation prompt.
std::string application_manifest(const std::string& assembly_name) {
    return "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">"
           "<assemblyIdentity type=\"win32\" name=\"" +
           xml_attribute_text(assembly_name) +
           "\" version=\"1.0.0.0\"/>"
           "<compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\"><application>"
           "<supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>"  // Vista
           "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>"  // 7
           "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>"  // 8
           "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>"  // 8.1
           "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"  // 10
           "</application></compatibility>"
           "<application xmlns=\"urn:schemas-microsoft-com:asm.v3\"><windowsSettings>"
           "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>"
           "</windowsSettings></application>"
           "<dependency><dependentAssembly>"
           "<assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\" "
           "processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>"
           "</dependentAssembly></dependency>"
           "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>"
           "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"
           "</requestedPrivileges></security></trustInfo>"
           "</assembly>";
}

// Works in two passes: the first fixes the size of the tables and the offset of each resource's
// data, the second writes tables and data entries that point to those offsets. Both must walk the
// tree in the same order and use the same size formulas, or the pointers miss their targets.
resource_section lay_out_resource_section(const std::vector<section_resource>& resources, std::uint32_t section_rva) {
    constexpr std::uint32_t subdirectory_flag = 0x80000000;
    constexpr std::size_t table_size = 16;
    constexpr std::size_t table_entry_size = 8;
    constexpr std::size_t data_entry_size = 16;
    // Types and names in ascending order, as the tree requires; one language each.
    std::map<std::uint16_t, std::map<std::uint16_t, const section_resource*>> tree;
    // The tree points into resources instead of copying the data. When a type and id pair repeats,
    // the later resource replaces the earlier one.
    for (const section_resource& resource : resources) tree[resource.type][resource.id] = &resource;

    // The root has one entry per type; each type adds its own table and, for each id, a language
    // table with one entry. A single resource needs 24 + 24 + 24 = 72 bytes of tables, so its data
    // entry starts at 72 and its data at 88.
    std::size_t tables = table_size + table_entry_size * tree.size();
    for (const auto& [type, names] : tree)
        tables += table_size + table_entry_size * names.size() + (table_size + table_entry_size) * names.size();
    std::size_t data_entries = tables;
    std::uint64_t data_at = tables + data_entry_size * resources.size();

    // Where each resource's data goes, in the tree's order.
    std::map<const section_resource*, std::uint64_t> data_offsets;
    for (const auto& [type, names] : tree)
        for (const auto& [id, resource] : names) {
            // Rounds up to a multiple of 8, so 89 becomes 96 while 88 stays.
            data_at = (data_at + 7) / 8 * 8;
            data_offsets[resource] = data_at;
            data_at += resource->streamed ? resource->streamed_size : resource->data.size();
        }
    // Addresses and sizes are stored in 32 bits; this check comes before the narrowing casts
    // below, which rely on it.
    if (section_rva + data_at > 0xFFFFFFFFu) throw tool_error("the resources are too large for an executable");

    resource_section section;
    // The full size counts the streamed bytes too, although neither head nor tail holds them.
    section.size = data_at;
    std::string& head = section.head;
    auto table = [&head](std::size_t entries) {
        std::string bytes(table_size, '\0');  // no characteristics, time stamp or version
        // Offset 14 holds the number of entries with numeric ids; the count of named entries
        // before it stays 0.
        store_le(bytes, 14, entries, 2);
        head += bytes;
    };
    auto table_entry = [&head](std::uint32_t id, std::uint32_t target) {
        append_le(head, id, 4);
        append_le(head, target, 4);
    };
    // Table and data entry targets are offsets from the start of the section. Each type's table is
    // followed directly by its language tables, so the next type's table lies past both.
    std::size_t next_table = table_size + table_entry_size * tree.size();
    std::size_t next_data_entry = data_entries;
    std::string entries;
    table(tree.size());
    for (const auto& [type, names] : tree) {
        // The high bit marks the target as another table; without it the target is a data entry.
        table_entry(type, subdirectory_flag | static_cast<std::uint32_t>(next_table));
        next_table += table_size + table_entry_size * names.size() + (table_size + table_entry_size) * names.size();
    }
    for (const auto& [type, names] : tree) {
        table(names.size());
        // The type's header is already in head but its entries are not, so the first language
        // table starts after the space they will take.
        std::size_t language_table = head.size() + table_entry_size * names.size();
        for (const auto& [id, resource] : names) {
            table_entry(id, subdirectory_flag | static_cast<std::uint32_t>(language_table));
            language_table += table_size + table_entry_size;
        }
        for (const auto& [id, resource] : names) {
            table(1);
            table_entry(0, static_cast<std::uint32_t>(next_data_entry));  // language neutral
            next_data_entry += data_entry_size;
            std::uint64_t size = resource->streamed ? resource->streamed_size : resource->data.size();
            // Unlike the table offsets, this is an address relative to the image base: data at
            // offset 0x58 in a section at 0x5000 is stored as 0x5058.
            append_le(entries, static_cast<std::uint32_t>(section_rva + data_offsets[resource]), 4);
            append_le(entries, static_cast<std::uint32_t>(size), 4);
            append_le(entries, resource_code_page, 4);
            append_le(entries, 0, 4);
        }
    }
    // The data entries were gathered apart because they must follow the last table, at the offset
    // data_entries that the language tables were given.
    head += entries;
    // The bytes after the streamed data go to the tail, which starts where that data ends.
    std::string* bytes = &head;
    // The section offset at which the current buffer begins: 0 for head, the end of the streamed
    // data for tail.
    std::uint64_t bytes_start = 0;
    for (const auto& [type, names] : tree)
        for (const auto& [id, resource] : names) {
            // Fills the alignment gap with zeros up to this resource's offset, taken relative to
            // the current buffer. For a streamed resource it pads head so that it ends exactly
            // where the streamed bytes are to begin.
            bytes->resize(data_offsets[resource] - bytes_start, '\0');
            if (resource->streamed) {
                bytes = &section.tail;
                bytes_start = data_offsets[resource] + resource->streamed_size;
            } else {
                *bytes += resource->data;
            }
        }
    return section;
}
