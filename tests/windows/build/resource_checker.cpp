// Reads the resources of a built executable back through the Windows API
// and prints what it found, one fact per line as UTF-8, for the build tests
// to compare with what was asked for:
//   resource_checker EXE
// The version block comes through GetFileVersionInfoW and VerQueryValueW
// (plus the order of its strings, walked in the raw block), the icon, icon
// group and manifest through FindResourceExW under language 0, and the
// image checksum through MapFileAndCheckSumW.
#include "tools/system/sha256.h"

#include <windows.h>
#include <imagehlp.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Takes an explicit length, so the text needs no terminator and the result holds none. The first
// call only measures the UTF-8 size and the second fills the string. Empty text returns early
// because WideCharToMultiByte treats a length of 0 as an error.
std::string utf8(const wchar_t* text, std::size_t length) {
    if (length == 0) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr, nullptr);
    return out;
}

// Writes straight to the output handle instead of through stdio, so the UTF-8 bytes arrive
// unchanged and the line feed is not turned into CR LF.
void print_line(const std::string& line) {
    std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Neither prefix nor leading zeros: 0x0804 prints as 804. A 32-bit value needs at most eight
// digits.
std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
    return text;
}

// Each DWORD carries two parts, the high word first: 0x00010002 and 0x00030004 give 1.2.3.4.
std::string dotted(DWORD most, DWORD least) {
    return std::to_string(HIWORD(most)) + "." + std::to_string(LOWORD(most)) + "." + std::to_string(HIWORD(least)) +
           "." + std::to_string(LOWORD(least));
}

// Little-endian and read byte by byte, so offset need not be aligned. The caller must make sure
// that offset + 1 still lies in the block.
std::uint16_t word_at(const unsigned char* block, std::size_t offset) {
    return static_cast<std::uint16_t>(block[offset] | block[offset + 1] << 8);
}

// Rounds up to a multiple of four: 5 to 8 all give 8.
std::size_t align4(std::size_t offset) { return (offset + 3) & ~static_cast<std::size_t>(3); }

// A node of the raw version block: where it starts, its key, and where its children start and end.
struct version_node {
    // Counted from the start of the block, not from the parent, as are children and end; this lets
    // children_of take a node's offset directly.
    std::size_t offset = 0;
    std::wstring key;
    std::size_t children = 0;
    // One past the node's last byte, without the padding that may follow before the next sibling.
    std::size_t end = 0;
};

// A node is three words (length, value length, type), a zero-terminated UTF-16 key, the value and
// then the children, with padding to four bytes before the value and before the children. For the
// root, the 15 characters of VS_VERSION_INFO end at 36, the terminator at 38, the value starts at
// 40, and its 52 bytes put the children at 92.
version_node read_node(const unsigned char* block, std::size_t offset) {
    version_node node;
    node.offset = offset;
    std::size_t length = word_at(block, offset);
    std::size_t value_length = word_at(block, offset + 2);
    std::size_t type = word_at(block, offset + 4);
    std::size_t at = offset + 6;
    while (word_at(block, at) != 0) {
        node.key += static_cast<wchar_t>(word_at(block, at));
        at += 2;
    }
    at = align4(at + 2);
    // Text values (type 1) give their length in UTF-16 units, binary ones in bytes, so a text
    // length of 5 skips 10 bytes.
    at += type == 1 ? 2 * value_length : value_length;
    node.children = align4(at);
    node.end = offset + length;
    return node;
}

// The children of the node at offset, in their order.
std::vector<version_node> children_of(const unsigned char* block, std::size_t offset) {
    std::vector<version_node> children;
    version_node parent = read_node(block, offset);
    // Siblings start on four-byte boundaries, hence the rounding of the previous end. A node whose
    // value reaches up to its end, such as Translation, yields no children.
    for (std::size_t at = parent.children; at < parent.end; at = align4(children.back().end)) {
        children.push_back(read_node(block, at));
        // A length of 0 makes end equal to at, and without this stop the same node would be read
        // forever.
        if (children.back().end <= at) break;  // a damaged length; the strings' lines will show it
    }
    return children;
}

// Appends a blank and the node's key, in UTF-8, to the line of the order.
void append_key(std::string& order, const std::wstring& key) {
    order += ' ';
    order += utf8(key.data(), key.size());
}

