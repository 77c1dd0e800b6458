// Small PE images for the tool's tests: the headers, one section, and the
// export, import and delay-import tables that the tool reads, with nothing
// a loader would need beyond them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builds the bytes of a small PE file in memory. A caller fills the struct, whose defaults
// describe a 64-bit DLL with one exported name, and make_pe_image turns it into a string;
// module_image is the short way when just the imports vary. The section is laid out first, because
// the data directories in the headers need the addresses and sizes that come out of it. The
// headers then go to fixed offsets and the section is appended, so what has RVA 0x1000 + n lies at
// file offset 0x200 + n.
struct pe_fixture {
    std::uint16_t machine = 0x8664;
    bool pe32_plus = true;
    bool dll = true;
    std::vector<std::string> exports = {"run_code"};
    std::vector<std::string> imports;
    std::vector<std::string> delay_imports;
};

inline std::string make_pe_image(const pe_fixture& fixture) {
    constexpr std::uint32_t section_rva = 0x1000;
    constexpr std::uint32_t section_offset = 0x200;
    // Writes the low count bytes of value, lowest first, and grows the string with zeros when the
    // field reaches past its end. With at equal to the size it appends: 0x1000 in 4 bytes adds 00
    // 10 00 00.
    auto put = [](std::string& out, std::size_t at, std::uint64_t value, int count) {
        if (out.size() < at + count) out.resize(at + count, '\0');
        for (int i = 0; i < count; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    std::string section;
    // The RVA is taken before the append: the first name gets 0x1000, and after "run_code" with
    // its null (9 bytes) the next one gets 0x1009.
    auto add_name = [&](const std::string& name) {
        std::uint32_t rva = section_rva + static_cast<std::uint32_t>(section.size());
        section += name;
        section += '\0';
        return rva;
    };
    auto align = [&] { section.resize((section.size() + 7) & ~std::size_t{7}, '\0'); };

    std::uint32_t export_rva = 0, export_size = 0;
    // Without exports both values stay 0, which is how a data directory says that the table is
    // absent.
    if (!fixture.exports.empty()) {
        std::vector<std::uint32_t> name_rvas;
        for (const std::string& name : fixture.exports) name_rvas.push_back(add_name(name));
        align();
        std::uint32_t names_rva = section_rva + static_cast<std::uint32_t>(section.size());
        for (std::uint32_t rva : name_rvas) put(section, section.size(), rva, 4);
        align();
        export_rva = section_rva + static_cast<std::uint32_t>(section.size());
        std::size_t at = section.size();
        section.resize(at + 40, '\0');
        put(section, at + 20, fixture.exports.size(), 4);  // NumberOfFunctions
        put(section, at + 24, fixture.exports.size(), 4);  // NumberOfNames
        put(section, at + 32, names_rva, 4);               // AddressOfNames
        export_size = 40;
    }
    // The names go in before the first descriptor, since the descriptors must follow one another
    // without a gap. The width and the place of the name's RVA differ between the tables: 20 and
    // 12 for imports, 32 and 4 for delay imports.
    auto add_descriptors = [&](const std::vector<std::string>& names, std::size_t width, std::size_t name_at,
                               std::uint32_t attributes, std::uint32_t& rva, std::uint32_t& size) {
        if (names.empty()) return;
        std::vector<std::uint32_t> name_rvas;
        for (const std::string& name : names) name_rvas.push_back(add_name(name));
        align();
        rva = section_rva + static_cast<std::uint32_t>(section.size());
        for (std::uint32_t name_rva : name_rvas) {
            std::size_t at = section.size();
            section.resize(at + width, '\0');
            put(section, at, attributes, 4);
            put(section, at + name_at, name_rva, 4);
        }
        section.resize(section.size() + width, '\0');  // the terminating descriptor
        // The terminator counts: two names of width 20 give 60.
        size = static_cast<std::uint32_t>((names.size() + 1) * width);
    };
    std::uint32_t import_rva = 0, import_size = 0, delay_rva = 0, delay_size = 0;
    add_descriptors(fixture.imports, 20, 12, 0, import_rva, import_size);
    add_descriptors(fixture.delay_imports, 32, 4, 1, delay_rva, delay_size);
    section.resize((section.size() + 0x1FF) & ~std::size_t{0x1FF}, '\0');

    std::string image(section_offset, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    put(image, 0x3C, 0x40, 4);
    image.replace(0x40, 4, std::string("PE\0\0", 4));
    // The fixed part plus 16 directories of 8 bytes: 112 + 128 for PE32+, 96 + 128 for PE32.
    std::size_t optional_size = fixture.pe32_plus ? 240 : 224;
    put(image, 0x44, fixture.machine, 2);
    put(image, 0x46, 1, 2);  // one section
    put(image, 0x54, optional_size, 2);
    put(image, 0x56, 0x22 | (fixture.dll ? 0x2000 : 0), 2);
    std::size_t optional = 0x58;
    put(image, optional, fixture.pe32_plus ? 0x20B : 0x10B, 2);
    // The image base takes 8 bytes at offset 24 in PE32+, but 4 bytes at offset 28 in PE32.
    if (fixture.pe32_plus) put(image, optional + 24, 0x180000000ull, 8);
    else put(image, optional + 28, 0x10000000, 4);
    put(image, optional + 32, 0x1000, 4);  // SectionAlignment
    put(image, optional + 36, 0x200, 4);   // FileAlignment
    // The image size in memory, in whole pages: a section of 0x200 bytes gives 0x1000 + 0x1000.
    put(image, optional + 56, section_rva + ((section.size() + 0xFFF) & ~std::size_t{0xFFF}), 4);
    put(image, optional + 60, section_offset, 4);  // SizeOfHeaders
    std::size_t directories = optional + (fixture.pe32_plus ? 112 : 96);
    put(image, directories - 4, 16, 4);
    put(image, directories + 0, export_rva, 4);
    put(image, directories + 4, export_size, 4);
    put(image, directories + 8, import_rva, 4);
    put(image, directories + 12, import_size, 4);
    // Directory entry 13 is the delay-import table; each entry is an RVA and a size of 4 bytes
    // each.
    put(image, directories + 13 * 8, delay_rva, 4);
    put(image, directories + 13 * 8 + 4, delay_size, 4);
    std::size_t table = optional + optional_size;
    image.replace(table, 6, ".rdata");
    put(image, table + 8, section.size(), 4);
    put(image, table + 12, section_rva, 4);
    put(image, table + 16, section.size(), 4);
    put(image, table + 20, section_offset, 4);
    put(image, table + 36, 0x40000040, 4);  // initialised data, readable
    return image + section;
}

// A DLL that the tool accepts as the application module.
inline std::string module_image(std::vector<std::string> imports = {}, std::vector<std::string> delay_imports = {}) {
    pe_fixture fixture;
    fixture.imports = std::move(imports);
    fixture.delay_imports = std::move(delay_imports);
    return make_pe_image(fixture);
}
