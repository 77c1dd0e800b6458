// Reading PE images: the resource tree of a small image built here, the
// checksum, damaged images, and `list` on executables.
#include "tools/image/executable_resources.h"
#include "tools/payload/payload_writer.h"
#include "tools/image/pe_image.h"
#include "tools/system/tool_error.h"
#include "tools/cli/tool_commands.h"
#include "tests/support/tool_test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A resource to be placed in the test image, with numeric ids for the three levels of the tree.
// The code page comes last and has a default, so most initializers can stop at the data.
struct image_resource {
    std::uint32_t type, name, language;
    std::string data;
    std::uint32_t code_page = 0;
};

// Writes the lowest count bytes of value at offset at, low byte first, and grows the string with
// zeros where it is too short. The count must not exceed 4, as a shift by 32 or more is undefined
// for a 32-bit value.
void put(std::string& bytes, std::size_t at, std::uint32_t value, std::size_t count) {
    if (bytes.size() < at + count) bytes.resize(at + count, '\0');
    for (std::size_t i = 0; i < count; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The section's address in memory and its offset in the file differ, so a reader that mixes them
// up fails: address 0x2178 lies at 0x600 + 0x178 = 0x778 in the file.
constexpr std::uint32_t rsrc_rva = 0x2000;
constexpr std::size_t rsrc_file_offset = 0x600;

// A resource section for these resources: directories, then data entries,
// then the data, as linkers lay it out; directory time stamps 0x11111111.
std::string resource_section(const std::vector<image_resource>& resources) {
    // Ordered maps from type to name to language give the ascending ids that the PE format asks
    // for at each level, whatever the order of the input. The innermost value is the index of the
    // resource.
    std::map<std::uint32_t, std::map<std::uint32_t, std::map<std::uint32_t, std::size_t>>> tree;
    for (std::size_t i = 0; i < resources.size(); ++i)
        tree[resources[i].type][resources[i].name][resources[i].language] = i;
    // A directory has a 16-byte header and 8 bytes for each entry. All of them are counted before
    // anything is written, because the data entries and the data start behind the last one. Five
    // types with one name and one language each need 56 + 5 * 24 + 5 * 24 = 296 bytes.
    std::size_t directories = 16 + 8 * tree.size();
    for (auto& [type, names] : tree) {
        directories += 16 + 8 * names.size();
        for (auto& [name, languages] : names) directories += 16 + 8 * languages.size();
    }
    std::size_t entry_at = directories;
    // A data entry takes 16 bytes, so with five resources the data begins at 296 + 80 = 376.
    std::size_t data_at = entry_at + 16 * resources.size();

    std::string section;
    // Fills in a directory's time stamp and its number of entries with numeric ids. The number of
    // named entries at offset 12 stays zero, since ids here are numbers.
    auto directory = [&](std::size_t at, std::size_t count) {
        put(section, at + 4, 0x11111111, 4);
        put(section, at + 14, static_cast<std::uint32_t>(count), 2);
    };
    std::size_t next_directory = 16 + 8 * tree.size();
    directory(0, tree.size());
    std::size_t type_slot = 16;
    for (auto& [type, names] : tree) {
        put(section, type_slot, type, 4);
        // The high bit marks the target as another directory. The rest is an offset from the start
        // of the section, not an address.
        put(section, type_slot + 4, 0x80000000u | static_cast<std::uint32_t>(next_directory), 4);
        type_slot += 8;
        std::size_t names_at = next_directory;
        directory(names_at, names.size());
        // Space is handed out depth first: a type's directory of names, then the language
        // directory of each of its names, before the next type gets its turn.
        next_directory += 16 + 8 * names.size();
        std::size_t name_slot = names_at + 16;
        for (auto& [name, languages] : names) {
            put(section, name_slot, name, 4);
            put(section, name_slot + 4, 0x80000000u | static_cast<std::uint32_t>(next_directory), 4);
            name_slot += 8;
            std::size_t languages_at = next_directory;
            directory(languages_at, languages.size());
            next_directory += 16 + 8 * languages.size();
            std::size_t language_slot = languages_at + 16;
            for (auto& [language, index] : languages) {
                put(section, language_slot, language, 4);
                // Without the high bit the offset leads to a data entry, which ends the walk at
                // the third level.
                put(section, language_slot + 4, static_cast<std::uint32_t>(entry_at), 4);
                language_slot += 8;
                const image_resource& resource = resources[index];
                // Unlike the offsets in the directories, this field holds an address in the image,
                // so the section's own address is added. The first resource of launcher_like gets
                // 0x2000 + 376 = 0x2178.
                put(section, entry_at, static_cast<std::uint32_t>(rsrc_rva + data_at), 4);
                put(section, entry_at + 4, static_cast<std::uint32_t>(resource.data.size()), 4);
                put(section, entry_at + 8, resource.code_page, 4);
                entry_at += 16;
                // Pads to the aligned start of this resource. It cannot cut anything off: data_at
                // is never below the current size, and directories and entries still to be written
                // fall into the zeros reserved ahead of it.
                section.resize(data_at);
                section += resource.data;
                // The next data starts at a multiple of 8; data ending at 508 is followed by data
                // at 512.
                data_at = (section.size() + 7) / 8 * 8;
            }
        }
    }
    return section;
}

// A two-section PE32+ (or PE32) image: .text of 0xCC bytes and .rsrc.
std::string pe_image(const std::vector<image_resource>& resources, bool plus = true) {
    std::string section = resource_section(resources);
    // The fixed part of 112 or 96 bytes is followed by 16 data directories of 8 bytes each.
    std::size_t optional_size = plus ? 240 : 224;
    std::string image(0x600, '\0');
    image[0] = 'M', image[1] = 'Z';
    // The field at 0x3C of the DOS header tells where the PE signature stands.
    put(image, 0x3C, 0x40, 4);
    image.replace(0x40, 4, std::string("PE\0\0", 4));
    // The machine stays the same in both forms; what tells PE32 from PE32+ is the magic number of
    // the optional header below.
    put(image, 0x44, 0x8664, 2);
    put(image, 0x46, 2, 2);
    put(image, 0x48, 0x5EED5EED, 4);  // a time stamp to be cleared
    put(image, 0x54, static_cast<std::uint32_t>(optional_size), 2);
    std::size_t optional = 0x58;
    put(image, optional, plus ? 0x20B : 0x10B, 2);
    // The checksum lies 64 bytes into the optional header in both forms. The value is a
    // recognisable filler, not the sum of this image.
    put(image, optional + 64, 0xDEADBEEF, 4);
    std::size_t directories = optional + (plus ? 112 : 96);
    // The number of data directories stands right before the first of them.
    put(image, directories - 4, 16, 4);
    // The resource tree is the third data directory, so its address and size are 16 and 20 bytes
    // in.
    put(image, directories + 16, rsrc_rva, 4);
    put(image, directories + 20, static_cast<std::uint32_t>(section.size()), 4);
    // Two section headers of 40 bytes follow the optional header. For PE32+ they fill 0x148 to
    // 0x198.
    std::size_t table = optional + optional_size;
    image.replace(table, 5, ".text");
    put(image, table + 8, 0x200, 4);
    put(image, table + 12, 0x1000, 4);
    put(image, table + 16, 0x200, 4);
    put(image, table + 20, 0x400, 4);
    image.replace(table + 40, 5, ".rsrc");
    // The raw size is rounded up to the file alignment while the virtual size keeps the exact
    // length: 531 bytes of resources take 0x400 bytes in the file.
    std::uint32_t raw_size = static_cast<std::uint32_t>((section.size() + 0x1FF) / 0x200 * 0x200);
    put(image, table + 48, static_cast<std::uint32_t>(section.size()), 4);
    put(image, table + 52, rsrc_rva, 4);
    put(image, table + 56, raw_size, 4);
    put(image, table + 60, static_cast<std::uint32_t>(rsrc_file_offset), 4);
    image.replace(0x400, 0x200, std::string(0x200, '\xCC'));
    // The file has to hold as many bytes as the header announces as raw size.
    section.resize(raw_size, '\0');
    return image + section;
}

// One resource of each type, already in ascending order of type, so that index 1 is the payload
// both here and in the layout read back. Tests below rely on that index.
const std::vector<image_resource> launcher_like = {
    {rt_icon, 1, 0, std::string(40, 'i')},
    {rt_rcdata, payload_resource_id, 0, encode_payload({{u"app.dll", "MZ"}, {u"lib\\x.dll", "12345"}})},
    {rt_group_icon, 1, 0, encode_icon_group({{128, 128, 0, 1, 32, std::string(40, 'i')}})},
    {rt_version, 1, 0, "version"},
    {rt_manifest, 1, 0, "<assembly/>"},
};

pe_image_layout layout_of(const std::string& image) {
    std::istringstream in(image);
    return read_pe_image(in);
}

TEST(ToolPeImage, TheResourceTreeGivesEveryLeafAndWhereItsDataLies) {
    std::string image = pe_image(launcher_like);
    pe_image_layout layout = layout_of(image);
    EXPECT_EQ(layout.file_size, image.size());
    EXPECT_EQ(layout.time_stamp, 0x5EED5EEDu);
    EXPECT_EQ(layout.checksum, 0xDEADBEEFu);
    ASSERT_EQ(layout.sections.size(), 2u);
    ASSERT_EQ(layout.resources.size(), 5u);
    // The root, one directory of names for each type and one directory of languages for each name.
    EXPECT_EQ(layout.resource_directory_offsets.size(), 1u + 5 + 5);
    std::vector<std::uint32_t> types;
    for (const resource_leaf& leaf : layout.resources) types.push_back(leaf.type);
    EXPECT_EQ(types, (std::vector<std::uint32_t>{3, 10, 14, 16, 24}));

    for (const image_resource& resource : launcher_like) {
        const resource_leaf* leaf = find_resource(layout, resource.type, resource.name);
        // Stops the test before the pointer is used when a resource is missing.
        ASSERT_NE(leaf, nullptr) << resource.type;
        EXPECT_EQ(leaf->size, resource.data.size());
        // Turns the address from the data entry into a file offset through the section table. The
        // result is empty when no section holds the whole range in the file.
        std::optional<std::uint64_t> offset = file_offset_of(layout, leaf->data_rva, leaf->size);
        ASSERT_TRUE(offset) << resource.type;
        EXPECT_EQ(image.substr(*offset, leaf->size), resource.data) << resource.type;
    }
    EXPECT_EQ(find_resource(layout, rt_rcdata, 28), nullptr);
    // .text covers 0x1000 to 0x1200 and .rsrc starts at 0x2000.
    EXPECT_FALSE(file_offset_of(layout, 0x1F00, 4)) << "between the sections";
    EXPECT_FALSE(file_offset_of(layout, rsrc_rva, 0x100000)) << "beyond the raw data";
}

TEST(ToolPeImage, Pe32ImagesAreReadToo) {
    EXPECT_EQ(layout_of(pe_image(launcher_like, false)).resources.size(), 5u);
}

TEST(ToolPeImage, ChecksumSumsWordsWithEndAroundCarryAndAddsTheLength) {
    struct row {
        std::string bytes;
        std::uint64_t checksum_offset;
        std::uint32_t checksum;
    };
    // An offset of 100 lies beyond these short inputs, so no bytes are left out as the checksum
    // field. In the fourth row the field covers bytes 2 to 5, which leaves the words 1 and 5 and
    // the length 8.
    const std::vector<row> rows = {
        {std::string("\x01\x00\x02\x00", 4), 100, 1 + 2 + 4},
        {std::string("\xff\xff\x02\x00", 4), 100, 2 + 4},                        // 0x10001 folds to 2
        {std::string("\x01\x02\x03", 3), 100, 0x0204 + 3},                        // odd length: last byte is a low half
        {std::string("\x01\x00\xff\xff\xff\xff\x05\x00", 8), 2, 1 + 5 + 8},       // the field counts as zero
        {std::string(""), 0, 0},
    };
    for (const row& r : rows) {
        std::istringstream in(r.bytes);
        EXPECT_EQ(compute_pe_checksum(in, r.bytes.size(), r.checksum_offset), r.checksum) << r.bytes.size();
    }
    // Across chunk boundaries, with the field straddling none of them.
    std::string big(3 * (1 << 20) + 7, '\0');
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
    for (std::size_t i = 0; i < big.size(); i += 2) {
        // Works out the expected sum independently, one little-endian word at a time; the last
        // byte has no partner and counts with a high half of zero.
        sum += static_cast<std::uint8_t>(big[i]) + (i + 1 < big.size() ? static_cast<std::uint8_t>(big[i + 1]) << 8 : 0);
        // Folding after each word keeps the sum within 16 bits: at most 0xFFFF + 0xFFFF = 0x1FFFE,
        // which folds to 0xFFFF.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    std::istringstream in(big);
    // A field offset equal to the size leaves nothing out.
    EXPECT_EQ(compute_pe_checksum(in, big.size(), big.size()), static_cast<std::uint32_t>(sum + big.size()));

    // Gathered in pieces of odd and even lengths, out of order, it comes to the same.
    pe_checksum pieces;
    // Several pieces begin at odd offsets, such as 1 to 4 and 7 to 1000. Their first byte is the
    // high half of a word, which add can know only from the offset it is given.
    std::vector<std::size_t> cuts = {0, 1, 4, 7, 1000, 1001, (1 << 20) + 3, big.size()};
    // Runs from the last piece to the first. The order has no effect on the sum, because addition
    // with end-around carry is commutative.
    for (std::size_t i = cuts.size() - 1; i > 0; --i)
        pieces.add(big.data() + cuts[i - 1], cuts[i] - cuts[i - 1], cuts[i - 1]);
    EXPECT_EQ(pieces.finish(big.size()), static_cast<std::uint32_t>(sum + big.size()));
}

TEST(ToolPeImage, DamagedImagesAreReportedNotFollowed) {
    const std::string good = pe_image(launcher_like);
    // Starts from a fresh copy for each row, so an image carries one kind of damage at a time.
    auto patched = [&](std::size_t at, std::uint32_t value, std::size_t count) {
        std::string image = good;
        put(image, at, value, count);
        return image;
    };
    // Offsets in the resource tree of launcher_like: the root's first entry at 16.
    std::size_t root_entry = rsrc_file_offset + 16;
    struct row {
        const char* what;
        std::string image;
        const char* message;
    };
    // The last two rows break the rule of three levels: 0x10 lacks the high bit and so puts a data
    // entry at the first level, and 0x80000000 leads back to the root at offset 0. Following the
    // second without a limit on depth would never end.
    const std::vector<row> rows = {
        {"too short", good.substr(0, 20), "the DOS header lies outside the file"},
        {"no MZ", patched(0, 'X', 1), "no MZ signature"},
        {"PE offset beyond the file", patched(0x3C, 0x7FFFFFF0, 4), "the file header lies outside the file"},
        {"no PE signature", patched(0x40, 'Q', 1), "no PE signature"},
        {"unknown optional header", patched(0x58, 0x30B, 2), "an unknown optional header"},
        {"section table cut", good.substr(0, 0x160), "the section table lies outside the file"},
        {"resources outside every section", patched(0x58 + 112 + 16, 0x9000, 4), "the resource section lies outside"},
        {"subdirectory beyond the section", patched(root_entry + 4, 0x80007000, 4), "outside the resource section"},
        {"data entry as a type", patched(root_entry + 4, 0x10, 4), "does not have three levels"},
        {"a type directory pointing at the root", patched(root_entry + 4, 0x80000000, 4), "does not have three levels"},
    };
    for (const row& r : rows) {
        std::string message = message_of([&] { layout_of(r.image); });
        EXPECT_NE(message.find(r.message), std::string::npos) << r.what << ": got " << message;
        EXPECT_EQ(message.rfind("not a usable PE image: ", 0), 0u) << r.what;
    }
}

TEST(ToolPeImage, ListReadsThePayloadResourceOfAnExecutable) {
    scratch_directory files;
    // The kit directory does not exist, which shows that list works without one.
    tool_run listed = run_tool({"list", files.write("good.exe", pe_image(launcher_like))}, "/nonexistent-kit");
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "           2 app.dll\n           5 lib\\x.dll\n");
    EXPECT_EQ(listed.err, "");

    std::vector<image_resource> without = launcher_like;
    // The payload keeps its type but gets an id that list does not look for.
    without[1].name = 28;
    std::vector<image_resource> damaged = launcher_like;
    // The payload has 72 bytes with its length field at 64. Without the last three the field is
    // incomplete.
    damaged[1].data = damaged[1].data.substr(0, damaged[1].data.size() - 3);
    std::string outside = pe_image(launcher_like);
    // The payload's data entry (the second) names an address beyond the section.
    pe_image_layout layout = layout_of(outside);
    // entry_offset is a position in the file, and the first field of a data entry is the address
    // of its data.
    put(outside, layout.resources[1].entry_offset, 0x7000, 4);
    struct row {
        const char* what;
        std::string bytes;
        const char* message;
    };
    // Cut to 0x200 bytes, the image still has all its headers but none of its resource section.
    // The text hello starts with neither of the two signatures.
    const std::vector<row> rows = {
        {"no payload", pe_image(without), "carries no payload (no RT_RCDATA resource 27)"},
        {"damaged payload", pe_image(damaged), "damaged payload: it ends before its length field"},
        {"payload outside the file", outside, "its payload lies outside the file"},
        {"damaged image", pe_image(launcher_like).substr(0, 0x200), "is not a usable PE image"},
        {"neither", "hello", "is neither an executable nor a payload"},
    };
    for (const row& r : rows) {
        std::string path = files.write("case.exe", r.bytes);
        tool_run run = run_tool({"list", path}, "/nonexistent-kit");
        EXPECT_EQ(run.status, failure_status) << r.what;
        // A failing list must print no entries, not even those read before the damage.
        EXPECT_EQ(run.out, "") << r.what;
        EXPECT_EQ(run.err.rfind("zabrik-onefile: '" + path + "'", 0), 0u) << r.what << ": " << run.err;
        EXPECT_NE(run.err.find(r.message), std::string::npos) << r.what << ": " << run.err;
        // Exactly one line of error output, whatever went wrong.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << r.what;
    }
}

}  // namespace
