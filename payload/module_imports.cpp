// Reading import tables of PE images, and the names of the DLLs that are
// missing from the module's folder.
#include "payload/module_imports.h"

#include "diagnostics/bounded_text.h"
#include "paths/system_paths.h"
#include "payload/payload_testing.h"
#include "platform/platform.h"

#include <cstdint>

namespace {

// The Windows loader refuses images of more sections than this; a note
// names far fewer DLLs than an import directory may hold.
constexpr std::uint32_t section_limit = 96;
constexpr std::uint32_t descriptor_limit = 1024;
constexpr std::size_t import_descriptor_size = 20;
constexpr std::size_t section_header_size = 40;
constexpr std::uint16_t pe32_magic = 0x10B;
constexpr std::uint16_t pe32_plus_magic = 0x20B;

struct image_bytes {
    const unsigned char* data;
    std::size_t size;
};

bool read_u16(const image_bytes& image, std::uint64_t offset, std::uint16_t& value) {
    if (offset > image.size || image.size - offset < 2) return false;
    value = static_cast<std::uint16_t>(image.data[offset] | image.data[offset + 1] << 8);
    return true;
}

bool read_u32(const image_bytes& image, std::uint64_t offset, std::uint32_t& value) {
    if (offset > image.size || image.size - offset < 4) return false;
    value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | image.data[offset + static_cast<std::size_t>(i)];
    return true;
}

struct section_table {
    std::uint64_t offset;
    std::uint32_t count;
};

// The file offset of rva and the bytes of its section's raw data from there
// on, within the file.
bool locate_rva(const image_bytes& image, const section_table& sections, std::uint32_t rva, std::uint64_t& offset,
                std::uint64_t& room) {
    for (std::uint32_t i = 0; i < sections.count; ++i) {
        std::uint64_t header = sections.offset + std::uint64_t{i} * section_header_size;
        std::uint32_t address = 0, raw_size = 0, raw_offset = 0;
        if (!read_u32(image, header + 12, address) || !read_u32(image, header + 16, raw_size) ||
            !read_u32(image, header + 20, raw_offset))
            return false;
        if (rva < address || rva - address >= raw_size) continue;
        offset = std::uint64_t{raw_offset} + (rva - address);
        if (offset >= image.size) return false;
        room = raw_size - (rva - address);
        if (room > image.size - offset) room = image.size - offset;
        return true;
    }
    return false;
}

}  // namespace

bool walk_import_names(const unsigned char* data, std::size_t size,
                       void (*found)(const char* name, std::size_t length, void* context), void* context) {
    image_bytes image{data, size};
    std::uint16_t signature = 0;
    std::uint32_t pe_offset = 0, pe_signature = 0;
    if (!read_u16(image, 0, signature) || signature != 0x5A4D || !read_u32(image, 0x3C, pe_offset) ||
        !read_u32(image, pe_offset, pe_signature) || pe_signature != 0x00004550)
        return false;
    std::uint64_t file_header = std::uint64_t{pe_offset} + 4;
    std::uint16_t section_count = 0, optional_size = 0, magic = 0;
    if (!read_u16(image, file_header + 2, section_count) || !read_u16(image, file_header + 16, optional_size) ||
        section_count > section_limit)
        return false;
    std::uint64_t optional_header = file_header + 20;
    if (!read_u16(image, optional_header, magic) || (magic != pe32_magic && magic != pe32_plus_magic)) return false;
    std::uint64_t count_at = magic == pe32_magic ? 92 : 108;
    std::uint32_t directory_count = 0, import_rva = 0;
    // The import directory is the second; it must lie within the optional header.
    if (!read_u32(image, optional_header + count_at, directory_count) || optional_size < count_at + 4 + 16)
        return false;
    if (directory_count < 2) return true;
    if (!read_u32(image, optional_header + count_at + 4 + 8, import_rva)) return false;
    if (import_rva == 0) return true;
    section_table sections{optional_header + optional_size, section_count};

    for (std::uint32_t i = 0; i < descriptor_limit; ++i) {
        std::uint64_t descriptor_rva = std::uint64_t{import_rva} + std::uint64_t{i} * import_descriptor_size;
        if (descriptor_rva > 0xFFFFFFFFu) return false;
        std::uint64_t at = 0, room = 0;
        if (!locate_rva(image, sections, static_cast<std::uint32_t>(descriptor_rva), at, room) ||
            room < import_descriptor_size)
            return false;
        std::uint32_t name_rva = 0;
        read_u32(image, at + 12, name_rva);
        // The directory ends with a descriptor of zeros; its name is enough.
        if (name_rva == 0) return true;
        std::uint64_t name_at = 0, name_room = 0;
        if (!locate_rva(image, sections, name_rva, name_at, name_room)) return false;
        std::size_t length = 0;
        while (length < name_room && length <= import_name_limit && data[name_at + length] != 0) ++length;
        if (length == name_room || length > import_name_limit) return false;
        found(reinterpret_cast<const char*>(data + name_at), length, context);
    }
    return true;
}