void check_version(const wchar_t* path) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0) {
        print_line("version missing");
        return;
    }
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(path, 0, size, block.data())) {
        print_line("version unreadable");
        return;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && length == sizeof *fixed) {
        print_line("fixed signature=" + hex(fixed->dwSignature) + " structure=" + hex(fixed->dwStrucVersion) +
                   " file=" + dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS) +
                   " product=" + dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS) +
                   " mask=" + hex(fixed->dwFileFlagsMask) + " flags=" + hex(fixed->dwFileFlags) +
                   " os=" + hex(fixed->dwFileOS) + " type=" + hex(fixed->dwFileType) +
                   " subtype=" + hex(fixed->dwFileSubtype) + " date=" + hex(fixed->dwFileDateMS) + "." +
                   hex(fixed->dwFileDateLS));
    }
    WORD* translation = nullptr;
    // The strings are read from the table that the first translation names,
    // as the shell's file properties read them.
    std::wstring string_table = L"missing";
    if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) &&
        length >= 4) {
        print_line("translation " + hex(translation[0]) + " " + hex(translation[1]) + " entries=" +
                   std::to_string(length / 4));
        string_table.clear();
        for (WORD part : {translation[0], translation[1]})
            for (int shift = 12; shift >= 0; shift -= 4) string_table += L"0123456789ABCDEF"[(part >> shift) & 0xF];
    }
    const wchar_t* keys[] = {L"CompanyName",    L"ProductName", L"FileDescription",  L"LegalCopyright",
                             L"ProductVersion", L"FileVersion", L"OriginalFilename", L"InternalName"};
    for (const wchar_t* key : keys) {
        std::wstring query = std::wstring(L"\\StringFileInfo\\") + string_table + L"\\" + key;
        wchar_t* value = nullptr;
        std::string line = "string ";
        line += utf8(key, wcslen(key));
        if (VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) {
            line += '=';
            line += utf8(value, wcslen(value));
        } else {
            line += " missing";
        }
        print_line(line);
    }
    std::string order = "order";
    for (const version_node& info : children_of(block.data(), 0)) {
        append_key(order, info.key);
        for (const version_node& table : children_of(block.data(), info.offset)) {
            append_key(order, table.key);
            order += ':';
            for (const version_node& entry : children_of(block.data(), table.offset)) append_key(order, entry.key);
        }
    }
    print_line(order);
}

// The data of resource (type, id) under language 0, or null.
const unsigned char* neutral_resource(HMODULE module, const wchar_t* type, WORD id, DWORD& size) {
    HRSRC found = FindResourceExW(module, type, MAKEINTRESOURCEW(id), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    if (found == nullptr) return nullptr;
    size = SizeofResource(module, found);
    HGLOBAL loaded = LoadResource(module, found);
    return loaded == nullptr ? nullptr : static_cast<const unsigned char*>(LockResource(loaded));
}

std::uint32_t dword_at(const unsigned char* data, std::size_t offset) {
    // The top byte is widened before its shift, since 0x80 or more shifted by 24 would not fit a
    // signed int.
    return static_cast<std::uint32_t>(data[offset] | data[offset + 1] << 8 | data[offset + 2] << 16 |
                                      static_cast<std::uint32_t>(data[offset + 3]) << 24);
}

void check_resources(const wchar_t* path) {
    // Mapped as data only, so none of the executable's code runs and its imports are not loaded.
    HMODULE module = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) {
        print_line("module unreadable " + std::to_string(GetLastError()));
        return;
    }
    DWORD size = 0;
    // The 40 bytes demanded cover every field read below. An icon bitmap's height counts the
    // colour image and the mask together, so a 32 pixel icon shows height=64.
    if (const unsigned char* icon = neutral_resource(module, MAKEINTRESOURCEW(3), 1, size); icon && size >= 40) {
        print_line("icon size=" + std::to_string(size) + " header=" + std::to_string(dword_at(icon, 0)) +
                   " width=" + std::to_string(dword_at(icon, 4)) + " height=" + std::to_string(dword_at(icon, 8)) +
                   " bits=" + std::to_string(word_at(icon, 14)) + " sha256=" + sha256_hex(icon, size));
    } else {
        print_line("icon missing");
    }
    if (const unsigned char* group = neutral_resource(module, MAKEINTRESOURCEW(14), 1, size); group && size >= 6) {
        std::string line = "group size=" + std::to_string(size) + " type=" + std::to_string(word_at(group, 2)) +
                           " count=" + std::to_string(word_at(group, 4));
        // Bounded by the resource's size, not by the count printed above, so a wrong count cannot
        // lead past the end: size 34 gives entries at 6 and 20. A width or height byte of 0 stands
        // for 256.
        for (std::size_t entry = 6; entry + 14 <= size; entry += 14)
            line += " entry=" + std::to_string(group[entry]) + "x" + std::to_string(group[entry + 1]) +
                    ",colors=" + std::to_string(group[entry + 2]) + ",planes=" + std::to_string(word_at(group, entry + 4)) +
                    ",bits=" + std::to_string(word_at(group, entry + 6)) +
                    ",bytes=" + std::to_string(dword_at(group, entry + 8)) + ",id=" + std::to_string(word_at(group, entry + 12));
        print_line(line);
    } else {
        print_line("group missing");
    }
    // The size delimits the text, as the resource need not end in a zero; line breaks within the
    // manifest are passed through.
    if (const unsigned char* manifest = neutral_resource(module, MAKEINTRESOURCEW(24), 1, size); manifest)
        print_line("manifest " + std::string(reinterpret_cast<const char*>(manifest), size));
    else
        print_line("manifest missing");
    if (neutral_resource(module, MAKEINTRESOURCEW(10), 27, size))
        print_line("payload size=" + std::to_string(size));
    else
        print_line("payload missing");
    // Comes last because icon, group and manifest all point into the module.
    FreeLibrary(module);
}

}  // namespace

// Returns 2 only for wrong usage. What the checks find or fail to read shows in the printed lines,
// never in the exit status, and one failed check does not stop the next.
int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        print_line("usage: resource_checker EXE");
        return 2;
    }
    check_version(argv[1]);
    check_resources(argv[1]);
    DWORD header = 0, computed = 0;
    // Prints the checksum stored in the header beside the one computed from the file and leaves
    // the comparison to the reader of the output.
    if (MapFileAndCheckSumW(argv[1], &header, &computed) == CHECKSUM_SUCCESS)
        print_line("checksum header=" + hex(header) + " computed=" + hex(computed));
    else
        print_line("checksum unreadable");
    return 0;
}
