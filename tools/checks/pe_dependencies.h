// What a PE image says about how it loads: its machine and kind, the names
// it exports and the DLLs it imports, normally or delay-loaded. Read from a
// byte range of a stream, so that a file on disk and an entry inside a
// payload or an executable read alike.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

constexpr std::uint16_t machine_amd64 = 0x8664;
constexpr std::uint16_t machine_i386 = 0x14C;
constexpr std::uint16_t machine_arm64 = 0xAA64;

struct imported_dll {
    std::string name;  // as the import table spells it
    bool delay_loaded = false;
};

struct pe_dependencies {
    std::uint16_t machine = 0;
    bool pe32_plus = false;  // the optional header is PE32+ (64-bit)
    bool dll = false;        // IMAGE_FILE_DLL
    std::vector<std::string> exports;     // exported names, in the table's order
    std::vector<imported_dll> imports;    // normal imports first, then delay-loaded ones
};

// Whether the extent bytes at start of in begin like a PE image ("MZ").
bool looks_like_pe_image(std::istream& in, std::uint64_t start, std::uint64_t extent);

// The dependencies of the PE image that fills bytes [start, start + extent)
// of in. Throws tool_error, saying what is wrong, when those bytes are not a
// PE image or a table it names lies outside them.
pe_dependencies read_pe_dependencies(std::istream& in, std::uint64_t start, std::uint64_t extent);

// "x86-64", "32-bit x86", "ARM64" or the machine number in hex.
std::string machine_name(std::uint16_t machine);