namespace {

// Room for a path of the module's folder and a DLL's name below it.
constexpr std::size_t import_path_capacity = 4096 + import_name_limit + 2;
// The files whose imports are read: the module and the DLLs it reaches
// through its folder.
constexpr std::size_t visited_limit = 64;

struct missing_search {
    const wchar_t* folder;                 // the module's folder, with its backslash
    wchar_t system_folder[platform::MAX_PATH + 2];  // with its backslash; empty when unknown
    char visited[visited_limit][import_name_limit + 1];  // names in lower case, the module's first
    std::size_t visited_count;
    wchar_t* note;
    std::size_t capacity;
    std::size_t named;
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(const char* folded, const char* name, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        if (folded[i] != lower(name[i])) return false;
    return folded[length] == 0;
}

// Writes folder (a path ending in a backslash) and name into path
// (import_path_capacity units); false when it does not fit.
bool name_in_folder(wchar_t* path, const wchar_t* folder, const char* name, std::size_t length) {
    std::size_t folder_length = wide_length(folder);
    if (folder_length == 0 || folder_length + length + 1 > import_path_capacity) return false;
    for (std::size_t i = 0; i < folder_length; ++i) path[i] = folder[i];
    for (std::size_t i = 0; i < length; ++i) path[folder_length + i] = static_cast<wchar_t>(static_cast<unsigned char>(name[i]));
    path[folder_length + length] = 0;
    return true;
}

// Whether folder (a path ending in a backslash) holds a file of that name.
bool folder_holds(const wchar_t* folder, const char* name, std::size_t length) {
    wchar_t path[import_path_capacity];
    if (!name_in_folder(path, folder, name, length)) return false;
    platform::DWORD attributes = file_attributes_at(path);
    return attributes != platform::INVALID_FILE_ATTRIBUTES && (attributes & platform::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool is_api_set(const char* name, std::size_t length) {
    if (length < 4) return false;
    char start[5] = {lower(name[0]), lower(name[1]), lower(name[2]), lower(name[3]), 0};
    return (start[0] == 'a' && start[1] == 'p' && start[2] == 'i' && start[3] == '-') ||
           (start[0] == 'e' && start[1] == 'x' && start[2] == 't' && start[3] == '-');
}

// Adds name to the visited list; false when it is there already or the list is full.
bool visit(missing_search& search, const char* name, std::size_t length) {
    for (std::size_t i = 0; i < search.visited_count; ++i)
        if (same_name(search.visited[i], name, length)) return false;
    if (search.visited_count == visited_limit) return false;
    char* slot = search.visited[search.visited_count++];
    for (std::size_t i = 0; i < length; ++i) slot[i] = lower(name[i]);
    slot[length] = 0;
    return true;
}

void append_note(missing_search& search, const wchar_t* text) {
    std::size_t at = wide_length(search.note);
    for (const wchar_t* p = text; *p != 0 && at + 1 < search.capacity; ++p) search.note[at++] = *p;
    search.note[at] = 0;
}

void note_import(const char* name, std::size_t length, void* context) {
    missing_search& search = *static_cast<missing_search*>(context);
    if (is_api_set(name, length)) return;
    if (folder_holds(search.folder, name, length)) {
        // Its own imports are read in turn.
        visit(search, name, length);
        return;
    }
    if (folder_holds(search.system_folder, name, length) || !visit(search, name, length)) return;
    append_note(search, search.named == 0 ? L"The application needs these DLLs, which its folder does not hold: "
                                          : L", ");
    wchar_t shown[import_name_limit + 1];
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        shown[i] = c >= 0x20 && c < 0x7F ? static_cast<wchar_t>(c) : L'?';
    }
    shown[length] = 0;
    append_note(search, shown);
    search.named++;
}

// Reads the imports of the file at path; nothing when it cannot be read.
void read_imports_of(const wchar_t* path, missing_search& search) {
    platform::HANDLE file = create_file_at(path, platform::GENERIC_READ, platform::FILE_SHARE_READ,
                                           platform::OPEN_EXISTING, 0);
    if (file == platform::INVALID_HANDLE_VALUE) return;
    platform::BY_HANDLE_FILE_INFORMATION information{};
    // The file cannot change while it is open without write sharing, so the
    // size bounds the view.
    if (platform::GetFileInformationByHandle(file, &information) != 0 && information.nFileSizeHigh == 0 &&
        information.nFileSizeLow != 0) {
        platform::HANDLE mapping = platform::CreateFileMappingW(file, nullptr, platform::PAGE_READONLY, 0, 0, nullptr);
        if (mapping != nullptr) {
            const void* view = platform::MapViewOfFile(mapping, platform::FILE_MAP_READ, 0, 0, 0);
            if (view != nullptr) {
                walk_import_names(static_cast<const unsigned char*>(view), information.nFileSizeLow, note_import,
                                  &search);
                platform::UnmapViewOfFile(view);
            }
            platform::CloseHandle(mapping);
        }
    }
    platform::CloseHandle(file);
}

missing_search search_state;

}  // namespace

void name_missing_imports(const wchar_t* module_path, wchar_t* note, std::size_t capacity) {
    if (capacity == 0) return;
    note[0] = 0;
    missing_search& search = search_state;
    search.note = note;
    search.capacity = capacity;
    search.named = 0;
    search.visited_count = 0;
    wchar_t folder[import_path_capacity];
    std::size_t length = wide_length(module_path);
    std::size_t cut = length;
    while (cut > 0 && module_path[cut - 1] != L'\\') --cut;
    if (cut + 1 > import_path_capacity - import_name_limit - 1) return;
    for (std::size_t i = 0; i < cut; ++i) folder[i] = module_path[i];
    folder[cut] = 0;
    search.folder = folder;
    platform::DWORD system_length =
        platform::GetSystemDirectoryW(search.system_folder, static_cast<platform::UINT>(platform::MAX_PATH));
    if (system_length == 0 || system_length >= platform::MAX_PATH) {
        search.system_folder[0] = 0;
    } else {
        search.system_folder[system_length] = L'\\';
        search.system_folder[system_length + 1] = 0;
    }
    // The module first, under a name no import can have; then each DLL of
    // its folder that the walks reach.
    search.visited[0][0] = 0;
    search.visited_count = 1;
    read_imports_of(module_path, search);
    wchar_t path[import_path_capacity];
    for (std::size_t next = 1; next < search.visited_count; ++next) {
        const char* name = search.visited[next];
        std::size_t name_length = 0;
        while (name[name_length] != 0) ++name_length;
        if (folder_holds(folder, name, name_length) && name_in_folder(path, folder, name, name_length))
            read_imports_of(path, search);
    }
}

void reset_module_imports() { search_state = {}; }
